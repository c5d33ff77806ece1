#pragma once
#include "Cp1251IniFile.h"
#include "UfrmDialog.h"
#include "Variant.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TqdLayout;
class TqdNode;

// How produced files are opened: a program with the file as its argument, or
// the desktop's opener (replaceable by tests).
struct TPrintOpeners {
    std::function<bool(const QString &program, const QStringList &arguments)> start;
    std::function<bool(const QString &path)> open;
};
TPrintOpeners &PrintOpeners();

class TfrmMain;
// Connects Файл / "Печать" (Ctrl+P) of the main window to the dialog.
void InstallPrintCommand(TfrmMain *window);

// The print dialog: the reports of the program folder's "reports" and
// "reports.ext", their parameter panels, and print, preview, design, printer
// set-up and export.
class TfrmPrint : public TfrmDialog {
    Q_OBJECT
public:
    // True when the user pressed "Печать".
    static bool Execute(QWidget *owner = nullptr);

    explicit TfrmPrint(QWidget *owner = nullptr);
    ~TfrmPrint() override;

    void LoadReportList();
    void BuildParamPanel(int index, const QString &description);
    void GetParamValue(const QString &name, Variant &value);
    void FillExportMenu();
    void PrintOdt(const QString &templatePath);
    void OpenDocument(const QString &path);
    // The produced-files folder: TEMP/PATH of mimeover.ini, else this user's
    // own folder under the temporary folder.
    QString GetTempFolder() const;
    // A new file there for caption + ext, created empty with mode 0600 under
    // a name no earlier file has ("<caption> (2)<ext>" when the plain one is taken).
    QString ProducedFile(const QString &caption, const QString &ext) const;

    // The chosen report's full path; empty when none.
    QString CurrentPath() const;
    int CurrentIndex() const;

    QTreeWidget *lvwReports = nullptr;
    QWidget *pbxFrame = nullptr;
    QWidget *pbxScale = nullptr;
    QLabel *lblCopies = nullptr;
    QSpinBox *spnCopies = nullptr;
    QPushButton *btnPreview = nullptr;
    QPushButton *btnDesign = nullptr;
    QPushButton *btnPrinter = nullptr;
    QPushButton *btnExport = nullptr;
    QToolButton *btnExportSel = nullptr;
    QMenu *pumExport = nullptr;

    // What reading report files counted (choosing again must not read again).
    int FileReads = 0;
    // The parameter panel shown for the chosen report, if any.
    QWidget *ShownPanel() const { return m_shown; }
    TqdLayout *Layout(int index) const;

    void RunPrint();
    void btnPreviewClick();
    void btnDesignClick();
    void btnPrinterClick();
    void btnExportClick();

private:
    struct Entry {
        QString caption;
        QWidget *panel = nullptr;
        QWidget *paintBox = nullptr;
        std::unique_ptr<TqdNode> tree;
        std::unique_ptr<TqdLayout> layout;
        bool looked = false;
    };
    void lvwReportsSelectItem();
    void ForgetParamPanel(int index);
    void UpdateButtons();
    void ChooseExport(int index);
    int ExportIndex();
    void StoreParams();
    void GrowTo(QSize area);
    static void HookParam(void *data, const QString &name, Variant &value);

    std::vector<Entry> m_entries;
    QWidget *m_shown = nullptr;
    int m_current = -1;
    Cp1251IniFile m_mime;
};
