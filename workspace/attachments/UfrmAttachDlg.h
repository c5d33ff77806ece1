#pragma once
#include "FbStatement.h"
#include "UfrmDataDlg.h"

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QBoxLayout;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

// One attachment opened into a temporary file.
struct TqdOpenedDat {
    QString Path;
    bool Deleted = false;
    QString Age;   // the attachment's change counter when it was opened
};

// The record editor of records that keep files and a questionnaire (events,
// notes, stages): the list of attachments, the panel that attaches more, and
// opened files written back at OK.
class TfrmAttachDlg : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmAttachDlg(QWidget *owner = nullptr);
    ~TfrmAttachDlg() override;

    QWidget *pnlAttach;
    QListWidget *lvwAttach;
    QMenu *pumAttach;
    QAction *mitOpen;
    QAction *mitSaveAs;
    QAction *mitDelete;
    QPushButton *btnExpand;
    QWidget *pnlAddAttach;
    QLabel *lblHX6;
    QLabel *lblFile;
    QLabel *lblForm;
    QPushButton *btnHx;
    QPushButton *btnFile;
    QPushButton *btnForm_;
    QWidget *pbxAttach;
    QWidget *pbxAddAttach;
    FbStatement qryGetAttach;
    FbStatement qrySetAttach;

    void BeforeShow() override;
    void AfterSave() override;
    void Activated() override;

    // Hides the document row when the document program is not installed.
    void Loaded();
    // Stores the file as a new attachment of the edited record, committed at once.
    void AttachFile(const QString &path, const QString &title);
    void OpenAttachment(const QString &id);
    // Writes every opened attachment back (after the record was saved).
    void SaveOpened();
    // The change counter of an attachment in t (locked there when lock); null when it has none.
    static QString AttachmentAge(FbTransaction &t, const QString &id, bool lock);
    void RefreshList();
    QString TempFolder();
    QString TempFileName(const QString &ext);

    void OpenItem(QListWidgetItem *item);
    void DeleteItem(QListWidgetItem *item);
    void SaveItemAs(QListWidgetItem *item);
    // The questionnaire of the edited record; chooseAnew asks for a definition
    // even when the record has one.
    void RunForm(bool chooseAnew);
    void btnExpandClick();
    void btnFileClick();
    // A new document of the document program, attached as ".hxx".
    void btnHxClick();
    // Lets the document program edit the opened ".hxx" file in place.
    void OpenDocument(const QString &file);

    // Opened attachments: identifier -> index into OpenedDats (sorted, unique).
    QMap<QString, int> Opened;
    std::vector<std::unique_ptr<TqdOpenedDat>> OpenedDats;
    // Where the files of a failed write-back were kept ("" when none).
    const QString &UnsavedFolder() const { return m_unsavedFolder; }

    // Whether the attach panel is expanded: one flag for the program's run.
    static bool AttachPanelExpanded;
    // The document program's presence and its two ways of opening; filled by
    // the document program link.
    static std::function<bool()> DocProgramInstalled;
    static std::function<void(TfrmAttachDlg &, const QString &path)> OpenDocumentFile;
    static std::function<void(TfrmAttachDlg &, const QString &docId, const QString &docType)> ShowDocumentByIpc;
    // The desktop's program for a file (tests replace it).
    static std::function<bool(const QString &path)> OpenFile;   // false: no program for the file
    // File dialogs: the chosen path, empty on Cancel (tests replace them).
    static std::function<QString(QWidget *)> ChooseAttachFile;
    static std::function<QString(QWidget *, const QString &proposed)> ChooseSaveFile;

    // The file name an attachment's stored name gives, or raises when it gives none.
    static QString SafeAttachName(const QString &storedName);

private:
    void buildAttachList(QBoxLayout *top);
    void buildAttachMenu();
    void buildAddAttachPanel(QBoxLayout *main);
    void buildExpandButton(QBoxLayout *main);
    void connectAttachButtons();
    void ApplyPanelState();
    void GrowBy(int dw, int dh);
    void GrowFrom(const QSize &before, int dw, int dh);
    void KeepUnsaved();

    QString m_tempFolder;
    int m_openCounter = 0;
    QString m_unsavedFolder;
    QList<QWidget *> m_docRow;
};
