/*
 * Options dialog over the station settings tree and the global settings. Execute's first callback
 * fills the controls and sets rights, and its second, on OK, writes them back; the synchronisation
 * values are written only for an administrator. Two database-wide values live in tDatabase through
 * trnWorkWrite: the trusted hub fingerprint and the fast-filter flag. The filter flag is read when
 * its tab is shown and written only after the user clicks it. Rebuild and sweep run under a busy
 * state that disables OK, Cancel and the database-wide controls and blocks closing.
 */
#include "UfrmOptions.h"

#include "AppServices.h"
#include "ProtectedText.h"
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "New_Lookup.h"
#include "RecordedHub.h"
#include "UcmpQDEdit.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UfmeColorSel.h"
#include "UfmeSection.h"
#include "UfrmFindServer.h"
#include "UfrmMain.h"
#include "UqdFIB.h"
#include "UqdIcons.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"
#include "UprgGuards.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// A replaceable static; an empty result means the user chose no folder.
std::function<QString(QWidget *, const QString &)> TfrmOptions::ChooseFolder = [](QWidget *owner, const QString &folder) {
    return QFileDialog::getExistingDirectory(owner, QString(), folder);
};

namespace {
// A settings node by a path of names; the shared empty node when missing and not forced.
TqdNode *settingAt(const QString &path, bool force = false) {
    TqdNode *n = dtmMain->Settings();
    // The path is split on '/', so "options/common/rm_orig" walks three levels; with force each
    // missing level is created, which is what setSetting relies on.
    for (const QString &name : path.split(u'/')) n = force ? n->ForceChild(name) : n->ChildByName(name);
    return n;
}
QString settingText(const QString &path) { return settingAt(path)->Content().AsString(); }
void setSetting(const QString &path, const QString &value) { settingAt(path, true)->Content().SetString(value); }
QString flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

TqdCustomImageList *folderImages() {
    // Built once on first use, parented to the application and shared by every path edit; its only
    // image, index 0, is the open icon.
    static TqdImageList *list = [] {
        auto *l = new TqdImageList(qApp, 16, 16);
        l->Add(IconImage(TqdIcon::Open, 16));
        return l;
    }();
    return list;
}

TqdEdit *pathEdit(QWidget *parent, const char *name, const QString &hint) {
    auto *e = new TqdEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->SetImages(folderImages());
    TqdEditButton *b = e->Buttons()->Add();
    // Index 0 is the open icon of folderImages.
    b->SetImageIndex(0);
    b->SetHint(hint);
    return e;
}

QSpinBox *spin(QWidget *parent, const char *name, int min, int max) {
    auto *s = new QSpinBox(parent);
    s->setObjectName(QLatin1String(name));
    s->setRange(min, max);
    s->setMinimumWidth(70);
    return s;
}

QWidget *page(QTabWidget *tabs, const char *name, const QString &caption) {
    auto *w = new QWidget;
    w->setObjectName(QLatin1String(name));
    tabs->addTab(w, caption);
    return w;
}
} // namespace

TfrmOptions::TfrmOptions(QWidget *owner) : TfrmDialog(owner), qryDest(this) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Настройка"));
    HelpContext = 20;
    auto *outer = new QVBoxLayout(Bevel1);
    outer->setContentsMargins(6, 6, 6, 6);
    pgcOptions = new QTabWidget(Bevel1);
    pgcOptions->setObjectName(QStringLiteral("pgcOptions"));
    outer->addWidget(pgcOptions);

    buildCommonTab();
    buildColorsTab();
    buildSyncTab();
    buildHxTab();
    buildLoginTab();
    buildFilterTab();
    setupDestList();

    // Never smaller than the layout's minimum size hint.
    resize(QSize(640, 340).expandedTo(minimumSizeHint()));
}

// The "Общие" tab.
void TfrmOptions::buildCommonTab() {
    shtCommon = page(pgcOptions, "shtCommon", QStringLiteral("Общие"));
    auto *l = new QVBoxLayout(shtCommon);
    chkRemoveAttachOrig = new QCheckBox(QStringLiteral("Удалять файл после прикрепления"), shtCommon);
    chkRemoveAttachOrig->setObjectName(QStringLiteral("chkRemoveAttachOrig"));
    chkOfficeAutoAppend = new QCheckBox(QStringLiteral("Автоматически добавлять офис при вставке контакта"), shtCommon);
    chkOfficeAutoAppend->setObjectName(QStringLiteral("chkOfficeAutoAppend"));
    auto *row = new QHBoxLayout;
    auto *before = new QLabel(QStringLiteral("Проверять обновление данных каждые"), shtCommon);
    // The interval is in seconds, from 1 to 32000.
    edtRefreshInt = spin(shtCommon, "edtRefreshInt", 1, 32000);
    before->setBuddy(edtRefreshInt);
    row->addWidget(before);
    row->addWidget(edtRefreshInt);
    row->addWidget(new QLabel(QStringLiteral("секунд"), shtCommon));
    row->addStretch(1);
    l->addWidget(chkRemoveAttachOrig);
    l->addWidget(chkOfficeAutoAppend);
    l->addLayout(row);
    l->addStretch(1);
}

// The "Цвета" tab.
void TfrmOptions::buildColorsTab() {
    shtColors = page(pgcOptions, "shtColors", QStringLiteral("Цвета"));
    auto *g = new QGridLayout(shtColors);
    clrContactFrom = new TfmeColorSel(shtColors);
    clrContactFrom->setObjectName(QStringLiteral("clrContactFrom"));
    clrContactFrom->SetCaption(QStringLiteral("Контакт"));
    // Steps go from 2 to 999, days from 1 to 999.
    edtContactStep = spin(shtColors, "edtContactStep", 2, 999);
    edtContactLen = spin(shtColors, "edtContactLen", 1, 999);
    auto *lblSteps = new QLabel(QStringLiteral("Шагов"), shtColors);
    auto *lblLen = new QLabel(QStringLiteral("Дней"), shtColors);
    lblSteps->setBuddy(edtContactStep);
    lblLen->setBuddy(edtContactLen);
    g->addWidget(clrContactFrom, 0, 0, 1, 5);
    g->addWidget(lblSteps, 1, 0);
    g->addWidget(edtContactStep, 1, 1);
    g->addWidget(lblLen, 1, 2);
    g->addWidget(edtContactLen, 1, 3);
    // Pointers to the three fields let the loop fill them in order, named clrProjectLevel1 to
    // clrProjectLevel3.
    TfmeColorSel **levels[] = {&clrProjectLevel1, &clrProjectLevel2, &clrProjectLevel3};
    for (int i = 0; i < 3; ++i) {
        auto *c = new TfmeColorSel(shtColors);
        c->setObjectName(QStringLiteral("clrProjectLevel%1").arg(i + 1));
        c->SetCaption(QStringLiteral("Приоритет %1").arg(i + 1));
        *levels[i] = c;
        // The priority selectors take rows 2 to 4, each across five columns; row 5 and column 4
        // take the spare space.
        g->addWidget(c, 2 + i, 0, 1, 5);
    }
    g->setColumnStretch(4, 1);
    g->setRowStretch(5, 1);
}

// The "Синхронизация" tab.
void TfrmOptions::buildSyncTab() {
    shtSync = page(pgcOptions, "shtSync", QStringLiteral("Синхронизация"));
    auto *f = new QFormLayout(shtSync);
    edtHost = new QLineEdit(shtSync);
    edtHost->setObjectName(QStringLiteral("edtHost"));
    edtPort = new QLineEdit(shtSync);
    edtPort->setObjectName(QStringLiteral("edtPort"));
    lcbDest = new TNewDBLookupComboBox(shtSync);
    lcbDest->setObjectName(QStringLiteral("lcbDest"));
    chkSyncAll = new QCheckBox(QStringLiteral("Синхронизировать данные всех пользователей"), shtSync);
    chkSyncAll->setObjectName(QStringLiteral("chkSyncAll"));
    f->addRow(QStringLiteral("Адрес"), edtHost);
    f->addRow(QStringLiteral("Порт"), edtPort);
    f->addRow(QStringLiteral("Имя базы данных"), lcbDest);
    f->addRow(chkSyncAll);
    // What vrsyncserver --add-station printed for this station.
    edtFingerprint = new QLineEdit(shtSync);
    edtFingerprint->setObjectName(QStringLiteral("edtFingerprint"));
    edtFingerprint->setPlaceholderText(QStringLiteral("пусто: сервер на этом компьютере, без TLS"));
    edtSecret = new QLineEdit(shtSync);
    edtSecret->setObjectName(QStringLiteral("edtSecret"));
    // The secret is typed hidden.
    edtSecret->setEchoMode(QLineEdit::Password);
    f->addRow(QStringLiteral("Отпечаток сертификата"), edtFingerprint);
    f->addRow(QStringLiteral("Секрет станции"), edtSecret);
}

// The "Ксилон" tab.
void TfrmOptions::buildHxTab() {
    shtHx = page(pgcOptions, "shtHx", QStringLiteral("Ксилон"));
    auto *l = new QVBoxLayout(shtHx);
    edtHxPath = pathEdit(shtHx, "edtHxPath", QStringLiteral("Выбрать папку"));
    auto *label = new QLabel(QStringLiteral("Путь к программе \"Ксилон\""), shtHx);
    label->setBuddy(edtHxPath);
    l->addWidget(label);
    l->addWidget(edtHxPath);
    l->addStretch(1);
    // Button 0 is the only button pathEdit adds.
    connect(edtHxPath->Buttons()->GetItem(0), &TqdEditButton::OnClick, this, [this] { edtHxPathButtonClick(); });
}

// The "Вход в систему" tab.
void TfrmOptions::buildLoginTab() {
    shtLogin = page(pgcOptions, "shtLogin", QStringLiteral("Вход в систему"));
    auto *l = new QVBoxLayout(shtLogin);
    edtDBPath = pathEdit(shtLogin, "edtDBPath", QStringLiteral("Выбор сервера"));
    auto *label = new QLabel(QStringLiteral("База данных"), shtLogin);
    label->setBuddy(edtDBPath);
    chkSilent = new QCheckBox(QStringLiteral("Входить автоматически"), shtLogin);
    chkSilent->setObjectName(QStringLiteral("chkSilent"));
    l->addWidget(label);
    l->addWidget(edtDBPath);
    l->addWidget(chkSilent);
    l->addStretch(1);
    connect(edtDBPath->Buttons()->GetItem(0), &TqdEditButton::OnClick, this, [this] { edtDBPathButtonClick(); });
}

// The "Фильтр" tab.
void TfrmOptions::buildFilterTab() {
    shtFilter = page(pgcOptions, "shtFilter", QStringLiteral("Фильтр"));
    auto *l = new QVBoxLayout(shtFilter);
    chkFTIActive = new QCheckBox(QStringLiteral("Использовать быстрый фильтр"), shtFilter);
    chkFTIActive->setObjectName(QStringLiteral("chkFTIActive"));
    btnRebuild = new QPushButton(QStringLiteral("Обновить"), shtFilter);
    btnRebuild->setObjectName(QStringLiteral("btnRebuild"));
    // A doubled ampersand shows one literal ampersand instead of marking a shortcut.
    btnSweep = new QPushButton(QStringLiteral("Sweep && GC"), shtFilter);
    btnSweep->setObjectName(QStringLiteral("btnSweep"));
    pbrProgress = new QProgressBar(shtFilter);
    pbrProgress->setObjectName(QStringLiteral("pbrProgress"));
    pbrProgress->setTextVisible(false);
    pbrProgress->setValue(0);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {btnRebuild, btnSweep}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    l->addWidget(chkFTIActive);
    l->addLayout(buttons);
    l->addWidget(pbrProgress);
    l->addStretch(1);
    // clicked fires on user clicks only, not on setChecked, so m_ftiClicked means the user changed
    // the box; it stops the re-reading below and makes OK write the flag.
    connect(chkFTIActive, &QCheckBox::clicked, this, [this] { m_ftiClicked = true; });
    // guarded shows any std::exception from the action in a message box rather than letting it
    // leave the event loop.
    connect(btnRebuild, &QPushButton::clicked, this, guarded([this] { btnRebuildClick(); }));
    connect(btnSweep, &QPushButton::clicked, this, guarded([this] { btnSweepClick(); }));
    connect(pgcOptions, &QTabWidget::currentChanged, this, [this](int index) {
        // Each time the Filter tab becomes current the flag is read again from the database, until
        // the user has clicked the box.
        if (pgcOptions->widget(index) != shtFilter || m_ftiClicked) return;
        try {
            ReadFTIActive();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
}

void TfrmOptions::setupDestList() {
    qryDest.setName(QStringLiteral("qryDest"));
    qryDest.setDatabase(&dtmMain->dtbMain);
    qryDest.setTransaction(&dtmMain->trnRead);
    qryDest.setSelectSql(QStringLiteral("select tSt.\"fName\", tSt.\"fAt\", tSt.\"fThink\" from \"tStation\" tSt order by tSt.\"fName\""));
    lcbDest->SetListSource(DataSetModelOf(&qryDest));
    lcbDest->SetKeyField(QStringLiteral("fName"));
    lcbDest->SetListField(QStringLiteral("fName"));
}

// The destination list query is closed with the dialog.
TfrmOptions::~TfrmOptions() { qryDest.close(); }

QList<QWidget *> TfrmOptions::DatabaseWideControls() const {
    // These nine controls change values shared by the whole database.
    return {edtHost, edtPort, lcbDest, chkSyncAll, edtFingerprint, edtSecret, chkFTIActive, btnRebuild, btnSweep};
}

void TfrmOptions::ApplyRights() {
    const bool admin = dtmMain->IsAdmin();
    // Enabled only for an administrator and only while no long action runs.
    for (QWidget *w : DatabaseWideControls()) w->setEnabled(admin && !m_busy);
}

Variant TfrmOptions::RecordedHub() {
    Variant hub = Variant::null();
    FbTransaction &trn = dtmMain->trnWorkWrite;
    // The read runs inside trnWorkWrite, which is then committed or rolled back; hub stays null
    // unless the read sets it.
    trn.commitOrRollback([&hub, &trn] { hub = ReadRecordedHub(trn).value; });
    return hub;
}

void TfrmOptions::RecordHub(const QString &fingerprint) {
    dtmMain->CheckAdmin();
    FbTransaction &trn = dtmMain->trnWorkWrite;
    bool column = false;
    // A database without the hub column stops here with the message below, before any update is
    // tried.
    trn.commitOrRollback([&column, &trn] { column = ReadRecordedHub(trn).column; });
    if (!column)
        throw Exception(QStringLiteral("Сервер репликации не записан в базу данных: её структура старше программы. Пока администратор "
                                       "не применит новую структуру данных, пользователи, группы и права с сервера не принимаются."));
    // The fingerprint is trimmed; an empty one is written as empty text.
    const IqdVarListPtr params = MakeVarList({Variant("aHub"), Variant(fingerprint.trimmed())});
    // With no where clause every row of tDatabase gets the hub.
    ExecCommand(trn, QStringLiteral("update \"tDatabase\" set \"fHub\" = :aHub"), params.get());
}

void TfrmOptions::LoadControls() {
    chkRemoveAttachOrig->setChecked(settingText(QStringLiteral("options/common/rm_orig")) == QLatin1String("1"));
    // rm_orig is on only for "1", while office_auto_append is on for anything but "0", a missing
    // entry included.
    chkOfficeAutoAppend->setChecked(settingText(QStringLiteral("options/common/office_auto_append")) != QLatin1String("0"));
    // 300 seconds when the entry is missing or not a number.
    edtRefreshInt->setValue(settingAt(QStringLiteral("options/common/refresh_interval"))->Content().AsInteger(300));

    TGlobalSettings &g = GlobalSettings();
    // The selectors point at fields of the global settings, which stay unchanged until
    // StoreControls calls Store.
    clrContactFrom->Bind(&g.ContactFrom);
    edtContactStep->setValue(g.ContactSteps);
    edtContactLen->setValue(g.ContactLen);
    clrProjectLevel1->Bind(&g.ProjectLevel1);
    clrProjectLevel2->Bind(&g.ProjectLevel2);
    clrProjectLevel3->Bind(&g.ProjectLevel3);

    edtHost->setText(g.ReplyHost);
    edtPort->setText(QString::number(g.ReplyPort));
    // An empty destination leaves the combo as it is.
    if (!g.ReplyDest.isEmpty()) lcbDest->SetKeyValue(Variant(g.ReplyDest));
    chkSyncAll->setChecked(g.ReplySyncAll);

    edtHxPath->SetText(settingText(QStringLiteral("hx/executable")));
    edtDBPath->SetText(settingText(QStringLiteral("connection/path")));
    chkSilent->setChecked(settingText(QStringLiteral("connection/silent")) != QLatin1String("0"));

    // The secret is never shown: the field stays empty and says whether one is kept.
    edtFingerprint->setText(settingText(QStringLiteral("visual/reply/fingerprint")));
    edtSecret->clear();
    // The placeholder says only whether a protected secret is kept.
    edtSecret->setPlaceholderText(settingText(QStringLiteral("visual/reply/secret")).isEmpty() ? QStringLiteral("не задан")
                                                                                              : QStringLiteral("сохранён"));
}

void TfrmOptions::StoreControls() {
    setSetting(QStringLiteral("options/common/rm_orig"), flag(chkRemoveAttachOrig->isChecked()));
    setSetting(QStringLiteral("options/common/office_auto_append"), flag(chkOfficeAutoAppend->isChecked()));
    // The interval is stored as an integer, not through flag or text.
    settingAt(QStringLiteral("options/common/refresh_interval"), true)->Content().SetInteger(edtRefreshInt->value());

    TGlobalSettings &g = GlobalSettings();
    // Each selector writes its sample colour into the global field it was bound to in
    // LoadControls.
    clrContactFrom->Store();
    g.ContactSteps = edtContactStep->value();
    g.ContactLen = edtContactLen->value();
    clrProjectLevel1->Store();
    clrProjectLevel2->Store();
    clrProjectLevel3->Store();

    setSetting(QStringLiteral("hx/executable"), edtHxPath->Text());
    setSetting(QStringLiteral("connection/path"), edtDBPath->Text());
    setSetting(QStringLiteral("connection/silent"), flag(chkSilent->isChecked()));

    // The synchronisation page is an administrator's: another user's OK keeps it as it was.
    if (!dtmMain->IsAdmin()) return;
    g.ReplyHost = edtHost->text();
    bool ok = false;
    const int port = edtPort->text().trimmed().toInt(&ok);
    // A port that is not a number or lies outside 1..65535, such as "70000", keeps the previous
    // port.
    if (ok && port >= 1 && port <= 65535) g.ReplyPort = port;
    const Variant dest = lcbDest->KeyValue();
    // No selected station stores an empty destination.
    g.ReplyDest = dest.isNull() ? QString() : dest.toString();
    g.ReplySyncAll = chkSyncAll->isChecked();

    const QString fingerprint = edtFingerprint->text().trimmed();
    setSetting(QStringLiteral("visual/reply/fingerprint"), fingerprint);
    // settings.xml can be edited at the station: the hub trusted with users and
    // rights is the one an administrator typed here (or the first one kept).
    const bool typed = edtFingerprint->isModified();
    // RecordedHub commits its own read; the hub is written when typed or when none is recorded
    // yet.
    if (typed || RecordedHub().isNull()) {
        try {
            RecordHub(fingerprint);
        } catch (const Exception &e) {
            // An older database says so when a fingerprint is typed, not at every OK.
            if (typed) AppServices::MessageBox(e.message(), QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
        }
    }
    const QString secret = edtSecret->text().trimmed();
    // An empty field keeps the secret already stored.
    if (!secret.isEmpty()) {
        try {
            // Only the protected form of the secret is written to the settings.
            setSetting(QStringLiteral("visual/reply/secret"), ProtectText(secret));
        } catch (const EProtectedText &e) {
            // Never kept in clear.
            AppServices::MessageBox(QStringLiteral("Секрет станции не удалось защитить, он не сохранён.\r\r") + e.message(),
                                    QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
        }
    }
}

void TfrmOptions::ReadFTIActive() {
    IqdVarListPtr row;
    dtmMain->trnWorkWrite.commitOrRollback([&row] {
        SelectRow(dtmMain->trnWorkWrite, QStringLiteral("select first 1 \"fFTIActive\" from \"tDatabase\""), nullptr, row);
    });
    // Checked only when a row exists and its first value is the number 1; no row, null or any
    // other value unchecks.
    chkFTIActive->setChecked(row && row->ValueAt(0).isNumeric() && row->ValueAt(0).toInt() == 1);
}

void TfrmOptions::WriteFTIActive() {
    dtmMain->CheckAdmin();
    const IqdVarListPtr params = MakeVarList({Variant("aActive"), Variant(chkFTIActive->isChecked() ? 1 : 0)});
    // With no where clause every row of tDatabase gets the flag.
    ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = :aActive"), params.get());
}

void TfrmOptions::SetBusy(bool busy) {
    // Repeated calls are ignored so that each override cursor set here is matched by exactly one
    // restore.
    if (busy == m_busy) return;
    m_busy = busy;
    for (QWidget *w : {static_cast<QWidget *>(btnOK), static_cast<QWidget *>(btnCancel)}) w->setEnabled(!busy);
    ApplyRights();
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
}

void TfrmOptions::reject() {
    // Esc and Cancel do nothing while busy.
    if (m_busy) return;   // the action in progress ends first
    TfrmDialog::reject();
}

void TfrmOptions::closeEvent(QCloseEvent *event) {
    if (m_busy) {
        // The window cannot be closed while busy.
        event->ignore();
        return;
    }
    TfrmDialog::closeEvent(event);
}

void TfrmOptions::btnRebuildClick() {
    if (m_busy) return;
    dtmMain->CheckAdmin();
    SetBusy(true);
    // SetBusy(false) runs on every way out, exceptions included.
    const auto idle = qScopeGuard([this] { SetBusy(false); });
    // The flag is stored at once, apart from OK, and m_ftiClicked is cleared so OK does not write
    // it again.
    WriteFTIActive();
    m_ftiClicked = false;
    FbTransaction &trn = dtmMain->trnWorkWrite;
    // Every row of tFTI is removed before the rebuild fills it again.
    ExecCommand(trn, QStringLiteral("delete from \"tFTI\""));
    IqdVarListPtr row;
    trn.commitOrRollback([&row, &trn] {
        SelectRow(trn,
                  QStringLiteral("select (select count(*) from \"tContact\") + (select count(*) from \"tOffice\") + "
                                 "(select count(*) from \"tPeople\") + (select count(*) from \"tEvent\") from rdb$database"),
                  nullptr, row);
    });
    // total is the row count of tContact, tOffice, tPeople and tEvent together, 0 when no row came
    // back.
    const qint64 total = row ? row->ValueAt(0).toInt64() : 0;
    // The maximum is clamped to 1..INT_MAX, so empty tables give a range of 0..1 and a huge count
    // still fits an int.
    pbrProgress->setRange(0, static_cast<int>(qBound<qint64>(qint64(1), total, qint64(INT_MAX))));
    pbrProgress->setValue(0);
    trn.commitOrRollback([this, &trn, total] {
        FbStatement q(&dtmMain->dtbMain, &trn);
        q.setSql(QStringLiteral("select \"oObject\" from \"pFTIRebuild\""));
        q.execute();
        qint64 done = 0;
        while (!q.eof()) {
            // Example: with total 1000 the bar stops at 1000 even if the procedure returns more
            // rows.
            if (done <= total) pbrProgress->setValue(static_cast<int>(done));
            if (!q.next()) break;
            // Events are processed every tenth row so the bar repaints; the busy state keeps the
            // buttons and closing blocked meanwhile.
            if (++done % 10 == 0) QCoreApplication::processEvents();
        }
        q.close();
    });
    // The bar is shown full whatever count was reached.
    pbrProgress->setValue(pbrProgress->maximum());
    AppServices::MessageBox(QStringLiteral("Обновление завершено"), QStringLiteral("Ворсиль"), AppServices::Icon::Information);
}

void TfrmOptions::btnSweepClick() {
    if (m_busy) return;
    dtmMain->CheckAdmin();
    SetBusy(true);
    const auto idle = qScopeGuard([this] {
        pbrProgress->setValue(0);
        SetBusy(false);
    });
    pbrProgress->setRange(0, 100);
    pbrProgress->setValue(0);
    SweepDatabase(dtmMain->dtbMain, [this](const QString &) {
        // Each service line moves the bar one step, and it wraps back to 0 after reaching 100.
        pbrProgress->setValue(pbrProgress->value() >= pbrProgress->maximum() ? 0 : pbrProgress->value() + 1);
        QCoreApplication::processEvents();
    });
}

void TfrmOptions::edtHxPathButtonClick() {
    const QString current = edtHxPath->Text();
    // The folder dialog opens on the folder of the present path, or with no start folder when the
    // path is empty.
    const QString folder = ChooseFolder ? ChooseFolder(this, current.isEmpty() ? QString() : QFileInfo(current).path()) : QString();
    if (folder.isEmpty()) return;
    // hx.exe is joined to the chosen folder to make the stored path.
    edtHxPath->SetText(QDir(folder).filePath(QStringLiteral("hx.exe")));
}

void TfrmOptions::edtDBPathButtonClick() {
    QString path = edtDBPath->Text();
    // The edit changes only when the server dialog is confirmed.
    if (TfrmFindServer::Execute(path)) edtDBPath->SetText(path);
}

bool TfrmOptions::Execute() {
    return ExecuteForm<TfrmOptions>(
        [](TfrmOptions &d) {
            const bool hx = dtmMain->DocProgramInstalled();
            // The Xilon tab shows only when DocProgramInstalled reports the program installed.
            d.pgcOptions->setTabVisible(d.pgcOptions->indexOf(d.shtHx), hx);
            // The station list is opened before LoadControls sets the combo's key value.
            d.qryDest.open();
            d.m_ftiClicked = false;
            d.LoadControls();
            d.ApplyRights();
        },
        [](TfrmOptions &d) {
            d.StoreControls();
            // The flag is written only if the user clicked it since the last rebuild.
            if (d.m_ftiClicked) d.WriteFTIActive();
        });
}

void SweepDatabase(FbDatabase &database, const std::function<void(const QString &)> &onLine) {
    QString server, path;
    TprgServiceProtocol protocol = TprgServiceProtocol::Local;
    // The connection name is split into server, path and protocol, so the service gets the path
    // alone.
    SplitServiceDatabaseName(database.databaseName(), server, path, protocol);
    FbServices svc;
    svc.setLibraryName(database.libraryName());
    // Only a TCP connection names a server; otherwise the service attaches locally.
    svc.setServerName(protocol == TprgServiceProtocol::TCP ? server : QString());
    // The account travels in the service's parameter block only.
    svc.setUserName(database.userName());
    svc.setPassword(database.password());
    svc.attach();
    const auto detach = qScopeGuard([&svc] { svc.detach(); });
    // Starts a sweep of the database at path through the repair service.
    svc.startRepair(path, isc_spb_rpr_sweep_db);
    // onLine is called for each line of service output; the detach guard runs afterwards, also
    // when reading throws.
    svc.readAll(onLine);
}

void InstallOptionsCommand(TfrmMain *window) {
    window->ConnectCommand(window->TBItem11, guarded([window] {
        const bool confirmed = TfrmOptions::Execute();
        // "Обновить" switches the index on even when the dialog is cancelled.
        window->UpdateFullTextBar();
        if (!confirmed) return;
        window->UpdateProjectPanels();
        window->PollInterval = 0;   // read again at the next tick
        // Null entries among the sections are skipped.
        for (TfmeSection *section : window->Sections())
            if (section) section->ApplySettings();
    }));
}
