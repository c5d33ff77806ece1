#include "UdtmMain.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "Exceptions.h"
#include "ProtectedText.h"
#include "UqdDDL.h"
#include "UqdXmlParser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cstdlib>

TdtmMain *dtmMain = nullptr;

namespace {
QString &programFolderOverride() {
    static QString folder;
    return folder;
}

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
    p.fillRect(0, 0, 12, 2, QColor(192, 0, 0));
    p.setPen(QColor(64, 64, 64));
    p.drawRect(0, 0, 11, 11);
    return img;
}

void copyGlyph(QImage &target, const QImage &digits, int digit, int x, int y) {
    QPainter p(&target);
    p.drawImage(QPoint(x, y), digits, QRect(3 * digit, 0, 3, 7));
}

QString systemDateTimeText(const QDateTime &dt) {
    const QLocale loc = QLocale::system();
    return loc.toString(dt.date(), QLocale::ShortFormat) + u' ' + loc.toString(dt.time(), QLocale::LongFormat);
}

void setText(TqdNode *root, const QString &path, const QString &value) {
    TqdNode *n = root;
    for (const QString &step : path.split(u'/')) n = n->ForceChild(step);
    n->Content().SetString(value);
}

TqdNode *pathNode(TqdNode *root, const QString &path) {
    TqdNode *n = root;
    for (const QString &step : path.split(u'/')) n = n->ChildByName(step);
    return n;
}

TqdNode *forcePath(TqdNode *root, const QString &path) {
    TqdNode *n = root;
    for (const QString &step : path.split(u'/')) n = n->ForceChild(step);
    return n;
}
} // namespace

QString ProgramFolder() {
    if (!programFolderOverride().isEmpty()) return programFolderOverride();
    QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

void SetProgramFolderForTests(const QString &folder) {
    programFolderOverride() = folder.endsWith(u'/') || folder.isEmpty() ? folder : folder + u'/';
    traceState() = TraceState::Unknown;
}

QString ProgramFile(const QString &name) { return ProgramFolder() + name; }

void AppendLogLine(const QString &text) {
    QFile f(ProgramFile(QStringLiteral("log.txt")));
    if (!f.open(QIODevice::ReadWrite | QIODevice::Append)) return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz "));
    f.write(Cp1251::encode(stamp + text) + "\r\n");
}

void TraceLog(const QString &text) {
    TraceState &s = traceState();
    if (s == TraceState::Unknown)
        s = QFileInfo::exists(ProgramFile(QStringLiteral("enlog.bin"))) ? TraceState::On : TraceState::Off;
    if (s == TraceState::On) AppendLogLine(text);
}

TGlobalSettings &GlobalSettings() {
    static TGlobalSettings g;
    return g;
}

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
    g.ReplyPort = reply->ChildByName(QStringLiteral("port"))->Content().AsInteger(defaults.ReplyPort);
    g.ReplyDest = reply->ChildByName(QStringLiteral("dest"))->Content().AsString(defaults.ReplyDest);
    g.ReplySyncAll = reply->ChildByName(QStringLiteral("sall"))->Content().AsBoolean(defaults.ReplySyncAll);
}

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

TdtmMain::TdtmMain(QObject *parent) : QObject(parent) {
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
    if (dtmMain == this) dtmMain = nullptr;
}

void TdtmMain::LoadStockImages() {
    StockImageMap.resize(iml32x32.size());
    for (int i = 0; i < iml32x32.size(); ++i) {
        const int side = 32;
        QImage bmp(side, side, QImage::Format_RGB32);
        bmp.fill(Qt::red);
        QPainter p(&bmp);
        p.drawImage(QPoint(0, 0), iml32x32[i]);
        p.end();
        imlShell32.append(bmp);
        StockImageMap[i] = static_cast<int>(imlShell32.size()) - 1;
    }
}

void TdtmMain::DrawDateDigits(int dayOfMonth) {
    const QImage digits = digitsBitmap();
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

void TdtmMain::SaveLinks() {
    QByteArray bytes;
    for (const QString &line : std::as_const(m_links)) bytes += Cp1251::encode(line) + "\r\n";
    QSaveFile f(ProgramFile(QStringLiteral("links.txt")));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(f.fileName(), f.errorString()));
}

void TdtmMain::LoadSettings() {
    TraceLog(QStringLiteral("settings load"));
    const QString file = ProgramFile(QStringLiteral("settings.xml"));
    if (QFileInfo::exists(file)) {
        TraceLog(QStringLiteral("setting load existing"));
        m_settings = XmlLoadFile(file);
    } else {
        TraceLog(QStringLiteral("setting create new"));
        m_settings = std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
    }
    TraceLog(QStringLiteral("ok"));
}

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

void TdtmMain::CloseConnection() { m_connected = false; }

void TdtmMain::DataModuleCreate(const QStringList &arguments) {
    try {
        std::srand(static_cast<unsigned>(QDateTime::currentMSecsSinceEpoch()));
        LoadStockImages();
        TraceLog(QStringLiteral("program startup at ") + systemDateTimeText(QDateTime::currentDateTime()));
        TraceLog(QStringLiteral("log version 3"));

        m_clientLibrary = QStringLiteral("libfbclient.so.2");
        if (QFileInfo::exists(ProgramFile(QStringLiteral("libfbclient.so"))))
            m_clientLibrary = ProgramFile(QStringLiteral("libfbclient.so"));
        TraceLog(QStringLiteral("library name = ") + m_clientLibrary);

        LoadLinks();
        LoadSettings();

        TraceLog(QStringLiteral("visual open"));
        m_visual = m_settings->ForceChild(QStringLiteral("visual"));

        ApplyCommandLine(arguments);

        TraceLog(QStringLiteral("globals open"));
        LoadGlobalSettings(m_visual);
        TraceLog(QStringLiteral("ok"));

        // The account the connection opens with; the login sets it for real.
        TqdNode *conn = m_settings->ChildByName(QStringLiteral("connection"));
        ConnectionUser = conn->ChildByName(QStringLiteral("user"))->Content().AsString();
        ConnectionPassword = UnprotectText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString());

        AppServices::ProcessEvents();
        TraceLog(QStringLiteral("TfrmLogin.Execute ok"));

        TraceLog(QStringLiteral("date ditigs load 0"));
        DrawDateDigits(QDate::currentDate().day());
        TraceLog(QStringLiteral("date ditigs load 1"));
        TraceLog(QStringLiteral("date ditigs load 2"));
        TraceLog(QStringLiteral("dbname = ") + m_databaseName);
    } catch (const Exception &e) {
        TraceLog(QStringLiteral("main data create exception 01 ") + e.message());
        if (!dynamic_cast<const EAbort *>(&e)) AppServices::MessageBox(e.message(), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    } catch (const std::exception &e) {
        TraceLog(QStringLiteral("main data create exception 01 ") + QString::fromLocal8Bit(e.what()));
        AppServices::MessageBox(QString::fromLocal8Bit(e.what()), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    } catch (...) {
        AppServices::MessageBox(QStringLiteral("unknown exception"), QStringLiteral("Exception"), AppServices::Icon::Error);
        CloseConnection();
    }
}

void TdtmMain::DataModuleDestroy() {
    m_destroyed = true;
    if (!m_settings) {
        // The settings never loaded (a damaged file): leave the file as it is.
        SaveLinks();
        return;
    }
    // An account that was never set (no login happened) keeps the stored one,
    // re-protected, rather than wiping it.
    TqdNode *conn = m_settings->ForceChild(QStringLiteral("connection"));
    if (!ConnectionUser.isEmpty() || !ConnectionPassword.isEmpty()) {
        conn->ForceChild(QStringLiteral("user"))->Content().SetString(ConnectionUser);
        conn->ForceChild(QStringLiteral("pwd"))->Content().SetString(ProtectText(ConnectionPassword));
    } else {
        conn->ForceChild(QStringLiteral("user"));
        conn->ForceChild(QStringLiteral("pwd"));
    }
    SaveGlobalSettings(m_visual ? m_visual : m_settings->ForceChild(QStringLiteral("visual")));
    XmlSaveFile(m_settings.get(), ProgramFile(QStringLiteral("settings.xml")));
    m_settings.reset();
    m_visual = nullptr;
    m_scheme.reset();
    SaveLinks();
    m_links.clear();
}
