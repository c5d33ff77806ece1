#pragma once
#include "UfrmDialog.h"

#include <QString>
#include <QVector>
#include <functional>

class QAction;
class QMenu;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TqdNode;
class EqdSchemeNameError;

// One row of a field page: a field as it is to be saved.
struct TFieldSetupRow {
    QString Name;
    QString TypeName;   // the display name of the type
    QString Caption;
    bool IsNew = false;
    bool Fixed = false;
};

struct TFieldSetupPage {
    QString Table;     // "Contact", "Office", "People"
    QString Caption;   // "Контакт", ...
    QVector<TFieldSetupRow> Rows;
};

// Raises the duplicate message when two rows of a page, or a new row and any
// field the table already has (shown, hidden or deleted here), share a name
// in any case.
void CheckFieldSetupNames(const QVector<TFieldSetupPage> &pages, TqdNode *schemeTables);
// Rewrites the tables of the template (includes expanded) from the pages and
// the run-time scheme's tables; sets the template's version to "1000000000".
void RewriteFieldTemplate(TqdNode *templateRoot, TqdNode *schemeTables, const QVector<TFieldSetupPage> &pages);
// The generator's refusal of a name in the words of the page it is on.
QString FieldNameErrorText(const EqdSchemeNameError &e, const QVector<TFieldSetupPage> &pages);
// The whole save: check, read templates/scheme.mod.xml (or scheme.postproc.xml)
// of the folder, rewrite it, refuse a field whose names the database cannot
// hold (nothing written then), write templates/scheme.mod.xml, run the generator
// into templates/ma.sql and scheme.new.xml.
void SaveFieldSetup(const QString &programFolder, TqdNode *schemeTables, const QVector<TFieldSetupPage> &pages);

// "Настройка полей": the shown fields of contacts, offices and people.
class TfrmFieldSetup : public TfrmDialog, public TModalHook<TfrmFieldSetup> {
    Q_OBJECT
public:
    explicit TfrmFieldSetup(QWidget *owner = nullptr);

    QTabWidget *pgcTables = nullptr;
    QVector<QTreeWidget *> Lists;   // one per page
    QMenu *pumFields = nullptr;
    QAction *mitInsert = nullptr;
    QAction *mitEdit = nullptr;
    QAction *mitDelete = nullptr;
    QAction *mitUp = nullptr;
    QAction *mitDown = nullptr;
    QPushButton *btnUp = nullptr;
    QPushButton *btnDown = nullptr;
    QPushButton *btnMakeIn = nullptr;   // never shown: regenerates scheme.xml from scheme.in.xml

    // Checks the administrator, shows the dialog; false in every case.
    static bool Execute();

    void BuildPages();
    QVector<TFieldSetupPage> Pages() const;
    QTreeWidget *CurrentList() const;

    void pumFieldsPopup();
    void mitInsertClick();
    void mitEditClick();
    void mitDeleteClick();
    void MoveRow(int by);
    void Save();
    void btnMakeInClick();
};
