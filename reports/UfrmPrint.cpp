/*
 * Runs the print dialog. It lists the report files in the reports and reports.ext folders (.fr3,
 * .frf, .doc/.docx and .odt) and prints, previews, edits or exports the chosen one. The first time
 * a .frf or .fr3 report is selected, an XML parameter description embedded in the file is turned
 * into a parameter panel. The report engine reads values from that panel through a hook registered
 * in the constructor. Typed values are kept in the settings under visual/report/<caption>/<name>,
 * and the last report and export filter under visual/print. Produced documents go to a temporary
 * folder, are made private, and are opened with a program from mimeover.ini or through the
 * desktop.
 */
#include "UfrmPrint.h"

#include "ChildProcess.h"
#include "AppServices.h"
#include "ProducedFiles.h"
#include "Cp1251.h"
#include "ReportPreview.h"
#include "ReportPrinting.h"
#include "ReportSourceEditor.h"
#include "UdtmMain.h"
#include "UqdIcons.h"
#include "UdtmReport.h"
#include "UfrmMain.h"
#include "UprgFieldControls.h"
#include "UqdLayout.h"
#include "UqdOdtPrint.h"
#include "UqdVarUtils.h"
#include "UqdWordPrint.h"
#include "UqdXmlParser.h"
#include "UqdXmlPath.h"
#include "UprgWidgetUtils.h"
#include "UprgGuards.h"

#include <optional>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The largest parameter area needed in this run; it only grows.
QSize keptArea(0, 0);

// This same value is passed as the lookup-null value to every get and set of a field control in
// this file.
const Variant LookupNull = Variant(QStringLiteral("-3"));

// Walked name by name, not through the path language: a report's caption may
// hold characters that language has no place for ("ё", a point, brackets).
TqdNode *settingAt(const QString &path) {
    // Returns null when there is no data module or when any step of the path is missing. For
    // example, "visual/print/last" with no print node gives null, so intSetting falls back to its
    // default.
    if (!dtmMain) return nullptr;
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) {
        n = n->ChildByName(part);
        if (!n->Exists()) return nullptr;
    }
    return n;
}

// Creates every missing step, so the returned node always exists.
TqdNode *forceSetting(const QString &path) {
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) n = n->ForceChild(part);
    return n;
}

int intSetting(const QString &path, int def) {
    TqdNode *n = settingAt(path);
    return n ? n->Content().AsInteger(def) : def;
}

void setIntSetting(const QString &path, int value) {
    // Without a data module the value is dropped silently.
    if (dtmMain) forceSetting(path)->Content().SetInteger(value);
}

QString paramKey(const QString &caption, const QString &name) {
    // Spaces become underscores: caption "Sales report" with row "Date" gives
    // "visual/report/Sales_report/Date".
    return QStringLiteral("visual/report/") + QString(caption).replace(u' ', u'_') + u'/' + name;
}

// The suffix is lower-cased, so "A.FR3" gives ".fr3"; a file with no suffix gives ".".
QString extOf(const QString &path) { return u'.' + QFileInfo(path).suffix().toLower(); }
} // namespace

TPrintOpeners &PrintOpeners() {
    // Both openers are built once; start launches a program detached, and open hands the file to
    // the desktop.
    static TPrintOpeners openers{
        [](const QString &program, const QStringList &arguments) { return StartDetachedProgram(program, arguments); },
        [](const QString &path) { return OpenWithDesktop(QUrl::fromLocalFile(path)); }};
    return openers;
}

void InstallPrintCommand(TfrmMain *window) {
    window->ConnectCommand(window->TBItem9, guarded([window] { TfrmPrint::Execute(window); }));
}

TfrmPrint::TfrmPrint(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmPrint"));
    setWindowTitle(QStringLiteral("Печать"));
    HelpContext = 23;
    btnOK->setText(QStringLiteral("Печать"));
    btnOK->setIcon(IconOf(TqdIcon::Print));

    auto *grid = new QGridLayout(Bevel1);
    lvwReports = new QTreeWidget(Bevel1);
    lvwReports->setObjectName(QStringLiteral("lvwReports"));
    lvwReports->setColumnCount(1);
    lvwReports->setHeaderHidden(true);
    lvwReports->setRootIsDecorated(false);
    lvwReports->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwReports->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwReports->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwReports->setMinimumSize(240, 260);
    // The list spans all three grid rows of the first column.
    grid->addWidget(lvwReports, 0, 0, 3, 1);

    pbxFrame = new QWidget(Bevel1);
    pbxFrame->setObjectName(QStringLiteral("pbxFrame"));
    pbxFrame->setMinimumSize(10, 10);
    // The panels live in the parameter area; only the chosen one is shown.
    auto *frameLayout = new QVBoxLayout(pbxFrame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(pbxFrame, 0, 1);
    // This widget is never shown; its fixed width of 80 yields the layout unit 80/10 = 8 in
    // BuildParamPanel.
    pbxScale = new QWidget(Bevel1);
    pbxScale->setObjectName(QStringLiteral("pbxScale"));
    pbxScale->setFixedWidth(80);
    pbxScale->hide();

    auto *copies = new QHBoxLayout;
    lblCopies = new QLabel(QStringLiteral("Количество копий:"), Bevel1);
    spnCopies = new QSpinBox(Bevel1);
    spnCopies->setObjectName(QStringLiteral("spnCopies"));
    spnCopies->setRange(1, 999);
    spnCopies->setValue(1);
    lblCopies->setBuddy(spnCopies);
    copies->addWidget(lblCopies);
    copies->addWidget(spnCopies);
    copies->addStretch(1);
    grid->addLayout(copies, 1, 1);

    auto *buttons = new QHBoxLayout;
    // autoDefault is off so that focusing one of these buttons does not make it the dialog's
    // default button.
    auto button = [&](QPushButton *&b, const char *name, const QString &text, std::optional<TqdIcon> icon) {
        b = new QPushButton(text, Bevel1);
        b->setObjectName(QLatin1String(name));
        b->setAutoDefault(false);
        if (icon) b->setIcon(IconOf(*icon));
        buttons->addWidget(b);
    };
    button(btnPreview, "btnPreview", QStringLiteral("Просмотр"), TqdIcon::Find);
    button(btnDesign, "btnDesign", QStringLiteral("Редактор"), std::nullopt);
    button(btnPrinter, "btnPrinter", QStringLiteral("Принтер"), TqdIcon::Settings);
    button(btnExport, "btnExport", QStringLiteral("Экспорт"), TqdIcon::Export);
    btnExportSel = new QToolButton(Bevel1);
    btnExportSel->setObjectName(QStringLiteral("btnExportSel"));
    btnExportSel->setArrowType(Qt::DownArrow);
    btnExportSel->setPopupMode(QToolButton::InstantPopup);
    pumExport = new QMenu(btnExportSel);
    btnExportSel->setMenu(pumExport);
    buttons->addWidget(btnExportSel);
    buttons->addStretch(1);
    grid->addLayout(buttons, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    // Errors from building a panel are shown here rather than escaping the slot; a double-click
    // acts as OK.
    connect(lvwReports, &QTreeWidget::itemSelectionChanged, this, [this] {
        try {
            lvwReportsSelectItem();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
    connect(lvwReports, &QTreeWidget::itemDoubleClicked, this, [this] { btnOKClick(); });
    connect(btnPreview, &QPushButton::clicked, this, guarded([this] { btnPreviewClick(); }));
    connect(btnDesign, &QPushButton::clicked, this, guarded([this] { btnDesignClick(); }));
    connect(btnPrinter, &QPushButton::clicked, this, guarded([this] { btnPrinterClick(); }));
    connect(btnExport, &QPushButton::clicked, this, guarded([this] { btnExportClick(); }));

    // The engine asks this dialog for parameter values while it exists; the destructor removes the
    // hook again.
    if (dtmReport) dtmReport->SetParamHook(&TfrmPrint::HookParam, this);
    // mimeover.ini is optional; without it, m_mime stays unloaded and OpenDocument always uses the
    // desktop.
    const QString mime = QDir(ProgramFolder()).filePath(QStringLiteral("mimeover.ini"));
    if (QFileInfo::exists(mime)) m_mime.load(mime);
}

// The hook goes first so no report can call into a dialog being torn down; errors from storing are
// shown, not thrown out of the destructor.
TfrmPrint::~TfrmPrint() {
    if (dtmReport) dtmReport->ClearParamHook();
    try {
        StoreParams();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    }
}

void TfrmPrint::HookParam(void *data, const QString &name, Variant &value) {
    static_cast<TfrmPrint *>(data)->GetParamValue(name, value);
}

bool TfrmPrint::Execute(QWidget *owner) {
    TfrmPrint dialog(owner ? owner : QApplication::activeWindow());
    dialog.LoadReportList();
    dialog.FillExportMenu();
    // Index 0 is already selected by LoadReportList, so only 1..count-1 is restored. The index is
    // a position in the list, so adding a file can shift it to another report.
    const int last = intSetting(QStringLiteral("visual/print/last"), 0);
    if (last > 0 && last < dialog.lvwReports->topLevelItemCount())
        dialog.lvwReports->setCurrentItem(dialog.lvwReports->topLevelItem(last));
    // The dialog opens at the largest parameter area seen so far in this run.
    dialog.GrowTo(keptArea);
    // The guard runs on every exit, including Cancel and an exception from RunPrint.
    auto remember = qScopeGuard([&] {
        if (dialog.m_current >= 0) setIntSetting(QStringLiteral("visual/print/last"), dialog.m_current);
    });
    // Printing happens after the dialog closes but while it still exists, so the hook can still
    // read the panel.
    if (dialog.exec() != QDialog::Accepted) return false;
    dialog.RunPrint();
    return true;
}

void TfrmPrint::LoadReportList() {
    lvwReports->clear();
    m_entries.clear();
    const QIcon frfIcon = IconOf(TqdIcon::Dictionary), otherIcon = IconOf(TqdIcon::Note);
    // The order is folder, then pattern, then name ignoring case, so the list is grouped rather
    // than sorted as a whole: for example, every .fr3 in reports comes before that folder's .frf
    // files.
    for (const char *folder : {"reports", "reports.ext"}) {
        const QDir dir(QDir(ProgramFolder()).filePath(QLatin1String(folder)));
        for (const char *pattern : {"*.fr3", "*.frf", "*.doc", "*.odt"}) {
            QStringList patterns{QLatin1String(pattern)};
            // "*.doc" finds ".docx" too, as the Windows file search does.
            if (patterns.front() == u"*.doc") patterns << QStringLiteral("*.docx");
            const QFileInfoList files = dir.entryInfoList(patterns, QDir::Files, QDir::Name | QDir::IgnoreCase);
            for (const QFileInfo &f : files) {
                // The list shows the base name; the full path is kept in UserRole for CurrentPath.
                auto *item = new QTreeWidgetItem(lvwReports, QStringList{f.completeBaseName()});
                item->setData(0, Qt::UserRole, f.absoluteFilePath());
                item->setIcon(0, extOf(f.filePath()) == u".frf" ? frfIcon : otherIcon);
            }
        }
    }
    // m_entries is parallel to the list: entry i belongs to top-level item i.
    m_entries.resize(size_t(lvwReports->topLevelItemCount()));
    for (int i = 0; i < lvwReports->topLevelItemCount(); ++i) m_entries[size_t(i)].caption = lvwReports->topLevelItem(i)->text(0);
    // Selecting the first item passes through the selection handler, which sets m_current.
    if (lvwReports->topLevelItemCount() > 0) lvwReports->setCurrentItem(lvwReports->topLevelItem(0));
    UpdateButtons();
}

int TfrmPrint::CurrentIndex() const { return m_current; }

QString TfrmPrint::CurrentPath() const {
    if (m_current < 0) return QString();
    return lvwReports->topLevelItem(m_current)->data(0, Qt::UserRole).toString();
}

TqdLayout *TfrmPrint::Layout(int index) const {
    return index >= 0 && size_t(index) < m_entries.size() ? m_entries[size_t(index)].layout.get() : nullptr;
}

void TfrmPrint::UpdateButtons() {
    const bool chosen = m_current >= 0;
    btnOK->setEnabled(chosen);
    btnPreview->setEnabled(chosen);
    btnDesign->setEnabled(chosen);
    // Both engines' reports export, so the workbook and the pictures can be
    // made from a ".frf" too.
    const QString ext = chosen ? extOf(CurrentPath()) : QString();
    const bool exports = ext == u".fr3" || ext == u".frf";
    btnExport->setEnabled(exports);
    btnExportSel->setEnabled(exports);
}

void TfrmPrint::lvwReportsSelectItem() {
    QTreeWidgetItem *item = lvwReports->currentItem();
    // The handler ignores a current item that is not selected, which is what deselection leaves.
    if (!item || !item->isSelected()) return;
    m_current = lvwReports->indexOfTopLevelItem(item);
    UpdateButtons();
    Entry &e = m_entries[size_t(m_current)];
    const QString path = CurrentPath();
    const QString ext = extOf(path);
    // Each entry is examined once; looked stops a file with no parameters from being read again on
    // every selection.
    if (!e.looked && !e.panel) {
        e.looked = true;
        if (ext == u".frf") {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(path);
            ++FileReads;
            const QByteArray bytes = f.readAll();
            const qsizetype marker = bytes.indexOf("{$REPORTPARAMS");
            const qsizetype close = marker >= 0 ? bytes.indexOf('}', marker) : -1;
            if (marker >= 0 && close >= 0) {
                // The text starts 17 bytes after the marker's start and ends before the next '}';
                // if that brace is closer, the text is empty.
                QByteArray text = marker + 17 <= close ? bytes.mid(marker + 17, close - marker - 17) : QByteArray();
                // Each NUL, together with up to two bytes before it, becomes "\r\n". For
                // "abc\0de": the NUL is at 3, from is 1, and "bc\0" is replaced, giving "a\r\nde".
                // The search resumes at 3.
                for (qsizetype i = text.indexOf('\0'); i >= 0; i = text.indexOf('\0', i)) {
                    const qsizetype from = std::max<qsizetype>(0, i - 2);
                    text.replace(from, i + 1 - from, "\r\n");
                    i = from + 2;
                }
                BuildParamPanel(m_current, Cp1251::decode(text));
            }
        } else if (ext == u".fr3" && dtmReport) {
            // The shared engine is cleared before loading and again on leaving, even if loading
            // throws, so this document does not remain for later runs.
            dtmReport->frxCommon.Clear();
            auto clear = qScopeGuard([] { dtmReport->frxCommon.Clear(); });
            ++FileReads;
            dtmReport->frxCommon.LoadFromFile(path);
            const QString description = dtmReport->frxCommon.Document().description;
            // A panel is built only when the description starts exactly with "<params>".
            if (description.left(8) == u"<params>") BuildParamPanel(m_current, description);
        }
    }
    if (e.panel != m_shown) {
        if (m_shown) m_shown->hide();
        m_shown = e.panel;
        if (m_shown) {
            // keptArea grows by the frame's current size and the layout's size, so switching
            // reports never shrinks the parameter area.
            keptArea = keptArea.expandedTo(pbxFrame->size());
            if (e.layout) keptArea = keptArea.expandedTo(QSize(e.layout->Width(), e.layout->Height()));
            m_shown->show();
            GrowTo(keptArea);
        }
    }
}

// The minimum size only grows; a visible dialog is enlarged to its size hint, and a hidden one is
// fitted with adjustSize.
void TfrmPrint::GrowTo(QSize area) {
    pbxFrame->setMinimumSize(pbxFrame->minimumSize().expandedTo(area));
    if (isVisible()) resize(size().expandedTo(sizeHint()));
    else adjustSize();
}

void TfrmPrint::BuildParamPanel(int index, const QString &description) {
    Entry &e = m_entries[size_t(index)];
    // The panel stays hidden until its report is chosen; Qt parenting makes pbxFrame its owner.
    auto *panel = new QWidget(pbxFrame);
    panel->setObjectName(QStringLiteral("pnlParams%1").arg(index));
    panel->hide();
    pbxFrame->layout()->addWidget(panel);
    auto *paintBox = new QWidget(panel);
    paintBox->setGeometry(0, 0, 1, 1);
    std::unique_ptr<TqdNode> tree =
        XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n") + description);
    // With pbxScale's fixed width of 80, unit is 8.
    const int unit = pbxScale->width() / 10;
    auto layout = std::make_unique<TqdLayout>(tree.get(), dtmMain ? dtmMain->FieldFilter() : TqdFieldFilter(), unit, fontMetrics(),
                                              nullptr, qMax(0, LabelSpacing(this) - unit));
    CreateFieldControls(*layout, paintBox);
    panel->setMinimumSize(layout->Width(), layout->Height());
    for (int i = 0; i < layout->RowCount(); ++i) {
        TqdRow *row = layout->Rows(i);
        // Stored values are keyed by caption, which is the base name, so files with the same base
        // name in either folder or with any extension share their values.
        if (TqdNode *stored = settingAt(paramKey(e.caption, row->Name())))
            SetFieldControlValue(row->Editor(), row->Kind(), TextToParam(stored->Content().AsString()), LookupNull);
    }
    // The entry takes ownership of the tree and layout; ForgetParamPanel releases them.
    e.panel = panel;
    e.paintBox = paintBox;
    e.tree = std::move(tree);
    e.layout = std::move(layout);
}

void TfrmPrint::GetParamValue(const QString &name, Variant &value) {
    if (m_current < 0) return;
    TqdLayout *layout = m_entries[size_t(m_current)].layout.get();
    // Only names starting with "PARAMS." in any case are answered; "params.Date" looks up row
    // "Date". Any other name, or an unknown row, leaves value unchanged.
    if (!layout || !name.toUpper().startsWith(QLatin1String("PARAMS."))) return;
    TqdRow *row = layout->RowByName(name.mid(7));
    if (row) value = GetFieldControlValue(row->Editor(), row->Kind(), LookupNull);
}

void TfrmPrint::StoreParams() {
    if (!dtmMain) return;
    // Every panel built in this run is written, not only the current one.
    for (Entry &e : m_entries) {
        if (!e.layout) continue;
        for (int i = 0; i < e.layout->RowCount(); ++i) {
            TqdRow *row = e.layout->Rows(i);
            forceSetting(paramKey(e.caption, row->Name()))
                ->Content()
                .SetString(ParamToText(GetFieldControlValue(row->Editor(), row->Kind(), LookupNull)));
        }
    }
}

int TfrmPrint::ExportIndex() {
    const int count = dtmReport ? int(dtmReport->AllExports().size()) : 0;
    int index = intSetting(QStringLiteral("visual/print/export"), 0);
    // An out-of-range index is reset to 0 and saved back; with no exports, 0 is still returned.
    if (index < 0 || index >= count) {
        index = 0;
        setIntSetting(QStringLiteral("visual/print/export"), 0);
    }
    return index;
}

void TfrmPrint::FillExportMenu() {
    pumExport->clear();
    if (!dtmReport) return;
    const auto filters = dtmReport->AllExports();
    const int chosen = ExportIndex();
    for (int i = 0; i < int(filters.size()); ++i) {
        QAction *a = pumExport->addAction(filters[size_t(i)]->Description());
        a->setCheckable(true);
        a->setChecked(i == chosen);
        connect(a, &QAction::triggered, this, [this, i] { ChooseExport(i); });
    }
    // The tooltip names the filter in use.
    if (!filters.empty()) btnExport->setToolTip(filters[size_t(chosen)]->Description());
}

void TfrmPrint::ChooseExport(int index) {
    setIntSetting(QStringLiteral("visual/print/export"), index);
    // The index is read back through ExportIndex, so a value out of range ends up as 0.
    const int chosen = ExportIndex();
    const QList<QAction *> actions = pumExport->actions();
    for (int i = 0; i < actions.size(); ++i) actions[i]->setChecked(i == chosen);
    if (chosen < actions.size()) btnExport->setToolTip(actions[chosen]->text());
}

QString TfrmPrint::GetTempFolder() const {
    // The TEMP/PATH entry of mimeover.ini is passed on to ProducedFilesFolder.
    return ProducedFilesFolder(m_mime.readString(QStringLiteral("TEMP"), QStringLiteral("PATH")));
}

QString TfrmPrint::ProducedFile(const QString &caption, const QString &ext) const {
    return ReserveProducedFile(GetTempFolder(), caption, ext);
}

void TfrmPrint::OpenDocument(const QString &path) {
    // The program is looked up by extension under EXT, for example the key ".pdf".
    const QString program = m_mime.isLoaded() ? m_mime.readString(QStringLiteral("EXT"), extOf(path)) : QString();
    if (program.isEmpty()) {
        // The file is written: only the desktop lacks a program for it.
        if (!PrintOpeners().open(path)) AppServices::ShowNoProgram(path);
        return;
    }
    if (!PrintOpeners().start(program, {path}))
        throw Exception(QStringLiteral("Не удалось запустить программу «%1» для файла «%2»").arg(program, QDir::toNativeSeparators(path)));
}

void TfrmPrint::PrintOdt(const QString &templatePath) {
    TqdOdtPrint odt;
    odt.SetTemplate(templatePath);
    const QFileInfo info(templatePath);
    {
        // The mask is held only while the file is created; a failed Build removes the half-made
        // output, and the finished file is made private afterwards.
        const PrivateFileMask mask;
        odt.OutputPath = ProducedFile(info.completeBaseName(), u'.' + info.suffix());
        auto drop = qScopeGuard([&] { QFile::remove(odt.OutputPath); });
        odt.Build();
        drop.dismiss();
    }
    MakeFilesPrivate({odt.OutputPath});
    OpenDocument(odt.OutputPath);
}

namespace {
// The Word run names each output file in the temporary folder and makes each file private before
// opening it.
void runWord(TfrmPrint *dialog, const QString &path) {
    TqdWordPrint word;
    word.TemplatePath = path;
    word.OutputFolder = dialog->GetTempFolder();
    word.OutputFile = [dialog](const QString &fileName) {
        const QFileInfo info(fileName);
        return dialog->ProducedFile(info.completeBaseName(), u'.' + info.suffix());
    };
    word.Open = [dialog](const QString &file) {
        MakeFilesPrivate({file});
        dialog->OpenDocument(file);
    };
    const PrivateFileMask mask;
    word.Execute(dialog);
}
} // namespace

void TfrmPrint::RunPrint() {
    const QString path = CurrentPath();
    if (path.isEmpty() || !dtmReport) return;
    const QString ext = extOf(path);
    // Dispatch is by extension. Only .frf and .fr3 use the copy count; .odt and anything else
    // (.doc/.docx) produce a document and open it.
    if (ext == u".frf") {
        dtmReport->PrintFrf(path, spnCopies->value());
    } else if (ext == u".fr3") {
        ReportEngine &frx = dtmReport->frxCommon;
        frx.Clear();
        frx.LoadFromFile(path);
        frx.PrepareReport();
        PrintPreparedReport(frx.Prepared, dtmReport->Printer(), spnCopies->value(), true);
    } else if (ext == u".odt") {
        PrintOdt(path);
    } else {
        runWord(this, path);
    }
}

void TfrmPrint::btnPreviewClick() {
    const QString path = CurrentPath();
    if (path.isEmpty() || !dtmReport) return;
    const QString ext = extOf(path);
    // For .odt and Word files, preview does the same as print: the document is produced and
    // opened.
    if (ext == u".frf") {
        dtmReport->ShowFrfPreview(path, this);
    } else if (ext == u".fr3") {
        ReportEngine &frx = dtmReport->frxCommon;
        frx.Clear();
        frx.LoadFromFile(path);
        ReportPreview::ShowPreparing(frx, this);
    } else if (ext == u".odt") {
        PrintOdt(path);
    } else {
        runWord(this, path);
    }
}

void TfrmPrint::btnDesignClick() {
    const QString path = CurrentPath();
    const QString ext = extOf(path);
    // An .odt template opens itself in its program; .doc/.docx files are not edited here.
    if (ext == u".odt") {
        OpenDocument(path);
        return;
    }
    if ((ext != u".frf" && ext != u".fr3") || !dtmReport) return;
    // The editor previews through frpCommon for .frf and frxCommon for .fr3; after a save, the
    // panel is rebuilt from the new file.
    const bool saved = ReportSourceEditor::Edit(
        path,
        [ext](const ReportDocument &document, const QString &fileName, QWidget *parent) {
            ReportEngine &engine = ext == u".frf" ? dtmReport->frpCommon : dtmReport->frxCommon;
            engine.Clear();
            engine.SetDocument(document, fileName);
            ReportPreview::ShowPreparing(engine, parent);
        },
        this);
    if (saved) ForgetParamPanel(m_current);
}

void TfrmPrint::ForgetParamPanel(int index) {
    // The saved file may describe other parameters: the panel is built
    // again from it, the values typed so far kept in the settings.
    Entry &e = m_entries[size_t(index)];
    // Values are stored before the panel is destroyed so the rebuilt panel can load them back.
    StoreParams();
    if (e.panel == m_shown) m_shown = nullptr;
    e.layout.reset();
    e.tree.reset();
    delete e.panel;
    e.panel = nullptr;
    e.paintBox = nullptr;
    e.looked = false;
    // Rebuilding the current report's panel right away keeps the dialog showing one.
    if (index == m_current) lvwReportsSelectItem();
}

void TfrmPrint::btnPrinterClick() {
    if (dtmReport) dtmReport->psdCommonExecute(this);
}

void TfrmPrint::btnExportClick() {
    const QString path = CurrentPath();
    const QString ext = extOf(path);
    if (path.isEmpty() || !dtmReport || (ext != u".fr3" && ext != u".frf")) return;
    ReportExportFilter *filter = dtmReport->AllExports()[size_t(ExportIndex())];
    // The .frf engine is loaded without being cleared first; only the .fr3 engine is cleared.
    ReportEngine &frx = ext == u".frf" ? dtmReport->frpCommon : dtmReport->frxCommon;
    if (ext == u".fr3") frx.Clear();
    frx.LoadFromFile(path);
    // The filter's own dialog is turned off for this export and restored on any exit.
    const bool dialog = filter->ShowDialog;
    auto restore = qScopeGuard([&] { filter->ShowDialog = dialog; });
    filter->ShowDialog = false;
    QStringList written;
    {
        const PrivateFileMask mask;
        filter->FileName = ProducedFile(m_entries[size_t(m_current)].caption, filter->DefaultExt());
        // A half-written file is removed if the export throws.
        auto drop = qScopeGuard([&] { QFile::remove(filter->FileName); });
        // The pages go to the file while they are made.
        frx.ExportTo(*filter);
        drop.dismiss();
    }
    written << filter->FileName;
    // The pictures have one file per page.
    if (dynamic_cast<ReportImageExport *>(filter))
        for (int i = 1; i < filter->PagesExported(); ++i) written << ReportImageExport::PageFileName(filter->FileName, i);
    MakeFilesPrivate(written);
    OpenDocument(filter->FileName);
}
