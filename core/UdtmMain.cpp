/*
 * Implements the main data module. It loads and saves the program's settings file, connects and
 * logs in at start, reads the database scheme, and serves the rest of the program with
 * transactions, statements, identifiers, data-set set-up and the current user. DataModuleCreate
 * runs start-up in a fixed order: stock images, client library, variables, links, settings,
 * command line, leftover files, global settings, login, upgrade, scheme, init procedures, date
 * icon. DataModuleDestroy writes the settings and links back and removes the temporary folder, and
 * the destructor calls it when the owner did not. The global dtmMain gives free helpers such as
 * SelectRow and ExecCommand their shared statements, so it must point to a module before they run.
 */
#include "UdtmMain.h"
#include "UqdIcons.h"

#include "FbUserMessage.h"

#include "UdtmMainBackup.h"

#include "AppServices.h"
#include "ChildProcess.h"
#include "Cp1251.h"
#include "Exceptions.h"
#include "ProtectedText.h"
#include "UqdCommandLine.h"
#include "Login.h"
#include "UprgUtils.h"
#include "UqdVarUtils.h"
#include "UqdXmlParser.h"
#include "WorkFiles.h"
#include "FbSql.h"
#include "FieldMC.h"
#include "UqdXTypes.h"
#include "UqdFIB.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "UqdXmlPath.h"
#include <QLocale>
#include <QGuiApplication>
#include <QPainter>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QFont>
#include <QFontMetrics>
#include <cerrno>
#include <QScopeGuard>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>

// This is the module the free helpers use. It is null until assigned, and that module's destructor
// clears it.
TdtmMain *dtmMain = nullptr;

namespace {
// The folder is empty unless a test set one, and it is then used in place of the executable's
// folder.
QString &programFolderOverride() {
    static QString folder;
    return folder;
}

// Whether tracing is on is decided once, by the first TraceLog, from whether enlog.bin exists.
// Unknown makes the next call look again, which is why a change of folder resets it.
enum class TraceState { Unknown, On, Off };
TraceState &traceState() {
    static TraceState s = TraceState::Unknown;
    return s;
}

// Glyphs of the day-number digits: 3 x 7 pixels each, digit d at x = 3 d.
const char *const kDigits[7] = {
    "111010111111101111111111111111000",
    "101110001001101100100001101101000",
    "101010001001101100100001101101000",
    "101010111111111111111010111111000",
    "101010100001001001101010101001000",
    "101010100001001001101010101001000",
    "111111111111001111111010111111000",
};

// The table's rows are read character by character into a 33 by 7 image, with '1' as black and any
// other character as white.
QImage digitsBitmap() {
    QImage img(33, 7, QImage::Format_RGB32);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 33; ++x) img.setPixel(x, y, kDigits[y][x] == '1' ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return img;
}

// The date edit's calendar icon: a page with a red heading on magenta, the
// transparent colour.
QImage calendarIcon() {
    QImage img(12, 12, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 255));
    QPainter p(&img);
    p.fillRect(0, 0, 12, 12, Qt::white);
    // The top two rows form the red heading. A rectangle of width 11 outlines pixels 0 to 11, the
    // icon's full edge.
    p.fillRect(0, 0, 12, 2, QColor(192, 0, 0));
    p.setPen(QColor(64, 64, 64));
    p.drawRect(0, 0, 11, 11);
    return img;
}

// Copies the 3 by 7 cell of one digit, taken at x = 3 × digit in the strip, with its top-left
// corner at (x, y) in the target.
void copyGlyph(QImage &target, const QImage &digits, int digit, int x, int y) {
    QPainter p(&target);
    p.drawImage(QPoint(x, y), digits, QRect(3 * digit, 0, 3, 7));
}

// Gives the short date plus the long time in the system locale, for the start-up trace line.
QString systemDateTimeText(const QDateTime &dt) {
    const QLocale loc = QLocale::system();
    return loc.toString(dt.date(), QLocale::ShortFormat) + u' ' + loc.toString(dt.time(), QLocale::LongFormat);
}

// Creates each missing node along a slash-separated path such as "connection/path", then sets the
// last node's text.
void setText(TqdNode *root, const QString &path, const QString &value) {
    TqdNode *n = root;
    for (const QString &step : path.split(u'/')) n = n->ForceChild(step);
    n->Content().SetString(value);
}

} // namespace

// A test override wins. Otherwise this is the executable's folder, or the current folder before
// the application object exists. The result always ends in '/', so ProgramFile can append a bare
// name.
QString ProgramFolder() {
    if (!programFolderOverride().isEmpty()) return programFolderOverride();
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

void SetProgramFolderForTests(const QString &folder) {
    // Adds the trailing slash the override needs, and an empty folder clears the override. Tracing
    // is decided again for the new folder.
    programFolderOverride() = folder.endsWith(u'/') || folder.isEmpty() ? folder : folder + u'/';
    traceState() = TraceState::Unknown;
}

QString ProgramFile(const QString &name) { return ProgramFolder() + name; }

// Opens log.txt for append on each call, so every line is written and the file closed at once. A
// file that cannot be opened drops the line without notice. Lines are Windows-1251 with CRLF
// endings and a millisecond timestamp.
void AppendLogLine(const QString &text) {
    QFile f(ProgramFile(QStringLiteral("log.txt")));
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz "));
    f.write(Cp1251::encode(stamp + text) + "\r\n");
}

void TraceLog(const QString &text) {
    TraceState &s = traceState();
    // The existence check runs once per folder. Creating or removing enlog.bin later has no effect
    // until the process starts again or a test resets the state.
    if (s == TraceState::Unknown)
        s = QFileInfo::exists(ProgramFile(QStringLiteral("enlog.bin"))) ? TraceState::On : TraceState::Off;
    if (s == TraceState::On) AppendLogLine(text);
}

// There is one instance for the whole process, created on first use.
TGlobalSettings &GlobalSettings() {
    static TGlobalSettings g;
    return g;
}

// Each value takes the matching field of a default-constructed TGlobalSettings as its fallback
// when read through AsInteger, AsString or AsBoolean.
void LoadGlobalSettings(TqdNode *visual) {
    TGlobalSettings &g = GlobalSettings();
    const TGlobalSettings defaults;
    TqdNode *colors = visual->ChildByName(QStringLiteral("colors"));
    g.ContactFrom = colors->ChildByName(QStringLiteral("contact_from"))->Content().AsInteger(defaults.ContactFrom);
    g.ContactSteps = colors->ChildByName(QStringLiteral("contact_steps"))->Content().AsInteger(defaults.ContactSteps);
    g.ContactLen = colors->ChildByName(QStringLiteral("contact_len"))->Content().AsInteger(defaults.ContactLen);
    g.ProjectLevel1 = colors->ChildByName(QStringLiteral("project_level_1"))->Content().AsInteger(defaults.ProjectLevel1);
    g.ProjectLevel2 = colors->ChildByName(QStringLiteral("project_level_2"))->Content().AsInteger(defaults.ProjectLevel2);
    g.ProjectLevel3 = colors->ChildByName(QStringLiteral("project_level_3"))->Content().AsInteger(defaults.ProjectLevel3);
    TqdNode *reply = visual->ChildByName(QStringLiteral("reply"));
    g.ReplyHost = reply->ChildByName(QStringLiteral("host"))->Content().AsString(defaults.ReplyHost);
    TqdNode *port = reply->ChildByName(QStringLiteral("port"));
    g.ReplyPort = port->Content().AsInteger(defaults.ReplyPort);
    // A port outside 1..65535 would be cut to 16 bits and reach another one.
    if (g.ReplyPort < 1 || g.ReplyPort > 65535) {
        // The raw text is logged trimmed. For example, "70000" gives a message naming 70000 and
        // the default port that is used instead.
        TraceLog(QStringLiteral("setting visual/reply/port \"%1\" is out of range 1..65535, %2 is used")
                     .arg(port->Data.trimmed())
                     .arg(defaults.ReplyPort));
        g.ReplyPort = defaults.ReplyPort;
    }
    g.ReplyDest = reply->ChildByName(QStringLiteral("dest"))->Content().AsString(defaults.ReplyDest);
    g.ReplySyncAll = reply->ChildByName(QStringLiteral("sall"))->Content().AsBoolean(defaults.ReplySyncAll);
}

// Mirrors LoadGlobalSettings key for key, forcing the nodes, so the next load finds every value.
void SaveGlobalSettings(TqdNode *visual) {
    const TGlobalSettings &g = GlobalSettings();
    TqdNode *colors = visual->ForceChild(QStringLiteral("colors"));
    colors->ForceChild(QStringLiteral("contact_from"))->Content().SetInteger(g.ContactFrom);
    colors->ForceChild(QStringLiteral("contact_steps"))->Content().SetInteger(g.ContactSteps);
    colors->ForceChild(QStringLiteral("contact_len"))->Content().SetInteger(g.ContactLen);
    colors->ForceChild(QStringLiteral("project_level_1"))->Content().SetInteger(g.ProjectLevel1);
    colors->ForceChild(QStringLiteral("project_level_2"))->Content().SetInteger(g.ProjectLevel2);
    colors->ForceChild(QStringLiteral("project_level_3"))->Content().SetInteger(g.ProjectLevel3);
    TqdNode *reply = visual->ForceChild(QStringLiteral("reply"));
    reply->ForceChild(QStringLiteral("host"))->Content().SetString(g.ReplyHost);
    reply->ForceChild(QStringLiteral("port"))->Content().SetInteger(g.ReplyPort);
    reply->ForceChild(QStringLiteral("dest"))->Content().SetString(g.ReplyDest);
    reply->ForceChild(QStringLiteral("sall"))->Content().SetBoolean(g.ReplySyncAll);
}

// Six transactions share the one database. trnRead and trnWorkRead are read-only, while
// trnWorkWrite writes; all three are read-committed and nowait. trnWait is the one set to wait,
// and the reply pair leaves out read_committed.
TdtmMain::TdtmMain(QObject *parent)
    : QObject(parent),
      trnRead(&dtbMain, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")}),
      trnWorkRead(&dtbMain, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")}),
      trnWorkWrite(&dtbMain, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")}),
      trnWait(&dtbMain, {QStringLiteral("write"), QStringLiteral("wait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")}),
      trnReplyRead(&dtbMain, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version")}),
      trnReplyWrite(&dtbMain, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version")}),
      qryRead(&dtbMain, &trnRead), qryUser(&dtbMain, &trnRead), qrySelectRow(&dtbMain, &trnWorkRead),
      qryExecCommand(&dtbMain, &trnWorkWrite), qryWrite(&dtbMain, &trnWorkWrite), qryGetScheme(&dtbMain, &trnWorkRead),
      m_values(std::make_unique<TqdValues>()), m_qryMCDetail(&dtbMain, &trnWorkRead) {
    // Statements that may run before their transaction starts are allowed to start it themselves.
    // qrySelectRow has this set where it is used.
    m_qryMCDetail.setAutoStartTransaction(true);
    // Data sets and statements given no transaction of their own use the read transaction.
    dtbMain.setDefaultTransaction(&trnRead);
    qryRead.setAutoStartTransaction(true);
    qryUser.setAutoStartTransaction(true);
    qryGetScheme.setAutoStartTransaction(true);
    // Slot 0 holds the plain calendar until DrawDateDigits writes the day into it.
    imlDateEdit.append(calendarIcon());
}

TdtmMain::~TdtmMain() {
    // The owner calls DataModuleDestroy and shows its errors; here nothing may throw.
    if (!m_destroyed) {
        try {
            DataModuleDestroy();
        } catch (...) {
        }
    }
    // The database is closed after DataModuleDestroy, which reads the connection's account for the
    // settings.
    dtbMain.close();
    if (dtmMain == this) dtmMain = nullptr;
}

void TdtmMain::LoadStockImages() {
    // The stock pictures by meaning: a document of the older document
    // program, a finished and an unfinished questionnaire, a document of the
    // newer one.
    if (iml32x32.isEmpty() && qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        for (TqdIcon meaning : {TqdIcon::OfficeDocument, TqdIcon::Done, TqdIcon::Edit, TqdIcon::Document})
            iml32x32.append(IconImage(meaning, 32));
    // StockImageMap[i] gives the index in imlShell32 of stock picture i. imlShell32 may already
    // hold pictures, so the index is the appended position, not i. Without a GUI application
    // iml32x32 stays empty and the map is empty too.
    StockImageMap.resize(iml32x32.size());
    for (int i = 0; i < iml32x32.size(); ++i) {
        const int side = 32;
        // Transparent where the picture is: the red of a masked bitmap would show here.
        QImage bmp(side, side, QImage::Format_ARGB32_Premultiplied);
        bmp.fill(Qt::transparent);
        QPainter p(&bmp);
        p.drawImage(QPoint(0, 0), iml32x32[i]);
        p.end();
        imlShell32.append(bmp);
        StockImageMap[i] = static_cast<int>(imlShell32.size()) - 1;
    }
}

// The day is right-aligned in two characters. 7 gives " 7", with one glyph centred at x = 4. 25
// gives a 2 at x = 2 and a 5 at x = 6, each 3 pixels wide with a one-pixel gap, just below the
// two-row heading at y = 2.
void TdtmMain::DrawDateDigits(int dayOfMonth) {
    const QImage digits = digitsBitmap();
    // Drawing starts from the image in slot 0, or from a fresh calendar when the list is empty.
    QImage work = imlDateEdit.value(0, calendarIcon());
    const QString text = QStringLiteral("%1").arg(dayOfMonth, 2, 10, QLatin1Char(' '));
    if (text[0] != u' ') {
        copyGlyph(work, digits, text[0].digitValue(), 2, 2);
        copyGlyph(work, digits, text[1].digitValue(), 6, 2);
    } else {
        copyGlyph(work, digits, text[1].digitValue(), 4, 2);
    }
    if (imlDateEdit.isEmpty())
        imlDateEdit.append(work);
    else
        imlDateEdit[0] = work;
}

// An absent links.txt means no links, while one that exists but cannot be opened raises. Any line
// ending is accepted: CRLF is replaced first, then a lone CR, so "a\r\nb\rc" gives three lines.
// Only the one empty piece after a final line break is dropped.
void TdtmMain::LoadLinks() {
    m_links.clear();
    QFile f(ProgramFile(QStringLiteral("links.txt")));
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(f.fileName());
    QString text = Cp1251::decode(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    m_links = text.split(u'\n');
    if (!m_links.isEmpty() && m_links.last().isEmpty()) m_links.removeLast();
}

// Every line, the last one included, ends in CRLF, so LoadLinks reads the same list back.
// QSaveFile replaces links.txt only on commit, so a failed write leaves the old file. An empty
// list writes an empty file.
void TdtmMain::SaveLinks() {
    QByteArray bytes;
    for (const QString &line : std::as_const(m_links)) bytes += Cp1251::encode(line) + "\r\n";
    QSaveFile f(ProgramFile(QStringLiteral("links.txt")));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(f.fileName(), f.errorString()));
}

// A missing file is not an error: an empty "params" root is started, and DataModuleDestroy writes
// it out.
void TdtmMain::LoadSettings() {
    TraceLog(QStringLiteral("settings load"));
    const QString file = ProgramFile(QStringLiteral("settings.xml"));
    if (QFileInfo::exists(file)) {
        TraceLog(QStringLiteral("setting load existing"));
        // The settings are the program's own small file: a larger one was not
        // written here and is refused before it is held.
        const XmlLimits limits{qint64(16) << 20, 200000};
        try {
            m_settings = XmlLoadFile(file, limits);
        } catch (const EqdXmlLimit &) {
            throw Exception(QStringLiteral("Файл настроек \"%1\" слишком велик (больше %2 МБ или %3 элементов) и не прочитан")
                                .arg(QDir::toNativeSeparators(file))
                                .arg(limits.bytes >> 20)
                                .arg(limits.elements));
        } catch (const EqdXmlError &e) {
            // Any other parse failure names the file. m_settings stays unset, so DataModuleDestroy
            // does not write over the damaged file.
            throw Exception(QStringLiteral("Файл настроек \"%1\" повреждён: %2").arg(QDir::toNativeSeparators(file), e.message()));
        }
    } else {
        TraceLog(QStringLiteral("setting create new"));
        m_settings = std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
    }
    TraceLog(QStringLiteral("ok"));
}

// Connection values given on the command line overwrite path, user and password in the settings,
// which are saved on exit.
void TdtmMain::ApplyCommandLine(const QStringList &arguments) {
    QString path, user, pwd;
    if (CommandLineConnection(path, user, pwd, arguments)) {
        TraceLog(QStringLiteral("cmd params read"));
        setText(m_settings.get(), QStringLiteral("connection/path"), path);
        setText(m_settings.get(), QStringLiteral("connection/user"), user);
        setText(m_settings.get(), QStringLiteral("connection/pwd"), pwd);
    }
    TraceLog(QStringLiteral("ok"));
}

void TdtmMain::CloseConnection() { dtbMain.close(); }

// Reads go through trnWorkRead and edits are posted through trnWorkWrite. An empty name keeps the
// data set's own name.
void TdtmMain::UseWorkTransactions(FbDataSet &dataSet, const QString &name) {
    if (!name.isEmpty()) dataSet.setName(name);
    dataSet.setDatabase(&dtbMain);
    dataSet.setTransaction(&trnWorkRead);
    dataSet.setUpdateTransaction(&trnWorkWrite);
}

// The data set is created with owner as its parent.
TqdFIBDataSet *TdtmMain::NewWorkDataSet(QObject *owner, const QString &name) {
    auto *dataSet = new TqdFIBDataSet(owner);
    UseWorkTransactions(*dataSet, name);
    return dataSet;
}

// Replaces any earlier scheme, and TableMeta and the other scheme lookups use the new one from
// then on.
void TdtmMain::SetSchemeText(const QString &text) { m_scheme = TqdScheme::FromText(text); }

// The scheme is the fScheme text of the tDatabase row. No row raises "Scheme not found", the same
// message the lookups give when no scheme was read. The statement is closed on each path before
// the text is parsed.
void TdtmMain::ReadScheme() {
    TraceLog(QStringLiteral("get scheme"));
    qryGetScheme.close();
    qryGetScheme.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
    qryGetScheme.execute();
    if (qryGetScheme.eof()) {
        qryGetScheme.close();
        throw Exception(QStringLiteral("Scheme not found"));
    }
    const QString text = qryGetScheme.value(0).toString();
    qryGetScheme.close();
    TraceLog(QStringLiteral("schemestr legtht = ") + QString::number(text.size()));
    SetSchemeText(text);
    TraceLog(QStringLiteral("scheme create ok"));
}

// Init procedures run in trnWait, the transaction set to wait on locks rather than fail at once.
void TdtmMain::RunInitProcedures() { ::RunInitProcedures(dtbMain, trnWait); }

// UpgradeAtStart is told whether the current user is an administrator. A true result makes
// start-up reopen the connection.
bool TdtmMain::UpgradeAtStart() { return ::UpgradeAtStart(dtbMain, IsAdmin()); }

void TdtmMain::DataModuleCreate(const QStringList &arguments) {
    try {
        // Seeds the C library's generator from the clock, for code that uses rand().
        std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
        m_tempCounter = 0;
        LoadStockImages();
        TraceLog(QStringLiteral("program startup at ") + systemDateTimeText(QDateTime::currentDateTime()));
        TraceLog(QStringLiteral("log version 3"));

        // The system's client library is used by default. A libfbclient.so in the program folder
        // takes its place, and the service calls and the main database then use the same library.
        m_clientLibrary = QStringLiteral("libfbclient.so.2");
        if (QFileInfo::exists(ProgramFile(QStringLiteral("libfbclient.so"))))
            m_clientLibrary = ProgramFile(QStringLiteral("libfbclient.so"));
        TraceLog(QStringLiteral("library name = ") + m_clientLibrary);
        SetServiceClientLibrary(m_clientLibrary);
        dtbMain.setLibraryName(m_clientLibrary);

        // A fresh variable list holds every name the statements bind: empty user, group and
        // reminder strings, dates at zero, and today as the list date. SetCurrentUser fills aUser
        // and aGroup later.
        m_values = std::make_unique<TqdValues>();
        for (const char *name : {"aUser", "aGroup", "aCurrentRemind"}) AddStringValue(m_values.get(), QLatin1String(name), QString());
        for (const char *name : {"aCalendarDate", "aCalendarFrom", "aCalendarTo", "aDate1", "aDate2", "aDate3", "aDate4"})
            AddDateTimeValue(m_values.get(), QLatin1String(name), 0);
        AddDateTimeValue(m_values.get(), QStringLiteral("aListDate"), DateValue::today());

        // A damaged settings file raises here and ends start-up in the handlers below, with
        // m_settings still unset.
        LoadLinks();
        LoadSettings();

        TraceLog(QStringLiteral("visual open"));
        // m_visual points into m_settings and stays valid until DataModuleDestroy resets both.
        m_visual = m_settings->ForceChild(QStringLiteral("visual"));

        ApplyCommandLine(arguments);
        {
            // What a killed backup or restore left goes before the database opens.
            QString path = m_settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString();
            // An empty path means the local vr.gdb, as CheckDbPath also assumes.
            RemoveLeftoverWorkFiles(path.isEmpty() ? ProgramFile(QStringLiteral("vr.gdb")) : CompleteDbPath(path));
        }

        TraceLog(QStringLiteral("globals open"));
        LoadGlobalSettings(m_visual);
        TraceLog(QStringLiteral("ok"));

        // A failed login is not an error here. Pending events are handled and start-up goes on
        // without a connection, with Connected() false.
        if (!LoginExecute(*this)) AppServices::ProcessEvents();
        TraceLog(QStringLiteral("TfrmLogin.Execute ok"));

        if (Connected()) {
            TraceLog(QStringLiteral("main connected"));
            // UpgradeAtStart runs under an active read transaction. After an upgrade the
            // connection is reopened and the transaction started again.
            trnRead.startIfNeeded();
            TraceLog(QStringLiteral("before check new scheme"));
            if (UpgradeAtStart()) {
                TraceLog(QStringLiteral("new scheme applied, reopen"));
                dtbMain.close();
                dtbMain.open();
                trnRead.startIfNeeded();
                TraceLog(QStringLiteral("ok"));
            }
            trnRead.startIfNeeded();
            ReadScheme();
            if (Connected()) {
                try {
                    // A failure of the init procedures or of the statistics refresh is shown and
                    // closes the connection, but start-up still goes on to draw the date icon.
                    RunInitProcedures();
                    // Index statistics are refreshed only for administrators.
                    if (IsAdmin()) ::RefreshIndexStatisticsWhenStale(dtbMain);
                } catch (const Exception &e) {
                    TraceLog(QStringLiteral("main data create exception check ") + e.message());
                    AppServices::ShowException(e);
                    CloseConnection();
                }
            }
        }

        TraceLog(QStringLiteral("date ditigs load 0"));
        DrawDateDigits(QDate::currentDate().day());
        TraceLog(QStringLiteral("date ditigs load 1"));
        TraceLog(QStringLiteral("date ditigs load 2"));
        TraceLog(QStringLiteral("dbname = ") + dtbMain.databaseName());
    } catch (const Exception &e) {
        TraceLog(QStringLiteral("main data create exception 01 ") + e.message());
        // EAbort failures were shown where they arose, and all other exceptions are shown here.
        // Every failure closes the connection, and the module stays usable without one.
        if (!dynamic_cast<const EAbort *>(&e)) AppServices::MessageBox(FbUserMessage(e), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    } catch (const std::exception &e) {
        TraceLog(QStringLiteral("main data create exception 01 ") + QString::fromLocal8Bit(e.what()));
        AppServices::MessageBox(FbUserMessage(e), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    } catch (...) {
        AppServices::MessageBox(QStringLiteral("unknown exception"), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    }
}

void TdtmMain::StoreConnectionSettings() {
    TqdNode *conn = m_settings->ForceChild(QStringLiteral("connection"));
    TqdNode *user = conn->ForceChild(QStringLiteral("user"));
    TqdNode *pwd = conn->ForceChild(QStringLiteral("pwd"));
    // The stored value is unprotected first so it can be compared with the connection's password.
    // A value that will not unprotect belongs to another account.
    QString stored = pwd->Content().AsString();
    bool readable = true;
    try {
        stored = UnprotectText(stored);
    } catch (const EProtectedText &) {
        readable = false;   // another user's value: leave it as it is
    }
    // Without a key the old value stays; the rest of the settings are still written.
    auto storeProtected = [pwd](const QString &plain) {
        try {
            pwd->Content().SetString(ProtectText(plain));
        } catch (const EProtectedText &e) {
            TraceLog(QStringLiteral("password not protected: ") + e.message());
            AppServices::MessageBox(QStringLiteral("Пароль не удалось защитить, в настройках оставлен прежний.\r\r") + e.message(),
                                    QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
        }
    };
    if (!AccountSet) {
        // No connection was tried: keep the stored account, protected.
        if (readable && !IsProtectedText(pwd->Content().AsString())) storeProtected(stored);
        return;
    }
    QString password = dtbMain.password();
    // An unreadable value gave way to the default for this run only: it stays
    // for the account that can read it.
    if (!readable && password == DefaultAdminPassword(*this)) return;
    // The account that opened the connection, perhaps typed at the account prompt, becomes the
    // stored one.
    user->Content().SetString(dtbMain.userName());
    // The installation's default password is not copied into the settings.
    if (readable && stored.isEmpty() && password == DefaultAdminPassword(*this)) password.clear();
    storeProtected(password);
}

void TdtmMain::DataModuleDestroy() {
    // The flag is set first, so the destructor does not run this again even if a step below
    // raises.
    m_destroyed = true;
    if (!m_settings) {
        // The settings never loaded (a damaged file): leave the file as it is.
        SaveLinks();
        return;
    }
    StoreConnectionSettings();
    // m_visual is null when start-up ended before it was set, and the node is then forced.
    SaveGlobalSettings(m_visual ? m_visual : m_settings->ForceChild(QStringLiteral("visual")));
    // XmlSaveFile may raise. The steps after it are then skipped, and the caller sees the error.
    XmlSaveFile(m_settings.get(), ProgramFile(QStringLiteral("settings.xml")));
    m_settings.reset();
    m_visual = nullptr;
    // A new empty variable list replaces the old one, so m_values is never null.
    m_values = std::make_unique<TqdValues>();
    m_scheme.reset();
    SaveLinks();
    m_links.clear();
    // The session's temporary folder is removed last.
    RemoveTempFolder();
}

// ---- current user ---------------------------------------------------------

void TdtmMain::SetCurrentUser(const IqdVarList &row) {
    // The row must carry fObject, fGroup, fName and fRights, as both login queries select. The id
    // and group also become the aUser and aGroup variables that statements bind.
    CurrentUserID = row.GetValue(QStringLiteral("fObject")).toString();
    CurrentUserGroup = row.GetValue(QStringLiteral("fGroup")).toString();
    CurrentUserName = row.GetValue(QStringLiteral("fName")).toString();
    CurrentUserRights = row.GetValue(QStringLiteral("fRights")).toString();
    SetValueByPath(m_values.get(), QStringLiteral("aUser"), CurrentUserID);
    SetValueByPath(m_values.get(), QStringLiteral("aGroup"), CurrentUserGroup);
}

bool TdtmMain::IsAdmin() const { return IsAdminRights(CurrentUserRights); }

void TdtmMain::CheckAdmin() {
    if (!IsAdmin()) throw Exception(QStringLiteral("Для выполнения операции необходимы права администратора"));
}

// Only administrators may switch. Only the aUser and aGroup variables change, not the CurrentUser
// fields, so rights stay the administrator's. Registered data sets that are open are reloaded to
// bind the new values.
void TdtmMain::SwitchUser(const QString &name) {
    CheckAdmin();
    qryUser.close();
    qryUser.setSql(QStringLiteral("select * from \"tUser\" where \"fName\" = :aName"));
    qryUser.setParam(QStringLiteral("aName"), name);
    qryUser.execute();
    if (qryUser.eof()) {
        qryUser.close();
        throw Exception(QStringLiteral("Пользователь \"") + name + QStringLiteral("\" не существует\""));
    }
    const QString id = qryUser.value(QStringLiteral("fObject")).toString();
    const QString group = qryUser.value(QStringLiteral("fGroup")).toString();
    qryUser.close();
    SetValueByPath(m_values.get(), QStringLiteral("aUser"), id);
    SetValueByPath(m_values.get(), QStringLiteral("aGroup"), group);
    for (FbDataSet *ds : std::as_const(UserDataSets))
        if (ds) RefreshIfActive(*ds);
}

// ---- identifiers ------------------------------------------------------------

namespace {
// Embedded quotes are doubled, so gen"x becomes "gen""x" and any generator name stays a single
// quoted identifier.
QString quotedName(const QString &name) {
    QString n = name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Works in two steps on the same statement. The generator is advanced by one, then pGen64 turns
// that number into the identifier text in oGlobalUID. The statement's own transaction must be
// running or be able to start itself.
QString newObjectIdOn(FbStatement &q, const QString &generator) {
    q.close();
    q.setSql(QStringLiteral("select gen_id(%1, 1) \"UID\" from rdb$database").arg(quotedName(generator)));
    q.execute();
    const qint64 n = q.value(QStringLiteral("UID")).toInt64();
    q.close();
    q.setSql(QStringLiteral("execute procedure \"pGen64\" :aID"));
    q.setParam(QStringLiteral("aID"), Variant(n));
    q.execute();
    const QString id = q.value(QStringLiteral("oGlobalUID")).toString();
    q.close();
    return id;
}
} // namespace

// Uses qryRead, whose read transaction starts itself.
QString TdtmMain::NewObjectID(const QString &generator) { return newObjectIdOn(qryRead, generator); }

// The transaction is set on each call, because SelectRow may have left qrySelectRow pointing at
// another transaction.
QString TdtmMain::NewObjectIDWork(const QString &generator) {
    qrySelectRow.setAutoStartTransaction(true);
    qrySelectRow.setTransaction(&trnWorkRead);
    return newObjectIdOn(qrySelectRow, generator);
}

QString TdtmMain::NewID() { return NewObjectID(QStringLiteral("gObject")); }

// Only a null field gets a new identifier, so a value already set is kept.
void TdtmMain::AssignNewID(FbDataSet &dataSet, const QString &fieldName, const QString &generator) {
    FbField *f = dataSet.fieldByName(fieldName);
    if (f->isNull()) f->setValue(NewObjectID(generator));
}

// Every reference field of the table's scheme that is null, whether plain, string or hierarchical,
// gets ObjectID::None. The data set's field is "f" plus the scheme field's name, so a scheme field
// Owner is read as fOwner.
void TdtmMain::FillNullRefFields(FbDataSet &dataSet, const QString &tableName) {
    TqdNode *fields = TableMeta(tableName)->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString type = NodeText(field, QStringLiteral("type"));
        if (!IsXKindName(type, xkRefStr) && !IsXKindName(type, xkRef) && !IsXKindName(type, xkRefHier)) continue;
        FbField *f = dataSet.fieldByName(u'f' + NodeText(field, QStringLiteral("name")));
        if (f->isNull()) f->setValue(ObjectID::None);
    }
}

// Unlike FillNullRefFields, it sets ObjectID::None whether or not a value is there. It also skips
// hierarchical references and passes over fields the data set lacks.
void ResetRefFields(FbDataSet &dataSet, TqdNode *table) {
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString type = NodeText(field, QStringLiteral("type"));
        if (!IsXKindName(type, xkRefStr) && !IsXKindName(type, xkRef)) continue;
        if (FbField *f = dataSet.findField(u'f' + NodeText(field, QStringLiteral("name")))) f->setValue(ObjectID::None);
    }
}

// ---- scheme -------------------------------------------------------------------

namespace {
// Every scheme lookup raises the same message as ReadScheme when no scheme has been read.
TqdScheme &requireScheme(TqdScheme *s) {
    if (!s) throw Exception(QStringLiteral("Scheme not found"));
    return *s;
}
} // namespace

TqdNode *TdtmMain::TableMeta(const QString &name) { return requireScheme(m_scheme.get()).TableMeta(name); }

TqdNode *TdtmMain::FindDataset(const QString &name, const QString &suffix) {
    return requireScheme(m_scheme.get()).FindDataset(name, suffix);
}

TqdNode *TdtmMain::DatasetByName(const QString &name) { return requireScheme(m_scheme.get()).DatasetByName(name); }

// The select comes from the query named by selectName, so a dataset can offer several. Insert,
// update, delete and refresh always come from their fixed names.
void TdtmMain::AssignDataSetSQL(FbDataSet &dataSet, TqdNode *dataset, const QString &selectName) {
    TqdNode *queries = dataset->ChildByName(QStringLiteral("queries"));
    TraceLog(QStringLiteral("set data sql asql ") + QString::number(reinterpret_cast<quintptr>(queries)));
    TraceLog(QStringLiteral("set data sql n ") + QString::number(reinterpret_cast<quintptr>(dataset)));
    const QString select = NodeText(queries, selectName);
    TraceLog(QStringLiteral("set data sql select len ") + QString::number(select.size()));
    dataSet.setSelectSql(select);
    dataSet.setInsertSql(NodeText(queries, QStringLiteral("insert")));
    dataSet.setUpdateSql(NodeText(queries, QStringLiteral("update")));
    dataSet.setDeleteSql(NodeText(queries, QStringLiteral("delete")));
    dataSet.setRefreshSql(NodeText(queries, QStringLiteral("refresh")));
    // Rows kept by identifier carry their change counter in the registry: a
    // save or deletion over another user's change is refused, not made.
    const QStringList keys = FbDataSet::paramNamesOf(dataSet.updateSql() + u'\n' + dataSet.deleteSql());
    const bool byObject = keys.contains(QStringLiteral("fObject"), Qt::CaseInsensitive) ||
                          keys.contains(QStringLiteral("OLD_fObject"), Qt::CaseInsensitive);
    dataSet.setVersionCheck(byObject ? QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = :\"OLD_fObject\"") : QString(),
                            QStringLiteral("fAge"));
    // Such a row is read again by its identifier even where the scheme has
    // no refresh statement for it.
    if (byObject && dataSet.keyFields().isEmpty()) dataSet.setKeyFields(QStringLiteral("fObject"));
}

void TdtmMain::LoadDataSetSQL(FbDataSet &dataSet, const QString &name, const QString &select) {
    TraceLog(QStringLiteral("set sql ") + dataSet.name() + QStringLiteral(" as ") + name);
    AssignDataSetSQL(dataSet, DatasetByName(name), select);
    TraceLog(QStringLiteral("set sql ok"));
}

// A plain statement uses only the dataset's select text.
void TdtmMain::LoadQuerySQL(FbStatement &query, const QString &name) {
    query.setSql(DatasetQuery(DatasetByName(name), QStringLiteral("select")));
}

// Each field the scheme lists for the dataset must exist in the data set. Only date-time fields
// take the scheme's format.
void TdtmMain::ApplyDisplayFormats(FbDataSet &dataSet, const QString &name) {
    TqdNode *fields = DatasetByName(name)->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *node = fields->Child(i);
        FbField *f = dataSet.fieldByName(NodeText(node, QStringLiteral("name")));
        if (f->isDateTime()) f->setDisplayFormat(NodeText(node, QStringLiteral("format")));
    }
}

// ---- variables and data sets ---------------------------------------------------

void TdtmMain::BindVariables(FbDataSet &dataSet) {
    // Statements of editing read a name that is no field from the select's
    // parameter of that name, so binding the select's covers them too.
    QStringList names = dataSet.paramNames();
    // Names from the insert statement that the select lacks are added, compared without case, so
    // each name is bound once.
    for (const QString &n : FbDataSet::paramNamesOf(dataSet.insertSql()))
        if (!names.contains(n, Qt::CaseInsensitive)) names << n;
    for (const QString &name : std::as_const(names)) {
        // A name the data set cannot take is skipped. A name with no program variable keeps its
        // current value.
        if (!dataSet.hasParam(name)) continue;
        TqdValue *v = FindValue(m_values.get(), name);
        if (v) dataSet.setParam(name, v->GetValue());
    }
}

namespace {
// Controls stay still while the data set reloads, and wake however it ends.
auto controlsOff(FbDataSet &ds) {
    // The returned guard re-enables controls at scope end, also when the reload raises, so every
    // disable is paired with an enable.
    ds.disableControls();
    return qScopeGuard([&ds] { ds.enableControls(); });
}
} // namespace

// An open data set with a refresh statement refreshes in place. Without a refresh statement, or
// when it is closed, it is closed and opened so the newly bound variables reach the select.
void TdtmMain::ReloadDataSet(FbDataSet &dataSet) {
    const auto off = controlsOff(dataSet);
    BindVariables(dataSet);
    if (!dataSet.refreshSql().trimmed().isEmpty() && dataSet.isActive()) {
        dataSet.fullRefresh();
    } else {
        dataSet.close();
        dataSet.open();
    }
}

void TdtmMain::RefreshIfActive(FbDataSet &dataSet) {
    if (dataSet.isActive()) ReloadDataSet(dataSet);
}

// Refreshes without binding variables again, so the select keeps its current parameter values.
void TdtmMain::RefreshDataSet(FbDataSet &dataSet) {
    const auto off = controlsOff(dataSet);
    dataSet.fullRefresh();
}

// The current row is found by UID, or else by fObject, and the cursor moves back to that key after
// the refresh. An empty data set, a null key or no key field leaves the cursor where the refresh
// put it.
void TdtmMain::RefreshKeepPosition(FbDataSet &dataSet) {
    FbField *key = dataSet.findField(QStringLiteral("UID"));
    if (!key) key = dataSet.findField(QStringLiteral("fObject"));
    const QString keyName = key ? key->fieldName() : QString();
    const Variant value = key && !dataSet.isEmpty() ? key->value() : Variant();
    const auto off = controlsOff(dataSet);
    dataSet.fullRefresh();
    if (!keyName.isEmpty() && !value.isNullOrEmpty()) dataSet.locate(keyName, value);
}

// Any failure, including having no connection, falls back to the local clock, so callers always
// get a time.
double TdtmMain::ServerTime() {
    try {
        IqdVarListPtr row;
        SelectRow(trnWorkRead, QStringLiteral("select current_timestamp \"aNow\" from rdb$database"), nullptr, row);
        if (row && row->Count() > 0) return row->ValueAt(0).toDateValue();
    } catch (...) {
    }
    return DateValue::now();
}

// ---- helpers ---------------------------------------------------------------------

void SelectRow(FbTransaction &transaction, const QString &sql, const IqdVarList *params, IqdVarListPtr &out,
               const QString &message) {
    // All calls share the module's qrySelectRow, so each call reads its row completely before
    // returning. The guard closes the statement on every exit.
    if (!dtmMain) throw Exception(QStringLiteral("The main data module is not created"));
    FbStatement &q = dtmMain->qrySelectRow;
    q.close();
    const auto closer = qScopeGuard([&q] { q.close(); });
    // The database is taken from the transaction, so one statement serves any database.
    q.setDatabase(transaction.defaultDatabase());
    q.setTransaction(&transaction);
    q.setAutoStartTransaction(true);
    q.setSql(sql);
    // Only parameters the statement declares are bound. Other names in the list are ignored.
    if (params)
        for (int i = 0; i < params->Count(); ++i)
            if (q.hasParam(params->Names(i))) q.setParam(params->Names(i), params->ValueAt(i));
    q.execute();
    // No row resets out. When a message is given, that case raises instead.
    if (q.eof()) {
        out.reset();
        if (!message.isEmpty()) throw Exception(message);
        return;
    }
    QVector<Variant> namesAndValues;
    for (int i = 0; i < q.fieldCount(); ++i) {
        namesAndValues << Variant(q.column(i).name);
        // Blob columns are read as text so the row outlives the statement, and nulls stay null.
        namesAndValues << (q.column(i).isBlob() && !q.isNull(i) ? Variant(q.value(i).toString()) : q.value(i));
    }
    // The list pairs each column name with its value, in column order.
    out = MakeVarList(namesAndValues);
}

// All callers share qryExecCommand. Execution is wrapped in the transaction's commitOrRollback,
// and the guard closes the statement however that ends.
void ExecCommand(FbTransaction &transaction, const QString &sql, const IqdVarList *params) {
    if (!dtmMain) throw Exception(QStringLiteral("The main data module is not created"));
    FbStatement &q = dtmMain->qryExecCommand;
    q.close();
    q.setDatabase(transaction.defaultDatabase());
    q.setTransaction(&transaction);
    q.setSql(sql);
    if (params)
        for (int i = 0; i < params->Count(); ++i)
            if (q.hasParam(params->Names(i))) q.setParam(params->Names(i), params->ValueAt(i));
    const auto closeQuery = qScopeGuard([&q] { q.close(); });
    transaction.commitOrRollback([&q] {
        q.execute();
        q.close();
    });
}

// Examples: "C:\db\vr.gdb" has ':' second and is local, and "/srv/vr.gdb" is local too.
// "srv1:/db/vr.gdb" gives "srv1", and "vr.gdb" has no colon and is local. In "ab:x" the colon sits
// at 2, so ask decides.
QString ServerNameOfName(const QString &name, const std::function<QString()> &ask) {
    // A path starting with "/" is local, whatever colons it holds, as for the
    // path splitter of the connection.
    if (name.size() < 3 || name.at(1) == u':' || name.startsWith(u'/')) return QString();
    const int colon = name.indexOf(u':');
    if (colon >= 3) return name.left(colon);
    // A path with no host part opens the embedded engine here: it is local.
    if (colon < 0) return QString();
    return ask ? ask() : QString();
}

// The database's site name is asked for only when the text alone cannot decide.
QString ServerNameOf(FbDatabase &database) {
    return ServerNameOfName(database.databaseName(), [&database] { return database.siteName(); });
}

// Values come in field order. VarArrayToDataSet writes them back by position, so both data sets
// need the same field order.
QVector<Variant> DataSetToVarArray(FbDataSet &dataSet) {
    QVector<Variant> values;
    values.reserve(dataSet.fieldCount());
    for (int i = 0; i < dataSet.fieldCount(); ++i) values << dataSet.field(i)->value();
    return values;
}

// Only the shorter of the two counts is copied, so extra values or extra fields are ignored.
void VarArrayToDataSet(FbDataSet &dataSet, const QVector<Variant> &values) {
    for (int i = 0; i < dataSet.fieldCount() && i < values.size(); ++i) dataSet.field(i)->setValue(values.at(i));
}

namespace {
void runLauncher(const QString &switchText) {
    const QString program = ProgramFile(QStringLiteral("vr"));
    // The launcher may write settings.xml: it lets this program end (and
    // write the file) first.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VR_CALLER_PID"), QString::number(QCoreApplication::applicationPid()));
    const QFileInfo info(program);
    // A missing or non-executable launcher raises before the connection is touched.
    if (!info.isFile() || !info.isExecutable())
        throw Exception(QStringLiteral("Не удалось запустить программу \"%1\"").arg(program));
    // The launcher may replace the database file: this program lets go of it
    // first, and the child starts with nothing of it open.
    const bool wasConnected = dtmMain && dtmMain->dtbMain.isConnected();
    if (dtmMain) dtmMain->CloseConnection();
    if (!StartDetachedProgram(program, {switchText}, ProgramFolder(), env)) {
        // If the start fails, a connection that was open is reopened, with any error ignored,
        // before the failure is raised.
        if (wasConnected) {
            try {
                dtmMain->dtbMain.open();
            } catch (...) {
            }
        }
        throw Exception(QStringLiteral("Не удалось запустить программу \"%1\"").arg(program));
    }
    // Terminated is set and the event loop is asked to quit. The program ends once control returns
    // to that loop.
    if (dtmMain) dtmMain->Terminated = true;
    QCoreApplication::quit();
}
} // namespace

void RunLauncherConnect() { runLauncher(QStringLiteral("--show-connect=on")); }
void RunLauncherRestore() { runLauncher(QStringLiteral("--restore-db=on")); }

// ---- rights, record details, deletion, temporary folder ---------------------------

bool TdtmMain::CanViewAll() const { return ::CanViewAll(CurrentUserRights); }

// Whether the current user is an administrator is passed to the ACL check.
bool TdtmMain::AclAllows(TqdNode *node, const QString &operation) const { return ::AclAllows(node, operation, IsAdmin()); }

// Every field passes, so the layout covers all fields of a table.
bool TdtmMain::LayoutFieldFilter(TqdNode *) const { return true; }

// The filter captures this module and must not outlive it.
TqdFieldFilter TdtmMain::FieldFilter() const {
    return [this](TqdNode *field) { return LayoutFieldFilter(field); };
}

// Reads a record's multi-choice entries of one class, each with its dictionary text. The inner
// join leaves out entries whose fVal has no dictionary row.
QString MCDataReadSql() {
    return QStringLiteral("select d.\"fObject\", d.\"fRef\", d.\"fClass\", d.\"fVal\", m.\"fContent\" from \"tMCData\" d"
                          " join \"tMCDict\" m on (m.\"fObject\" = d.\"fVal\")"
                          " where (d.\"fRef\" = :\"aRef\") and (d.\"fClass\" = :\"aClass\")");
}

// Results are cached per data set and table name. The layout is built once with the default font's
// metrics, and later calls return the stored list.
const TqdFieldNameList &TdtmMain::LayoutRowsFor(FbDataSet &dataSet, const QString &tableName) {
    const QPair<const FbDataSet *, QString> key(&dataSet, tableName);
    auto it = m_layoutRows.find(key);
    if (it != m_layoutRows.end()) return *it;
    TqdLayout layout(TableMeta(tableName), FieldFilter(), LayoutUnit, QFontMetrics(QFont()));
    TqdFieldNameList list;
    GetLayoutFieldNames(list, layout);
    // A data set that goes away takes its entries with it (its address may be reused).
    if (!m_layoutRowsFollowed.contains(&dataSet)) {
        m_layoutRowsFollowed.insert(&dataSet);
        // Only one destroyed connection is made per data set, however many tables it is asked for.
        // The loop advances with the iterator that erase returns, so it stays valid while entries
        // are removed.
        connect(&dataSet, &QObject::destroyed, this, [this, gone = static_cast<const FbDataSet *>(&dataSet)] {
            m_layoutRowsFollowed.remove(gone);
            for (auto i = m_layoutRows.begin(); i != m_layoutRows.end();) i = i.key().first == gone ? m_layoutRows.erase(i) : std::next(i);
        });
    }
    // The returned reference points into the hash and stays valid only until the next insert or
    // erase there.
    return *m_layoutRows.insert(key, list);
}

// For each zone, a two-character alias "fX" is kept only when the zone's select-old query has the
// parameter "nX" with the same letter, compared without case. Other such aliases are cleared to
// empty, not removed, so positions stay. A zone without a dataset has no parameters, so all its
// such aliases clear.
void TdtmMain::PruneZoneAliases() {
    for (int k = 0; k < ZoneCount; ++k) {
        TqdNode *dataset = FindDataset(ZoneTableName(k));
        const QStringList params = FbSql::paramNames(dataset ? DatasetQuery(dataset, QStringLiteral("select-old")) : QString());
        for (QString &alias : ZoneAliases[k]) {
            if (alias.size() != 2 || alias.at(0) != u'f') continue;
            const QString switchName = u'n' + alias.mid(1);
            if (!params.contains(switchName, Qt::CaseInsensitive)) alias.clear();
        }
    }
}

// Only layout fields marked detail whose caption is non-empty and does not start with '*' become
// lines. A field with nothing to show is skipped, so every line holds a value.
QList<TdtmMain::DetailLine> TdtmMain::RecordDetailLines(FbDataSet &dataSet, TqdNode *table) {
    QList<DetailLine> lines;
    if (!dataSet.isActive() || dataSet.isEmpty()) return lines;
    const TqdFieldNameList &rows = LayoutRowsFor(dataSet, NodeText(table, QStringLiteral("name")));
    for (const auto &row : rows) {
        TqdNode *field = row.second;
        const QString caption = NodeText(field, QStringLiteral("caption"));
        if (!SchemeFlagUnlessZero(field, QStringLiteral("detail")) || caption.isEmpty() || caption.startsWith(u'*')) continue;
        const QString name = NodeText(field, QStringLiteral("name"));
        const std::uint8_t kind = XTypeKind(NodeText(field, QStringLiteral("type")));
        QString text;
        if (kind == xkMultiCase) {
            FbField *id = dataSet.findField(QStringLiteral("fObject"));
            if (!id || id->isNull()) continue;
            // Multi-choice values are read per field with the record's fObject and the field's
            // class, then joined by ", ".
            m_qryMCDetail.close();
            m_qryMCDetail.setSql(MCDataReadSql());
            m_qryMCDetail.setParam(QStringLiteral("aRef"), id->value());
            m_qryMCDetail.setParam(QStringLiteral("aClass"), FieldMCClass(field));
            m_qryMCDetail.execute();
            QStringList texts;
            for (; !m_qryMCDetail.eof(); m_qryMCDetail.next()) texts << m_qryMCDetail.value(QStringLiteral("fContent")).toString();
            m_qryMCDetail.close();
            if (texts.isEmpty()) continue;
            text = texts.join(QStringLiteral(", "));
        } else if (kind == xkRefStr || kind == xkRefHier || (kind == xkRef && dataSet.findField(u'f' + name + QStringLiteral("Name")))) {
            // A reference reads as its record's name where the list brings one, never as the key.
            FbField *shown = dataSet.findField(u'f' + name + QStringLiteral("Name"));
            FbField *key = dataSet.findField(u'f' + name);
            if (!shown || shown->isNull()) continue;
            // A reference to ObjectID::None counts as empty even when a name is shown.
            if (key && key->asString().trimmed() == ObjectID::None) continue;
            text = shown->asString();
        } else {
            FbField *f = dataSet.findField(u'f' + name);
            if (!f || f->isNull()) continue;
            if (f->isDateTime()) {
                const double days = f->value().toDateValue();
                // Day values of 1 or less count as no date.
                if (days <= 1) continue;
                text = DateValue::toDate(days).toString(QStringLiteral("dd.MM.yyyy"));
            } else if (kind == xkTimeS) {
                // Seconds become hh:mm within one day: 45000 gives 12:30, and 90000 wraps to
                // 01:00.
                const qint64 secs = qRound64(f->asFloat());
                text = QStringLiteral("%1:%2").arg((secs / 3600) % 24, 2, 10, QLatin1Char('0')).arg((secs % 3600) / 60, 2, 10, QLatin1Char('0'));
            } else if (kind == xkBoolean) {
                // Only 1 reads as yes, and every other value as no.
                text = f->asInteger() == 1 ? QStringLiteral("да") : QStringLiteral("нет");
            } else {
                text = f->asString();
                if (text.isEmpty()) continue;
            }
        }
        const QString behaviour = NodeText(field, QStringLiteral("bhvr"));
        // Values of fields whose behaviour is email or link are flagged.
        lines.append({CapitalizeFirst(caption), text, behaviour == QLatin1String("email") || behaviour == QLatin1String("link")});
    }
    return lines;
}

// Gives one "Caption: value" line per detail, each ending in CRLF. The text is empty when the data
// set is closed or empty.
QString TdtmMain::RecordDetailText(FbDataSet &dataSet, TqdNode *table) {
    QString text;
    for (const DetailLine &l : RecordDetailLines(dataSet, table)) text += l.Caption + QStringLiteral(": ") + l.Value + QStringLiteral("\r\n");
    return text;
}

// Only a 12-character identifier is accepted, and only after the user confirms; false in either
// case means nothing was deleted. pObjectDelete runs in the work write transaction inside
// commitOrRollback, and an error raises out of this method.
bool TdtmMain::DeleteObject(const QString &id) {
    if (id.size() != 12) return false;
    if (!AppServices::Confirm(QStringLiteral("Удалить?"), QCoreApplication::applicationName())) return false;
    FbStatement &q = qryWrite;
    q.close();
    q.setDatabase(&dtbMain);
    q.setTransaction(&trnWorkWrite);
    const auto closer = qScopeGuard([&q] { q.close(); });
    trnWorkWrite.commitOrRollback([&] {
        q.setSql(QStringLiteral("execute procedure \"pObjectDelete\" (:\"aID\", 0)"));
        q.setParam(QStringLiteral("aID"), id);
        q.execute();
        q.close();
    });
    return true;
}

// The folder is made once per session, named WKM0000 to WKM9999 under the system temporary path;
// for example, /tmp/WKM0003 is used when 0000 to 0002 exist. Mode 0700 gives access to its owner
// only.
QString TdtmMain::GetTempFolder() {
    if (!m_tempFolder.isEmpty()) return m_tempFolder;
    QString base = QDir::tempPath();
    if (base.isEmpty()) throw EFileError(QStringLiteral("The system has no temporary folder"));
    if (!base.endsWith(u'/')) base += u'/';
    for (int n = 0; n <= 9999; ++n) {
        const QString path = base + QStringLiteral("WKM%1").arg(n, 4, 10, QLatin1Char('0'));
        // One mkdir claims the name: it fails on anything already there, a link included.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            m_tempFolder = path + u'/';
            return m_tempFolder;
        }
        // Any error other than an existing name stops the search at once.
        if (errno != EEXIST)
            throw EFileError(QStringLiteral("Не удалось создать папку \"%1\". %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // All 10000 names are taken.
    throw EFileError(QStringLiteral("no room for temp dir"));
}

// Makes numbered subfolders 0000, 0001 and so on under the session folder. The counter restarts at
// zero on each DataModuleCreate.
QString TdtmMain::NewTempFolder() {
    const QString path = GetTempFolder() + QStringLiteral("%1").arg(m_tempCounter, 4, 10, QLatin1Char('0')) + u'/';
    ++m_tempCounter;
    if (!QDir().mkpath(path)) throw EFileError(QStringLiteral("Не удалось создать папку \"%1\"").arg(path));
    return path;
}

namespace {
// nftw calls this for each entry, and returning 0 lets the walk go on.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
    ::remove(path);   // what cannot be removed stays; the rest still goes
    return 0;
}
} // namespace

void TdtmMain::RemoveTempFolder() {
    if (m_tempFolder.isEmpty()) return;
    // Depth first, never following a link: a link inside is removed, not its target.
    const QByteArray path = QFile::encodeName(m_tempFolder.chopped(1));
    ::nftw(path.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    // The path is cleared even when some entries remained, so the next GetTempFolder claims a new
    // name.
    m_tempFolder.clear();
}

// Only fields of the time kind get the hours-and-minutes format.
void TdtmMain::SetTimeFormats(FbDataSet &dataSet) {
    for (int i = 0; i < dataSet.fieldCount(); ++i)
        if (dataSet.field(i)->kind() == FbColumn::Kind::Time) dataSet.field(i)->setDisplayFormat(QStringLiteral("hh:nn"));
}

// ---- document program ---------------------------------------------------------

bool TdtmMain::DocProgramInstalled() {
    // The answer is decided on the first call and cached: -1 means not yet known, 1 yes and 0 no.
    // Later calls return the cached answer.
    if (m_docProgramInstalled < 0) {
        // Its own folder in the program folder, the marker file, or the
        // executable the settings name (in place of the uninstall keys).
        const QString configured = GetNodeText(Settings(), QStringLiteral("hx/executable"));
        const bool yes = QFileInfo(ProgramFile(QStringLiteral("hx6/hx.exe"))).isFile() || QFileInfo::exists(ProgramFile(QStringLiteral("hx6.txt")))
                         || (!configured.isEmpty() && QFileInfo(configured).isFile());
        m_docProgramInstalled = yes ? 1 : 0;
    }
    return m_docProgramInstalled == 1;
}
