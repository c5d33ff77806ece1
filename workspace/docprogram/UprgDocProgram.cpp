/*
 * Handles the two document programs. For version 6, it finds the executable through the
 * "hx/executable" setting, asking for a folder when needed, and starts it and waits under the wait
 * window. It reads the document reference of a ".hx7" attachment from the tAttach row. For version
 * 7, it asks the single running instance over its request channel to show that document; when none
 * runs, it starts one from the "hx7exe" setting and polls the channel. DocProgramHooks holds the
 * folder choice, the detached start and the pause so they can be replaced.
 */
#include "UprgDocProgram.h"

#include "ChildProcess.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "FbStatement.h"
#include "UdtmMain.h"
#include "UfrmWait.h"
#include "UqdDocChannels.h"
#include "UprgUtils.h"
#include "UqdXmlPath.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

namespace {

// Settings live under the "hx" node of the main settings tree.
QString Setting(const char *name) { return GetNodeText(dtmMain->Settings(), QStringLiteral("hx/") + QLatin1String(name)); }
// ForceChild creates the "hx" node and the named node when they are missing.
void SetSetting(const char *name, const QString &value) {
    dtmMain->Settings()->ForceChild(QStringLiteral("hx"))->ForceChild(QLatin1String(name))->Content().SetString(value);
}

void Warn(const QString &text) { AppServices::MessageBox(text, QStringLiteral("Ворсиль"), AppServices::Icon::Warning); }

const QString NoProgram7 = QStringLiteral("Для открытия документа необходимо запустить \"Ксилон 7\"");

} // namespace

// The hooks are a function-local static, built on the first call. A member a caller replaces stays
// replaced for all later calls.
TDocProgramHooks &DocProgramHooks() {
    static TDocProgramHooks hooks{
        [](QWidget *parent) { return QFileDialog::getExistingDirectory(parent); },
        [](const QString &exe) { return StartDetachedProgram(exe, {}, QFileInfo(exe).absolutePath()); },
        [](int ms) { QThread::msleep(ms); }};
    return hooks;
}

int DocProgramVersionOk(const QString &path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return 0;
    const quint64 version = GetFileVersion(path);
    // Bits 16 to 31 of the file version are compared. A value of 27 or more there counts as usable
    // (2), and 26 or less as too old (1).
    return ((version >> 16) & 0xFFFF) < 27 ? 1 : 2;
}

bool LocateDocProgram(QString &path) {
    path = Setting("executable");
    if (path.isEmpty()) {
        // With no setting, the default path under the program folder is stored before anyone
        // checks it.
        path = ProgramFile(QStringLiteral("hx6/hx.exe"));
        SetSetting("executable", path);
    }
    // Only a usable file is taken without asking; a missing or too old one leads to the folder
    // choice.
    if (DocProgramVersionOk(path) == 2) return true;
    const QString folder = DocProgramHooks().chooseFolder(QApplication::activeWindow());
    // A cancelled folder choice returns false without a warning.
    if (folder.isEmpty()) return false;
    // On failure, path is left holding the rejected candidate in the chosen folder.
    path = QDir(folder).filePath(QStringLiteral("hx.exe"));
    switch (DocProgramVersionOk(path)) {
    case 0:
        Warn(QStringLiteral("Программа не найдена"));
        return false;
    case 1:
        Warn(QStringLiteral("Версия программы ниже необходимой"));
        return false;
    default:
        // Only a usable choice replaces the stored setting.
        SetSetting("executable", path);
        return true;
    }
}

bool IsStartableExecutable(const QString &path) {
    const QFileInfo fi(path);
    // The empty path is tested first; then the path must be absolute and name an existing
    // executable regular file.
    return !path.isEmpty() && fi.isAbsolute() && fi.isFile() && fi.isExecutable();
}

bool RunDocProgramAndWait(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // All three standard streams go to the null device, so nothing from the child is collected in
    // this process.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    KeepFilesFromChild(process);
    process.start();
    // waitForStarted uses Qt's default timeout of 30 seconds.
    const bool started = process.waitForStarted();
    // The wait window opens even when the start failed; the callback then returns at once and the
    // window closes straight away.
    TfrmWait::Execute([&process, started](void *) {
        if (!started) return;
        while (!process.waitForFinished(1000) && process.state() != QProcess::NotRunning) QApplication::processEvents();
    }, nullptr);
    // The result says only whether the program started, not how it ended.
    return started;
}

bool GetDocumentRef(const QString &attachId, QString &docId, QString &docType) {
    // The row is read on the work read transaction, which the statement starts itself when needed.
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select a.\"fName\", a.\"fContent\", a.\"fExt0\", a.\"fExt1\", a.\"fExt2\", a.\"fExt3\" from \"tAttach\" a where a.\"fObject\" = :\"aObject\""));
    q.setParam(QStringLiteral("aObject"), Variant(attachId));
    q.execute();
    // The guard closes the statement on every return and on any throw after execute.
    auto close = qScopeGuard([&q] { q.close(); });
    if (q.eof()) return false;
    const QString name = q.value(QStringLiteral("fName")).toString();
    // An attachment whose name lacks the ".hx7" ending gives false, not an error.
    if (name.isEmpty() || !name.endsWith(QLatin1String(".hx7"), Qt::CaseInsensitive)) return false;
    // The extension columns come first. A null or empty column gives an empty string; anything
    // else is trimmed.
    docId = q.value(QStringLiteral("fExt0")).isNullOrEmpty() ? QString() : q.value(QStringLiteral("fExt0")).toString().trimmed();
    docType = q.value(QStringLiteral("fExt1")).isNullOrEmpty() ? QString() : q.value(QStringLiteral("fExt1")).toString().trimmed();
    // The content is parsed only when the identifier is not 12 characters or the type is empty. It
    // is decoded as CP1251 and split into non-empty lines, and each "key = value" line is read
    // with keys compared case-insensitively. An Object or Type line replaces the column value even
    // when that value was already good, and a later line wins over an earlier one.
    if (docId.size() != 12 || docType.isEmpty()) {
        const int content = q.requireField(QStringLiteral("fContent"));
        const QString text = q.isNull(content) ? QString() : Cp1251::decode(q.blobBytes(content));
        for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)) {
            const int eq = line.indexOf(u'=');
            if (eq < 0) continue;
            const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
            if (key.compare(QLatin1String("Object"), Qt::CaseInsensitive) == 0) docId = value;
            else if (key.compare(QLatin1String("Type"), Qt::CaseInsensitive) == 0) docType = value;
        }
    }
    // Reaching here with an identifier not 12 characters long, or with an empty type, is an error
    // rather than false.
    if (docId.size() != 12 || docType.isEmpty()) throw Exception(QStringLiteral("Отстутсвуют сведения о документе"));
    return true;
}

TqdIpcRecord ShowDocRequest(const QString &docId, const QString &docType) {
    TqdIpcRecord r;   // zeros, version 3
    r.Bytes[TqdIpcRecord::ofsFlag] = 0;
    r.SetCommand(QStringLiteral("show-doc"));
    // The type is cut to 31 characters and the identifier to 12 before they go into the record.
    r.SetDocType(docType.left(31));
    r.SetDocId(docId.left(12));
    r.SetExePath(QString());
    return r;
}

void ShowDocumentByIpc(const QString &docId, const QString &docType) {
    bool overridden = false;
    // The guard restores the cursor on every way out, but only when this call set it.
    auto restore = qScopeGuard([&overridden] {
        if (overridden) QGuiApplication::restoreOverrideCursor();
    });
    const QString channel = DocIpcChannelName();
    bool startTried = false;
    // There are at most 25 looks at the channel with 300 ms between them, so about 7.5 seconds
    // before the final warning.
    for (int round = 0; round < 25; ++round) {
        const QList<int> instances = IpcListInstances(channel);
        // With exactly one instance, the request is sent and answered, and the function always
        // returns in this branch.
        if (instances.size() == 1) {
            TqdIpcRecord r = ShowDocRequest(docId, docType);
            IpcSendRequest(channel, instances.first(), r);
            // A failed status ends the call without a message.
            if (r.Status() == IpcStatusFail) return;
            const QString exe = r.ExePath();
            if (exe.isEmpty()) return;
            // An executable named in the reply is remembered for a later start only when it passes
            // the start check; otherwise it is only logged.
            if (IsStartableExecutable(exe)) SetSetting("hx7exe", exe);
            else TraceLog(QStringLiteral("hx7 reply names no startable program: ") + exe);
            return;
        }
        // With more than one instance, nothing is sent, because there is no way to tell which one
        // should show the document.
        if (instances.size() > 1) {
            Warn(QStringLiteral("Запущено несколько программ \"Ксилон 7\""));
            return;
        }
        // Only the first round without an instance tries to start the program. Later rounds only
        // wait for it to appear on the channel.
        if (!startTried) {
            startTried = true;
            const QString exe = Setting("hx7exe");
            // The path came from another program: only a real executable is started.
            if (exe.isEmpty() || QFileInfo(exe).suffix().compare(QLatin1String("exe"), Qt::CaseInsensitive) != 0
                || !IsStartableExecutable(exe)) {
                if (!exe.isEmpty()) TraceLog(QStringLiteral("hx7exe is no startable program: ") + exe);
                Warn(NoProgram7);
                return;
            }
            if (!DocProgramHooks().startDetached(exe)) {
                Warn(NoProgram7);
                return;
            }
            // The wait cursor is set once, after a successful start, and stays until the function
            // returns.
            if (!overridden) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                overridden = true;
            }
        }
        // The pause goes through the hooks so that it can be replaced.
        DocProgramHooks().sleep(300);
    }
    Warn(NoProgram7);
}
