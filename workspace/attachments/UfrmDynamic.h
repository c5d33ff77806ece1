#pragma once
#include "FbStatement.h"
#include "UfrmDialog.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QCheckBox;
class QComboBox;
class QScrollArea;
class TqdFloatEdit;
class TqdLayout;
class TqdNode;
class FbTransaction;

// The value table suffix of a question kind ("Int", "Str", "DateTime",
// "Detail"); kinds without one raise "NYI" or "Unknown XType".
QString ExtTypeKind(int kind);
// Question and column names become SQL aliases: letters, digits and "_",
// not starting with a digit, at most 30 characters; raises
// "Недопустимое имя вопроса: <name>" otherwise.
bool IsExtNameValid(const QString &name);
void CheckExtName(const QString &name);
// Every question and column of a definition's table (kinds and names).
void CheckDefinition(TqdNode *table);

// The answers of one instance (parameter aOwner): one select per group of
// questions, since one statement holds a limited number of joins. Each gives
// one row with "f" + name per question that is no table.
QStringList BuildExtSelectSQL(TqdNode *table);
// The rows of a table question (parameter aOwner: the instance).
QString BuildExtDetailSelectSQL(TqdNode *detailTable, int classNumber);
// One detail row (parameter OLD_fObject).
QString BuildExtDetailRefreshSQL(TqdNode *detailTable);
// Runs every column's setter with the edited values of one detail row.
QString BuildExtDetailUpdateSQL(TqdNode *detailTable);

// The fill dialog of a questionnaire.
class TfrmDynamic : public TfrmDialog, public TModalHook<TfrmDynamic> {
    Q_OBJECT
public:
    explicit TfrmDynamic(QWidget *owner = nullptr);
    ~TfrmDynamic() override;

    QScrollArea *sbxFrame;
    QWidget *pbxFrame;
    QWidget *pbxScale;
    QWidget *pbxScroll;
    QCheckBox *chkDone;
    TqdFloatEdit *edtYear;
    QComboBox *cmbMonth;
    FbStatement qryRead;
    FbStatement qryTest;
    FbStatement qryWrite;

    TqdNode *Definition = nullptr;
    TqdLayout *Layout = nullptr;

    // Fills the questionnaire of instance id; period (a day number) and done
    // come back as the dialog left them. True whenever it returns normally.
    static bool Execute(TqdNode *definition, const QString &id, double &period, int &done);

protected:
    // Every way of closing saves the answers; over another user's save the
    // dialog asks first and stays open with the typed answers until then.
    void done(int result) override;

private:
    void Prepare(const QString &id, double period, int done);
    void LoadAnswers(const QString &id);
    void OpenDetails(const QString &id);
    void InsertDefaults(const QString &id, TqdNode *field, int classNumber);
    bool Save(bool accepted);
    void SaveAnswers();
    bool ResolveConflict();
    QString ConflictDetails();
    // The instance's change counter; null when the instance is gone.
    QString InstanceAge(FbTransaction &t, bool lock, QString *table = nullptr);

    QString m_id;
    QString m_age;   // as the shown answers were read
    bool m_saved = false;
    std::exception_ptr m_failure;
};
