/*
 * Edits a record together with its attachments. The constructor rebuilds the base dialog's layout
 * so that the field editors share a row with a list pane of attachments, and adds a collapsible
 * panel for attaching a document, a file or a questionnaire. An opened attachment is copied into
 * its own sub-folder of a per-dialog temp folder. The copy is registered in Opened and OpenedDats
 * with the age counter read before its content. After the record is saved, SaveOpened writes every
 * copy that was not deleted back in one write transaction, and only over an unchanged age; if that
 * fails, KeepUnsaved moves the copies out of the temp folder. The static std::function hooks route
 * file choosing, opening and document-program calls, so each can be replaced as a whole.
 */
#include "UfrmAttachDlg.h"

#include "ChildProcess.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UdtmMainUi.h"
#include "UdtmWork.h"
#include "UfrmForm.h"
#include "UfrmSelectDocType.h"
#include "UprgDocProgram.h"
#include "UprgQuestionnaire.h"
#include "UprgUtils.h"
#include "UqdFIB.h"
#include "UqdIcons.h"
#include "UprgGuards.h"

#include <QAction>
#include <QBoxLayout>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QUrl>

// One flag for the whole class, so every dialog of the run opens with the attach panel in the
// state the user last left it.
bool TfrmAttachDlg::AttachPanelExpanded = false;
// Yields false while dtmMain is null; Loaded hides the document row whenever this hook is empty or
// returns false.
std::function<bool()> TfrmAttachDlg::DocProgramInstalled = [] { return dtmMain && dtmMain->DocProgramInstalled(); };
// Used by OpenAttachment for ".hxx" copies; the default hands the path to OpenDocument, which runs
// the document program on it.
std::function<void(TfrmAttachDlg &, const QString &)> TfrmAttachDlg::OpenDocumentFile = [](TfrmAttachDlg &dlg, const QString &path) {
    dlg.OpenDocument(path);
};
// Used for ".hx7" attachments, which are never copied to disk; the default forwards the id and
// type to the global function of the same name.
std::function<void(TfrmAttachDlg &, const QString &, const QString &)> TfrmAttachDlg::ShowDocumentByIpc =
    [](TfrmAttachDlg &, const QString &docId, const QString &docType) { ::ShowDocumentByIpc(docId, docType); };
// A false result makes OpenAttachment report that no program handles the file.
std::function<bool(const QString &)> TfrmAttachDlg::OpenFile = [](const QString &path) {
    return OpenWithDesktop(QUrl::fromLocalFile(path));
};
// Returns an empty string on cancel, and btnFileClick ignores an empty result.
std::function<QString(QWidget *)> TfrmAttachDlg::ChooseAttachFile = [](QWidget *parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), QStringLiteral("Все файлы (*.*)"));
};
// The proposed name is the attachment's stored fName.
std::function<QString(QWidget *, const QString &)> TfrmAttachDlg::ChooseSaveFile = [](QWidget *parent, const QString &proposed) {
    return QFileDialog::getSaveFileName(parent, QString(), proposed, QStringLiteral("Все файлы (*.*)"));
};

namespace {

// Column list shared by the two selects on "tAttach", which both use the alias a.
const QString AttachColumns = QStringLiteral("a.\"fObject\", a.\"fRef\", a.\"fName\", a.\"fContent\", a.\"fExt0\", a.\"fExt1\", a.\"fExt2\", a.\"fExt3\"");

QPixmap StockPixmap(int index) {
    if (dtmMain && index >= 0 && index < dtmMain->iml32x32.size() && !dtmMain->iml32x32[index].isNull())
        return QPixmap::fromImage(dtmMain->iml32x32[index]);
    // Until the stock images are loaded, pictures of the same meaning.
    static const TqdIcon icons[] = {TqdIcon::OfficeDocument, TqdIcon::Done, TqdIcon::Edit, TqdIcon::OfficeDocument};
    return index >= 0 && index < 4 ? IconOf(icons[index]).pixmap(32, 32) : QPixmap();
}

// Takes the shell image that GetImageIndexByExt gives for ".txt"; if that index is out of range,
// falls back to the stock new-file icon.
QPixmap FilePixmap() {
    const int idx = GetImageIndexByExt(QStringLiteral(".txt"));
    if (idx >= 0 && idx < dtmMain->imlShell32.size()) return QPixmap::fromImage(dtmMain->imlShell32[idx]);
    return IconOf(TqdIcon::NewFile).pixmap(32, 32);
}

// Only the length is checked: any 12-character item id counts as a stored attachment.
bool IsObjectID(const QString &id) { return id.size() == 12; }

// A null item gives an empty string, which IsObjectID rejects.
QString ItemID(QListWidgetItem *item) { return item ? item->data(Qt::UserRole).toString() : QString(); }

// A file of its own: it must not exist yet.
void WriteNewFile(const QString &path, const std::function<void(QIODevice &)> &write) {
    QFile file(path);
    // NewOnly makes the open fail when the path exists, so an existing file is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(path, file.errorString()));
    // Any exception from the writer or the flush closes and removes the partial file, then
    // rethrows the same exception.
    try {
        write(file);
        if (!file.flush()) throw EFileError(QStringLiteral("Не удалось записать файл \"%1\". %2").arg(path, file.errorString()));
        file.close();
    } catch (...) {
        file.close();
        file.remove();
        throw;
    }
}

} // namespace

// Reading uses trnWorkRead and writing uses trnWorkWrite, so reads of attachments stay apart from
// the commits of inserts, updates and deletes.
TfrmAttachDlg::TfrmAttachDlg(QWidget *owner)
    : TfrmDataDlg(owner), qryGetAttach(&dtmMain->dtbMain, &dtmMain->trnWorkRead), qrySetAttach(&dtmMain->dtbMain, &dtmMain->trnWorkWrite) {
    // Statements on the read query start their transaction themselves, as OpenAttachment and
    // SaveItemAs need.
    qryGetAttach.setAutoStartTransaction(true);
    auto *main = qobject_cast<QBoxLayout *>(layout());
    // The editors and the list pane side by side, the attach panel below them.
    main->removeWidget(FieldArea());
    auto *top = new QHBoxLayout;
    top->addWidget(FieldArea(), 1);
    main->insertLayout(0, top, 1);

    // Both placeholders stay hidden; only their sizes matter. Their width of 109 and height of 166
    // are the amounts the list pane and the attach panel add to the window.
    pbxAttach = new QWidget(this);
    pbxAttach->setGeometry(0, 0, 109, 1);
    pbxAttach->hide();
    pbxAddAttach = new QWidget(this);
    pbxAddAttach->setGeometry(0, 0, 1, 166);
    pbxAddAttach->hide();

    // The order matters: the menu connects to lvwAttach, the expand button needs the finished
    // button row, and Loaded moves rows that the panel builder creates.
    buildAttachList(top);
    buildAttachMenu();
    buildAddAttachPanel(main);
    buildExpandButton(main);
    connectAttachButtons();
    Loaded();
}

void TfrmAttachDlg::buildAttachList(QBoxLayout *top) {
    pnlAttach = new QWidget(this);
    pnlAttach->setObjectName(QStringLiteral("pnlAttach"));
    // Pane plus layout gap equals the placeholder width that RefreshList grows the window by; with
    // a spacing of 6 the pane is 103 wide.
    pnlAttach->setFixedWidth(pbxAttach->width() - top->spacing());
    auto *paneBox = new QVBoxLayout(pnlAttach);
    paneBox->setContentsMargins(0, 0, 0, 0);
    lvwAttach = new QListWidget(pnlAttach);
    lvwAttach->setObjectName(QStringLiteral("lvwAttach"));
    lvwAttach->setViewMode(QListView::IconMode);
    lvwAttach->setIconSize(QSize(32, 32));
    lvwAttach->setMovement(QListView::Static);
    lvwAttach->setResizeMode(QListView::Adjust);
    lvwAttach->setWordWrap(true);
    // Each icon cell is 24 pixels narrower than the pane, with a fixed height of 64.
    lvwAttach->setGridSize(QSize(pnlAttach->width() - 24, 64));
    lvwAttach->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwAttach->setContextMenuPolicy(Qt::CustomContextMenu);
    paneBox->addWidget(lvwAttach);
    // Hidden until RefreshList finds at least one attachment.
    pnlAttach->hide();
    top->addWidget(pnlAttach);
}

void TfrmAttachDlg::buildAttachMenu() {
    pumAttach = new QMenu(this);
    pumAttach->setObjectName(QStringLiteral("pumAttach"));
    mitOpen = pumAttach->addAction(QStringLiteral("Открыть"));
    pumAttach->setDefaultAction(mitOpen);
    mitSaveAs = pumAttach->addAction(QStringLiteral("Сохранить как ..."));
    mitDelete = pumAttach->addAction(QStringLiteral("Удалить"));
    // The three commands are enabled only when a current item exists and is selected, so a
    // right-click on empty space leaves them all disabled.
    connect(pumAttach, &QMenu::aboutToShow, this, [this] {
        const bool selected = lvwAttach->currentItem() && lvwAttach->currentItem()->isSelected();
        for (QAction *a : {mitOpen, mitSaveAs, mitDelete}) a->setEnabled(selected);
    });
    // The request position is in viewport coordinates, hence the mapping to global coordinates.
    connect(lvwAttach, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { pumAttach->popup(lvwAttach->viewport()->mapToGlobal(p)); });
    connect(mitOpen, &QAction::triggered, this, guarded([this] { OpenItem(lvwAttach->currentItem()); }));
    connect(mitSaveAs, &QAction::triggered, this, guarded([this] { SaveItemAs(lvwAttach->currentItem()); }));
    connect(mitDelete, &QAction::triggered, this, guarded([this] { DeleteItem(lvwAttach->currentItem()); }));
    // A double-click opens the clicked item; errors are shown rather than allowed to leave the
    // slot.
    connect(lvwAttach, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        try {
            OpenItem(item);
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
}

// The attach panel: document, file and questionnaire rows.
void TfrmAttachDlg::buildAddAttachPanel(QBoxLayout *main) {
    pnlAddAttach = new QWidget(this);
    pnlAddAttach->setObjectName(QStringLiteral("pnlAddAttach"));
    pnlAddAttach->setFixedHeight(pbxAddAttach->height());
    pnlAddAttach->setMinimumWidth(440);
    // Rows start at y = 4 + 54 * index, that is at 4, 58 and 112.
    const int pitch = 54;
    const auto addRow = [this, pitch](int index, const QString &caption, const QPixmap &picture, const QString &text,
                                      const QString &buttonText, QLabel *&label, QPushButton *&button) {
        const int y = 4 + index * pitch;
        QList<QWidget *> parts;
        label = new QLabel(caption, pnlAddAttach);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        label->move(8, y);
        label->adjustSize();
        auto *line = new QFrame(pnlAddAttach);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        // The separator runs from 8 pixels right of the caption to x = 428, whatever the caption's
        // width: it starts at right + 8 and its width is 420 - right.
        line->setGeometry(label->geometry().right() + 8, y + label->height() / 2, 420 - label->geometry().right(), 2);
        auto *image = new QLabel(pnlAddAttach);
        image->setPixmap(picture);
        image->setGeometry(16, y + 18, 32, 32);
        auto *description = new QLabel(text, pnlAddAttach);
        description->setWordWrap(true);
        description->setGeometry(56, y + 18, 270, 32);
        button = new QPushButton(buttonText, pnlAddAttach);
        // Without auto-default, focusing one of these buttons does not make it the dialog's
        // default button.
        button->setAutoDefault(false);
        button->setGeometry(336, y + 20, 90, 26);
        parts << label << line << image << description << button;
        return parts;
    };
    // Only the document row's widgets are kept, because Loaded may hide them and move the other
    // rows up.
    m_docRow = addRow(0, QStringLiteral("Документ Ксилон"), StockPixmap(0),
                      QStringLiteral("Счета, накладные, счета-фактуры, акты выполненных работ и т.д."), QStringLiteral("Создать"), lblHX6, btnHx);
    const QList<QWidget *> fileRow = addRow(1, QStringLiteral("Файл"), FilePixmap(),
                                            QStringLiteral("Любой файл: текстовый, архивный, графический, электронные таблицы и пр."),
                                            QStringLiteral("Выбрать"), lblFile, btnFile);
    addRow(2, QStringLiteral("Анкета"), StockPixmap(2),
           QStringLiteral("Форма анкеты для заполнения из программы \"Ворсиль\""), QStringLiteral("Выбрать"), lblForm, btnForm_);
    lblHX6->setObjectName(QStringLiteral("lblHX6"));
    btnHx->setObjectName(QStringLiteral("btnHx"));
    btnFile->setObjectName(QStringLiteral("btnFile"));
    btnForm_->setObjectName(QStringLiteral("btnForm_"));
    pnlAddAttach->hide();
    // Index 1 puts the panel below the top row of fields and list.
    main->insertWidget(1, pnlAddAttach);
}

void TfrmAttachDlg::buildExpandButton(QBoxLayout *main) {
    btnExpand = new QPushButton(QStringLiteral("Прикрепить"), this);
    btnExpand->setObjectName(QStringLiteral("btnExpand"));
    btnExpand->setCheckable(true);
    btnExpand->setAutoDefault(false);
    // The last item of the main layout is taken as the button row; if it is not a box layout, the
    // expand button is not placed.
    if (auto *buttons = qobject_cast<QBoxLayout *>(main->itemAt(main->count() - 1)->layout())) buttons->insertWidget(0, btnExpand);
}

void TfrmAttachDlg::connectAttachButtons() {
    connect(btnExpand, &QPushButton::clicked, this, &TfrmAttachDlg::btnExpandClick);
    connect(btnHx, &QPushButton::clicked, this, [this] {
        try {
            btnHxClick();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
    connect(btnFile, &QPushButton::clicked, this, [this] {
        try {
            btnFileClick();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
    connect(btnForm_, &QPushButton::clicked, this, [this] {
        try {
            // The questionnaire button always asks for a form anew, unlike opening the list item.
            RunForm(true);
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
}

TfrmAttachDlg::~TfrmAttachDlg() {
    // Removes the temp folder together with every opened copy still in it.
    if (!m_tempFolder.isEmpty()) DeleteFolder(m_tempFolder);
}

void TfrmAttachDlg::Loaded() {
    // With the document program present, the panel keeps all three rows.
    if (DocProgramInstalled && DocProgramInstalled()) return;
    // By the layout in addRow this is one pitch: 58 - 4 = 54, so the panel shrinks from 166 to
    // 112.
    const int distance = lblFile->y() - lblHX6->y();
    for (QWidget *w : m_docRow) w->hide();
    // Direct children only: every widget that is not in the document row moves up by that
    // distance.
    for (QWidget *w : pnlAddAttach->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!m_docRow.contains(w)) w->move(w->x(), w->y() - distance);
    pnlAddAttach->setFixedHeight(pnlAddAttach->height() - distance);
    // The placeholder keeps the reduced height, in step with the panel.
    pbxAddAttach->resize(pbxAddAttach->width(), pbxAddAttach->height() - distance);
}

// ---- record editor steps -----------------------------------------------------------

void TfrmAttachDlg::BeforeShow() {
    // The base step runs first; RefreshList may then show the list pane and widen the window.
    TfrmDataDlg::BeforeShow();
    RefreshList();
    // "Прикрепить" sits left of OK in the button row: Tab reaches it after
    // the fields and before OK and Cancel.
    QWidget::setTabOrder(btnExpand, btnOK);
    QWidget::setTabOrder(btnOK, btnCancel);
}

void TfrmAttachDlg::AfterSave() {
    TfrmDataDlg::AfterSave();
    // Runs after the base step has saved the record, so a failure here leaves the record saved.
    try {
        SaveOpened();
    } catch (const std::exception &e) {
        // The record is saved; the edits of the files must not be lost with the folder.
        AppServices::ShowException(e);
        KeepUnsaved();
    }
}

void TfrmAttachDlg::Activated() {
    TfrmDataDlg::Activated();
    // The "attach" parameter names an attachment to open on activation; an empty or non-string
    // value does nothing, and so does an id that matches no item.
    const Variant attach = GetParam(QStringLiteral("attach"));
    if (!attach.isString() || attach.toString().isEmpty()) return;
    const QString id = attach.toString().trimmed();
    for (int i = 0; i < lvwAttach->count(); ++i)
        if (ItemID(lvwAttach->item(i)) == id) {
            lvwAttach->setCurrentRow(i);
            try {
                OpenItem(lvwAttach->item(i));
            } catch (const std::exception &e) {
                AppServices::ShowException(e);
            }
            return;
        }
}

// ---- the list and the panels -----------------------------------------------------

void TfrmAttachDlg::GrowBy(int dw, int dh) { GrowFrom(WantedSize(), dw, dh); }

// A visible window is fitted to the screen; a hidden one has its size limits cleared and is
// resized directly, so no earlier fixed size clamps it.
void TfrmAttachDlg::GrowFrom(const QSize &before, int dw, int dh) {
    const QSize wanted(before.width() + dw, before.height() + dh);
    if (isVisible()) {
        FitToScreen(wanted);
    } else {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(wanted);
    }
}

void TfrmAttachDlg::RefreshList() {
    // FillAttachList reports whether anything was listed; the pane and the window width change
    // only when that differs from the pane's current visibility.
    const bool any = dtmWork->FillAttachList(lvwAttach, *DataSet);
    if (any != pnlAttach->isVisible()) {
        pnlAttach->setVisible(any);
        GrowBy(any ? pbxAttach->width() : -pbxAttach->width(), 0);
    }
    // Run on every refresh, so the shared expanded flag, possibly set by another dialog, takes
    // effect here too.
    ApplyPanelState();
}

void TfrmAttachDlg::ApplyPanelState() {
    if (AttachPanelExpanded != pnlAddAttach->isVisible()) {
        // The panel's own height and the gap above it, measured from the size
        // before it showed: the layout may already have grown the window for it.
        const QSize before = WantedSize();
        // For example, 166 + a spacing of 6 gives 172, or 112 + 6 when Loaded removed the document
        // row.
        const int dh = pnlAddAttach->height() + (layout() ? layout()->spacing() : 0);
        pnlAddAttach->setVisible(AttachPanelExpanded);
        GrowFrom(before, 0, AttachPanelExpanded ? dh : -dh);
    }
    // Checked state always follows the shared flag, even when the visibility did not change.
    btnExpand->setChecked(AttachPanelExpanded);
}

void TfrmAttachDlg::btnExpandClick() {
    // Setting the static flag here affects every later dialog as well.
    AttachPanelExpanded = btnExpand->isChecked();
    ApplyPanelState();
}

// ---- temporary files -----------------------------------------------------------------

QString TfrmAttachDlg::TempFolder() {
    // Created on first use only, so a dialog that never opens or creates a file makes no folder.
    if (m_tempFolder.isEmpty()) m_tempFolder = dtmMain->NewTempFolder();
    return m_tempFolder;
}

QString TfrmAttachDlg::TempFileName(const QString &ext) {
    const QString folder = TempFolder();
    // Tries 00000000, 00000001 and so on with the given extension and returns the first name that
    // does not exist; the file itself is not created here.
    for (qint64 i = 0; i <= 99999999; ++i) {
        const QString path = folder + QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')) + ext;
        if (!QFileInfo::exists(path)) return path;
    }
    throw EFileError(QStringLiteral("can not create temp file"));
}

QString TfrmAttachDlg::SafeAttachName(const QString &storedName) {
    // Names come from other stations too: only the last part of a path counts.
    const int cut = qMax(storedName.lastIndexOf(u'/'), storedName.lastIndexOf(u'\\'));
    const QString name = storedName.mid(cut + 1);
    // Empty names (such as from "dir/"), ".", ".." and names with NUL are refused before any path
    // is built from them.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        throw Exception(QStringLiteral("Недопустимое имя файла вложения: \"%1\"").arg(QString(storedName).replace(QChar(0), u'?')));
    return name;
}

// ---- attaching, opening, writing back ----------------------------------------------

void TfrmAttachDlg::btnFileClick() {
    const QString path = ChooseAttachFile(this);
    // A cancel or a path that is not a regular file attaches nothing; plain files get an empty
    // title.
    if (!path.isEmpty() && QFileInfo(path).isFile()) AttachFile(path, QString());
}

void TfrmAttachDlg::AttachFile(const QString &path, const QString &title) {
    // A new object id comes first; if the file then fails to open, that id is simply left unused.
    const QString id = dtmMain->NewObjectID(QStringLiteral("gObject"));
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) throw EFileError(QStringLiteral("Не удалось открыть файл \"%1\". %2").arg(path, source.errorString()));
    // The insert runs inside commitOrRollback on the write transaction; the scope guard closes the
    // statement whether it commits or rolls back.
    qrySetAttach.transaction()->commitOrRollback([&] {
        auto close = qScopeGuard([this] { qrySetAttach.close(); });
        qrySetAttach.setSql(QStringLiteral("execute procedure \"pAttachInsert\"(:\"fObject\", :\"fRef\", :\"fName\", :\"fDocName\", :\"fContent\", "
                                           ":\"fExt0\", :\"fExt1\", :\"fExt2\", :\"fExt3\")"));
        qrySetAttach.clearParams();
        qrySetAttach.setParam(QStringLiteral("fObject"), Variant(id));
        qrySetAttach.setParam(QStringLiteral("fRef"), Variant(RecordID()));
        qrySetAttach.setParam(QStringLiteral("fName"), Variant(QFileInfo(path).fileName()));
        qrySetAttach.setParam(QStringLiteral("fDocName"), Variant(title));
        // The content is streamed from the open file instead of being read into memory here.
        qrySetAttach.setParamStream(QStringLiteral("fContent"), &source);
        for (const char *ext : {"fExt0", "fExt1", "fExt2", "fExt3"}) qrySetAttach.setParam(QLatin1String(ext), Variant::null());
        qrySetAttach.execute();
    });
    // Closed before the original may be removed below.
    source.close();
    TqdNode *rm = dtmMain->Settings()->ChildByName(QStringLiteral("options"))->ChildByName(QStringLiteral("common"))->ChildByName(QStringLiteral("rm_orig"));
    // The original is removed only when the option options/common/rm_orig is "1" and the user
    // confirms.
    if (rm->Content().AsString() == QLatin1String("1")
        && AppServices::Confirm(QStringLiteral("Удалить исходный файл \"%1\"").arg(QDir::toNativeSeparators(path)), QStringLiteral("Ворсиль")))
        QFile::remove(path);
    RefreshList();
}

void TfrmAttachDlg::OpenAttachment(const QString &id) {
    const auto openPath = [this](const QString &path) {
        // ".hxx" copies go to the document hook when it is set; all others go to the desktop, and
        // a failure there reports that no program is available.
        if (QFileInfo(path).suffix().compare(QLatin1String("hxx"), Qt::CaseInsensitive) == 0 && OpenDocumentFile)
            OpenDocumentFile(*this, path);
        else if (!OpenFile(path))
            AppServices::ShowNoProgram(path);
    };
    // An attachment opened before reuses its copy, so local edits are not replaced by the stored
    // content.
    if (auto it = Opened.constFind(id); it != Opened.cend()) {
        openPath(OpenedDats[*it]->Path);
        return;
    }
    // The counter before the content: a change in between is taken for one after.
    const QString age = AttachmentAge(*qryGetAttach.transaction(), id, false);
    // The read query is closed before it is given new SQL, in case an earlier run left it open.
    qryGetAttach.close();
    auto close = qScopeGuard([this] { qryGetAttach.close(); });
    qryGetAttach.setSql(QStringLiteral("select ") + AttachColumns + QStringLiteral(" from \"tAttach\" a where a.\"fObject\" = :\"aObject\""));
    qryGetAttach.setParam(QStringLiteral("aObject"), Variant(id));
    qryGetAttach.execute();
    // No row or an empty stored name opens nothing and raises no error.
    if (qryGetAttach.eof()) return;
    const QString stored = qryGetAttach.value(QStringLiteral("fName")).toString();
    if (stored.isEmpty()) return;
    // A ".hx7" attachment refers to a document of the document program: its id and type come from
    // fExt0 and fExt1, or else from "Object=" and "Type=" lines in the content.
    if (stored.endsWith(QLatin1String(".hx7"), Qt::CaseInsensitive)) {
        QString docId = qryGetAttach.value(QStringLiteral("fExt0")).toString().trimmed();
        QString docType = qryGetAttach.value(QStringLiteral("fExt1")).toString().trimmed();
        if (docId.size() != 12 || docType.isEmpty()) {
            const QString text = QString::fromLocal8Bit(qryGetAttach.blobBytes(qryGetAttach.requireField(QStringLiteral("fContent"))));
            // Runs of CR and LF split lines; keys match case-insensitively, and a later line
            // overrides an earlier one.
            for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
                const int eq = line.indexOf(u'=');
                if (eq < 0) continue;
                const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
                if (key.compare(QLatin1String("Object"), Qt::CaseInsensitive) == 0) docId = value;
                else if (key.compare(QLatin1String("Type"), Qt::CaseInsensitive) == 0) docType = value;
            }
        }
        // The id must have 12 characters, as IsObjectID requires, and a type must be present.
        if (docId.size() != 12 || docType.isEmpty()) throw Exception(QStringLiteral("Отстутсвуют сведения о документе"));
        if (ShowDocumentByIpc) ShowDocumentByIpc(*this, docId, docType);
        return;
    }
    const QString name = SafeAttachName(stored);
    // Each opened attachment has a folder of its own: alike names never meet.
    QString folder;
    // Each pass takes the next counter value, such as temp + "0/" and then "1/", and skips names
    // that already exist.
    do {
        folder = TempFolder() + QString::number(m_openCounter++) + u'/';
    } while (QFileInfo::exists(folder));
    if (!QDir().mkdir(folder)) throw EFileError(QStringLiteral("Не удалось создать папку \"%1\"").arg(folder));
    const QString path = folder + name;
    const int content = qryGetAttach.requireField(QStringLiteral("fContent"));
    WriteNewFile(path, [&](QIODevice &file) {
        // A null blob leaves an empty file.
        if (!qryGetAttach.isNull(content)) qryGetAttach.readBlob(content, file);
    });
    qryGetAttach.close();
    // The copy's path and the age read before the content are kept; Opened maps the attachment id
    // to the index in OpenedDats.
    OpenedDats.push_back(std::make_unique<TqdOpenedDat>(TqdOpenedDat{path, false, age}));
    Opened.insert(id, static_cast<int>(OpenedDats.size()) - 1);
    openPath(path);
}

// Returns a null QString when no "tObject" row exists, an empty non-null string when fAge is null,
// and the value as text otherwise; SaveOpened tells "deleted" from "changed" by this difference.
// With lock set, the select locks the row for the rest of the transaction.
QString TfrmAttachDlg::AttachmentAge(FbTransaction &t, const QString &id, bool lock) {
    FbStatement st(&dtmMain->dtbMain, &t);
    st.setAutoStartTransaction(true);
    st.setSql(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = :\"aObject\"") + (lock ? QStringLiteral(" with lock") : QString()));
    st.setParam(QStringLiteral("aObject"), Variant(id));
    st.execute();
    const QString age = st.eof() ? QString() : (st.isNull(0) ? QStringLiteral("") : st.value(0).toString());
    st.close();
    return age;
}

void TfrmAttachDlg::SaveOpened() {
    // With nothing opened, no write transaction is started.
    if (Opened.isEmpty()) return;
    FbStatement read(&dtmMain->dtbMain, qrySetAttach.transaction());
    // All write-backs share one transaction: a single conflict or file error rolls every one of
    // them back, and AfterSave then keeps the files.
    qrySetAttach.transaction()->commitOrRollback([&] {
        auto close = qScopeGuard([&] {
            read.close();
            qrySetAttach.close();
        });
        for (auto it = Opened.cbegin(); it != Opened.cend(); ++it) {
            const TqdOpenedDat &dat = *OpenedDats[*it];
            // Attachments deleted while open are skipped.
            if (dat.Deleted) continue;
            // Written back only over the version it was opened from.
            const QString now = AttachmentAge(*qrySetAttach.transaction(), it.key(), true);
            if (now.isNull()) throw EFbConflict(EFbConflict::Kind::Deleted);
            if (now != dat.Age) throw EFbConflict(EFbConflict::Kind::Changed);
            read.close();
            // The stored title is read back so that the update keeps it; a missing row gives a
            // null title.
            read.setSql(QStringLiteral("select a.\"fDocName\" from \"tAttach\" a where a.\"fObject\" = :\"aObject\""));
            read.setParam(QStringLiteral("aObject"), Variant(it.key()));
            read.execute();
            const Variant docName = read.eof() ? Variant::null() : read.value(0);
            read.close();
            QFile file(dat.Path);
            if (!file.open(QIODevice::ReadOnly))
                throw EFileError(QStringLiteral("Не удалось прочитать файл \"%1\". %2").arg(dat.Path, file.errorString()));
            qrySetAttach.close();
            qrySetAttach.setSql(QStringLiteral("execute procedure \"pAttachUpdate\"(:\"fObject\", :\"fRef\", :\"fName\", :\"fDocName\", :\"fContent\", "
                                               ":\"fExt0\", :\"fExt1\", :\"fExt2\", :\"fExt3\")"));
            qrySetAttach.clearParams();
            qrySetAttach.setParam(QStringLiteral("fObject"), Variant(it.key()));
            qrySetAttach.setParam(QStringLiteral("fRef"), Variant(RecordID()));
            // The name comes from the local copy, which is SafeAttachName of the stored name.
            qrySetAttach.setParam(QStringLiteral("fName"), Variant(QFileInfo(dat.Path).fileName()));
            qrySetAttach.setParam(QStringLiteral("fDocName"), docName);
            qrySetAttach.setParamStream(QStringLiteral("fContent"), &file);
            for (const char *ext : {"fExt0", "fExt1", "fExt2", "fExt3"}) qrySetAttach.setParam(QLatin1String(ext), Variant::null());
            qrySetAttach.execute();
            qrySetAttach.close();
        }
    });
}

void TfrmAttachDlg::KeepUnsaved() {
    // A new folder under the program's "unsaved" folder, named by the current time; if that name
    // exists, " (2)", " (3)" and so on are tried.
    QString base = ProgramFile(QStringLiteral("unsaved/")) + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n) target = base + QStringLiteral(" (%1)").arg(n);
    // If that folder cannot be made, the target falls back to the temp folder, and the test below
    // then leaves every file in place.
    if (!QDir().mkpath(target)) target = m_tempFolder;
    QStringList kept;
    for (auto it = Opened.cbegin(); it != Opened.cend(); ++it) {
        const TqdOpenedDat &dat = *OpenedDats[*it];
        if (dat.Deleted) continue;
        // Each file keeps its own sub-folder, so alike names stay apart.
        const QString sub = target + u'/' + it.key().trimmed();
        QDir().mkpath(sub);
        const QString to = sub + u'/' + QFileInfo(dat.Path).fileName();
        // A move is tried first, then a copy; the original is removed only after one of them
        // succeeded.
        if (target != m_tempFolder && (QFile::rename(dat.Path, to) || QFile::copy(dat.Path, to))) {
            QFile::remove(dat.Path);
            kept << to;
        } else {
            // Left where it is: the folder then stays for this run.
            target = QFileInfo(dat.Path).absolutePath();
        }
    }
    // The folder in the warning is the last target: either the new folder or the folder of a file
    // left in place.
    m_unsavedFolder = QDir::toNativeSeparators(target);
    AppServices::MessageBox(QStringLiteral("Изменения вложений не сохранены в базе данных. Файлы оставлены в папке: ") + m_unsavedFolder,
                            QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
}

// ---- list commands --------------------------------------------------------------------

void TfrmAttachDlg::OpenItem(QListWidgetItem *item) {
    const QString id = ItemID(item);
    // The questionnaire item reopens its form without asking for a new one; a 12-character id
    // opens an attachment; any other id does nothing.
    if (id == ObjectID::FormItem) RunForm(false);
    else if (IsObjectID(id)) OpenAttachment(id);
}

void TfrmAttachDlg::DeleteItem(QListWidgetItem *item) {
    const QString id = ItemID(item);
    if (IsObjectID(id)) {
        // Deletion happens only after the user confirms.
        if (!AppServices::Confirm(QStringLiteral("Удалить файл?"), QStringLiteral("Ворсиль"))) return;
        qrySetAttach.transaction()->commitOrRollback([&] {
            auto close = qScopeGuard([this] { qrySetAttach.close(); });
            qrySetAttach.close();
            // The attachment object is deleted through "pObjectDelete" inside the write
            // transaction.
            qrySetAttach.setSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"aObject\", 0)"));
            qrySetAttach.clearParams();
            qrySetAttach.setParam(QStringLiteral("aObject"), Variant(id));
            qrySetAttach.execute();
        });
        // A copy that is open is flagged, so that SaveOpened and KeepUnsaved skip it.
        if (auto it = Opened.constFind(id); it != Opened.cend()) OpenedDats[*it]->Deleted = true;
        RefreshList();
    } else if (id == ObjectID::FormItem) {
        qryGetAttach.close();
        auto close = qScopeGuard([this] { qryGetAttach.close(); });
        // For the questionnaire item, the record's first "tFormDat" row is found and deleted; if
        // there is none, nothing happens.
        qryGetAttach.setSql(QStringLiteral("select first 1 fd.\"fObject\" from \"tFormDat\" fd where fd.\"fOwner\" = :\"aOwner\""));
        qryGetAttach.setParam(QStringLiteral("aOwner"), Variant(RecordID()));
        qryGetAttach.execute();
        if (qryGetAttach.eof()) return;
        const QString formId = qryGetAttach.value(0).toString().trimmed();
        qryGetAttach.close();
        // The data set and the list are refreshed only when DeleteObject reports success.
        if (dtmMain->DeleteObject(formId)) {
            DataSet->refresh();
            RefreshList();
        }
    }
}

void TfrmAttachDlg::SaveItemAs(QListWidgetItem *item) {
    const QString id = ItemID(item);
    if (!IsObjectID(id)) return;
    // The counter before the content: a change in between is taken for one after.
    const QString age = AttachmentAge(*qryGetAttach.transaction(), id, false);
    qryGetAttach.close();
    auto close = qScopeGuard([this] { qryGetAttach.close(); });
    qryGetAttach.setSql(QStringLiteral("select ") + AttachColumns + QStringLiteral(" from \"tAttach\" a where a.\"fObject\" = :\"aObject\""));
    qryGetAttach.setParam(QStringLiteral("aObject"), Variant(id));
    qryGetAttach.execute();
    if (qryGetAttach.eof()) return;
    const QString path = ChooseSaveFile(this, qryGetAttach.value(QStringLiteral("fName")).toString());
    if (path.isEmpty()) return;
    // QSaveFile replaces the target only on commit, so a failure while reading the blob leaves an
    // existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(path, file.errorString()));
    const int content = qryGetAttach.requireField(QStringLiteral("fContent"));
    if (!qryGetAttach.isNull(content)) qryGetAttach.readBlob(content, file);
    if (!file.commit()) throw EFileError(QStringLiteral("Не удалось записать файл \"%1\". %2").arg(path, file.errorString()));
}

void TfrmAttachDlg::RunForm(bool chooseAnew) {
    // Nothing is done without an active, non-empty data set and a record id.
    if (!DataSet || !DataSet->isActive() || DataSet->isEmpty() || RecordID().isEmpty()) return;
    const QString owner = RecordID();
    TqdFIBDataSet forms;
    OpenQuestionnaires(forms, owner);
    // A form is chosen when the record has none or when chooseAnew is set; the current
    // questionnaire row is deleted before the new one is appended.
    if (forms.isEmpty() || chooseAnew) {
        QString formId;
        // A cancel in the form chooser leaves the questionnaires as they were.
        if (!TfrmForm::Execute(formId)) return;
        if (!forms.isEmpty()) forms.deleteRecord();
        AppendQuestionnaire(forms, owner, formId);
    }
    // The questionnaire is filled, then the data set and the list are refreshed to show the
    // result.
    FillQuestionnaire(forms);
    DataSet->refresh();
    RefreshList();
}

// ---- documents of the document program ------------------------------------------

namespace {
// Creates the empty file at a free name, so the document program has a path to write back to;
// NewOnly refuses a name taken in the meantime.
QString NewEmptyTemp(TfrmAttachDlg &dlg, const QString &ext) {
    const QString path = dlg.TempFileName(ext);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(path, f.errorString()));
    return path;
}
} // namespace

void TfrmAttachDlg::btnHxClick() {
    const int code = TfrmSelectDocType::Execute();
    // A code of zero or less means no document type was chosen.
    if (code <= 0) return;
    QString program;
    // Without the document program located, nothing is created.
    if (!LocateDocProgram(program)) return;
    const QString name = NewEmptyTemp(*this, QStringLiteral(".hxx"));
    const QString info = NewEmptyTemp(*this, QStringLiteral(".nfo"));
    // The info file is removed on every exit; the document file stays in the temp folder until it
    // is attached and the dialog goes.
    auto dropInfo = qScopeGuard([&info] { QFile::remove(info); });
    // The program is asked for a new document of the chosen type and given both back paths; the
    // call waits until the program ends.
    RunDocProgramAndWait(program, {QStringLiteral("/no-splash"), QStringLiteral("/wkm-new-doc"), QString::number(code),
                                   QStringLiteral("/wkm-back-name"), QDir::toNativeSeparators(name),
                                   QStringLiteral("/wkm-back-info"), QDir::toNativeSeparators(info)});
    // An empty document file means the program produced nothing, so nothing is attached.
    if (QFileInfo(name).size() <= 0) return;
    QString title;
    QFile f(info);
    if (f.open(QIODevice::ReadOnly)) {
        // Only the first line of the info file is read; it is decoded from CP1251 and its trailing
        // line breaks are removed to form the title.
        const QByteArray first = f.readLine();
        title = Cp1251::decode(first).remove(QRegularExpression(QStringLiteral("[\r\n]+$")));
    }
    // The stored name becomes the temp name, such as "00000000.hxx", with the title saved as
    // fDocName.
    AttachFile(name, title);
}

void TfrmAttachDlg::OpenDocument(const QString &file) {
    QString program;
    // The document program edits the copy in place; SaveOpened writes the copy back after the
    // record is saved.
    if (!LocateDocProgram(program)) return;
    const QString info = NewEmptyTemp(*this, QStringLiteral(".nfo"));
    auto dropInfo = qScopeGuard([&info] { QFile::remove(info); });
    RunDocProgramAndWait(program, {QStringLiteral("/no-splash"), QStringLiteral("/wkm-open-doc"), QDir::toNativeSeparators(file),
                                   QStringLiteral("/wkm-back-info"), QDir::toNativeSeparators(info)});
}
