/*
 * Follows one README section end to end: it reads the numbered steps, runs each indented block
 * with bash on the step's machine (hub, one or two), and drives vrmain's real windows for the menu
 * steps that the step's text names. ReadSection turns the Markdown into Step records.
 * sectionWorksAsWritten builds the three machines, then for each step calls RunBlock on every
 * block and then WindowSteps, which opens a session through OpenSession. Shared state ties the
 * steps together: m_port goes into every command, m_printed keeps what add-station printed for
 * later options steps, m_fields carries the sync fields forward, and m_gbk hands the backup to the
 * restore command. Only one vrmain session exists at a time, tracked by m_open, and the globals
 * dtmMain and dtmWork point at it. After the steps, both stations run again to check that contacts
 * travel each way.
 */
#include "Cp1251.h"
#include "RealStation.h"
#include "TemplateFixture.h"
#include "UdtmMainBackup.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmMainSync.h"
#include "UfrmOptions.h"
#include "UfrmStation.h"
#include "New_Lookup.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <csignal>

// README.md's "A second station kept in step through the hub", followed as
// written: its indented commands run by bash, its window steps taken through
// the real windows, on three "machines" of folders of their own (each with
// its own program folder, linked from the build's), to a run each way.
//
// Substituted in the commands: "build/bin/" by the machine's program folder,
// "/srv/vorsil" and "/home/vorsil" by the machine's data folder,
// "192.168.1.10" by 127.0.0.1 and "7475" by a free port.
class TestSyncReadme : public QObject {
    Q_OBJECT

    struct Machine {
        // bin is the machine's program folder, a hard-linked copy of the build's; data is the
        // working directory of every command run on that machine.
        QString bin, data;
    };
    struct Step {
        QString text;          // the step's words, the indented lines left out
        QStringList blocks;    // its indented blocks, as written
    };

    // Created beside the build's program folder because cp -al below makes hard links, and hard
    // links only work within one filesystem.
    QTemporaryDir m_root{QDir(RealDb::BinFolder()).filePath(QStringLiteral("../readme-XXXXXX"))};
    // Only its "key" file path is used, given to VR_KEY_FILE in initTestCase.
    QTemporaryDir m_keyDir;
    QHash<QString, Machine> m_machines;
    // Filled by RunBlock from output that follows a "station NAME" line, and read by options steps
    // under the name quoted after "printed for".
    QHash<QString, QHash<QString, QString>> m_printed;   // station -> "secret"/"fingerprint"
    // Set by the backup step, then exported as VR_RESTORE_FILE to any later --restore-db command.
    QString m_gbk;
    // Found once in sectionWorksAsWritten; Substituted puts it wherever a command or field says
    // 7475.
    int m_port = 0;
    // Lives across all steps until cleanupTestCase stops it.
    QProcess m_hub;
    // Collected by the message box hook from initTestCase; Synchronise clears it before each run.
    QStringList m_messages;

    // The window session of one station: vrmain's data modules and main window.
    std::unique_ptr<TdtmMain> m_dm;
    // Owned by hand: created in OpenSession and deleted in CloseSession.
    TfrmMain *m_window = nullptr;
    // Empty while no session is open.
    QString m_open;   // the machine whose session is open
    // Host and port are kept after substitution and dest as written, so they outlive the options
    // step that set them.
    struct SyncFields {
        QString host, port, dest;
    } m_fields;

    // Returns an empty list when README.md under VR_SOURCE_DIR cannot be opened, which the test
    // reports as a section with no steps.
    static QList<Step> ReadSection() {
        QFile f(QDir(qEnvironmentVariable("VR_SOURCE_DIR")).filePath(QStringLiteral("README.md")));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
        QList<Step> steps;
        bool in = false, blank = false, inBlock = false;
        for (const QString &line : lines) {
            // Every second-level heading switches the state: reading is on only at this exact
            // heading, and the heading line itself is never a step.
            if (line.startsWith(QStringLiteral("## "))) {
                in = line == QStringLiteral("## A second station kept in step through the hub");
                continue;
            }
            if (!in) continue;
            // Compiled once; it matches numbered items such as "1. " or "12. " at the start of a
            // line.
            static const QRegularExpression item(QStringLiteral("^\\d+\\. "));
            // An indented line has at least seven leading spaces and is not blank.
            const bool indented = line.startsWith(QStringLiteral("       ")) && !line.trimmed().isEmpty();
            // Example: "1. On the hub", a blank line, then "       cmd" and "       more" give one
            // step with one block, "cmd\nmore".
            if (item.match(line).hasMatch()) steps.append({line, {}});
            else if (steps.isEmpty()) continue;
            else if (indented && (blank || inBlock)) {
                // An indented block: the list's own indentation dropped.
                const QString code = line.mid(line.startsWith(QStringLiteral("        ")) ? 8 : 7);
                // Lines that follow directly join the open block, separated by a newline.
                if (inBlock) steps.last().blocks.last() += u'\n' + code;
                else steps.last().blocks.append(code);
                inBlock = true;
            } else if (!line.trimmed().isEmpty()) {
                // An unindented text line ends the list, so nothing more is read unless the same
                // heading appears again.
                if (!line.startsWith(u' ')) {
                    in = false;   // the list has ended
                    continue;
                }
                // Wrapped text is joined with single spaces, so the phrase checks in MachineOf and
                // WindowSteps still match when the README breaks a phrase across lines.
                steps.last().text += u' ' + line.trimmed();
                inBlock = false;
            } else {
                inBlock = false;
            }
            // Tells the next indented line whether a blank line came just before it, which is what
            // starts a new block.
            blank = line.trimmed().isEmpty();
        }
        return steps;
    }

    // Returns empty when the step names no machine; the caller then keeps the previous step's
    // machine.
    static QString MachineOf(const QString &text) {
        if (text.contains(QStringLiteral("On the hub"))) return QStringLiteral("hub");
        if (text.contains(QStringLiteral("On the first station"))) return QStringLiteral("one");
        if (text.contains(QStringLiteral("On the second station"))) return QStringLiteral("two");
        return QString();
    }

    // Plain text replacements in a fixed order. Example: on the hub with port 40123,
    // "build/bin/vrsyncserver --listen 7475" becomes "<root>/hub/bin/vrsyncserver --listen 40123".
    QString Substituted(const QString &code, const QString &machine) const {
        const Machine &m = m_machines[machine];
        QString c = code;
        c.replace(QStringLiteral("build/bin/"), m.bin + u'/');
        c.replace(QStringLiteral("/srv/vorsil"), m.data);
        c.replace(QStringLiteral("/home/vorsil"), m.data);
        c.replace(QStringLiteral("192.168.1.10"), QStringLiteral("127.0.0.1"));
        c.replace(QStringLiteral("7475"), QString::number(m_port));
        return c;
    }

    // One indented block of a machine; empty on success.
    QString RunBlock(const QString &machine, const QString &block) {
        // A block that opens with an XML declaration holds file contents, not commands.
        const QString code = Substituted(block, machine);
        if (code.startsWith(QStringLiteral("<?xml"))) {
            // The station's settings.xml, as the step shows it.
            QFile f(QDir(m_machines[machine].bin).filePath(QStringLiteral("settings.xml")));
            f.remove();   // a file of its own, not the build's
            if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write settings.xml");
            // Written through Cp1251::encode rather than as UTF-8, with a newline at the end.
            f.write(Cp1251::encode(code + u'\n'));
            return QString();
        }
        // Only a block that both names vrsyncserver and has --listen is treated as the hub; it is
        // not waited on like the other blocks.
        if (code.contains(QStringLiteral("vrsyncserver")) && code.contains(QStringLiteral("--listen"))) {
            // The hub keeps running: started, and taken at its word "listening".
            m_hub.setWorkingDirectory(m_machines[machine].data);
            // With exec, bash replaces itself with the server, so terminate and kill in
            // cleanupTestCase reach the server itself.
            m_hub.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec ") + code});
            if (!m_hub.waitForStarted(10000)) return QStringLiteral("the hub did not start");
            // Waits for one complete line on stdout, up to 30 s per read; on a timeout the hub's
            // stderr goes into the error text.
            while (!m_hub.canReadLine())
                if (!m_hub.waitForReadyRead(30000)) return QStringLiteral("the hub said nothing: ") + QString::fromUtf8(m_hub.readAllStandardError());
            const QByteArray line = m_hub.readLine().trimmed();
            // Success only when the first line is exactly "listening " plus the port, for example
            // "listening 40123".
            return line == "listening " + QByteArray::number(m_port) ? QString() : QStringLiteral("the hub: ") + QString::fromUtf8(line);
        }
        // Other blocks run under bash -e, so the first failing command fails the whole block;
        // after 180 s the process is killed.
        QProcess p;
        p.setWorkingDirectory(m_machines[machine].data);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The launcher's file dialog answered with the backup of step 7.
        if (code.contains(QStringLiteral("--restore-db"))) env.insert(QStringLiteral("VR_RESTORE_FILE"), m_gbk);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"), {QStringLiteral("-e"), QStringLiteral("-c"), code});
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            return QStringLiteral("did not finish: ") + code;
        }
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // A crash or a non-zero exit fails the block, and the error text carries the command, the
        // exit code, stdout and stderr.
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QStringLiteral("%1\nfailed (%2): %3%4").arg(code).arg(p.exitCode()).arg(out, QString::fromUtf8(p.readAllStandardError()));
        // The launcher starts vrmain after a restore, as for the user; the test
        // takes the station's windows itself, so that one is stopped (SIGTERM,
        // its clean end) before the database is used.
        if (code.contains(QStringLiteral("--restore-db"))) StopStartedProgram(QDir(m_machines[machine].bin).filePath(QStringLiteral("vrmain")));
        // --add-station: "station", "secret" and "fingerprint" lines.
        QString station;
        // Example: stdout "station hub", "secret S", "fingerprint F" gives m_printed["hub"] =
        // {secret: S, fingerprint: F}. Lines before any station line, lines without a space, and
        // lines that start with a space are skipped.
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype sp = line.indexOf(u' ');
            if (sp <= 0) continue;
            if (line.left(sp) == u"station") station = line.mid(sp + 1).trimmed();
            else if (!station.isEmpty()) m_printed[station].insert(line.left(sp), line.mid(sp + 1).trimmed());
        }
        return QString();
    }

    // The process (started by this test's commands) running that program file.
    static void StopStartedProgram(const QString &exe) {
        // Linux only, through /proc. For up to 20 rounds 100 ms apart it looks for a process whose
        // exe link matches. It sends SIGTERM to the first match, waits up to 10 s for it to go,
        // sends SIGKILL if it is still there, and returns. If nothing matches, it returns quietly.
        const QString wanted = QFileInfo(exe).canonicalFilePath();
        for (int tries = 0; tries < 20; ++tries) {
            for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
                // Non-numeric /proc entries give toInt 0 and are skipped.
                if (pid.toInt() <= 0 || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != wanted) continue;
                ::kill(pid.toInt(), SIGTERM);
                for (int i = 0; i < 100 && QFileInfo::exists(QStringLiteral("/proc/") + pid); ++i) QTest::qWait(100);
                if (QFileInfo::exists(QStringLiteral("/proc/") + pid)) ::kill(pid.toInt(), SIGKILL);
                return;
            }
            QTest::qWait(100);
        }
    }

    // vrmain started on the machine's program folder.
    QString OpenSession(const QString &machine) {
        // A different open session is closed first, because dtmMain and dtmWork are globals that
        // hold only one session at a time.
        if (m_open == machine) return QString();
        CloseSession();
        // Without one the program would ask for its database.
        if (!QFileInfo::exists(QDir(m_machines[machine].bin).filePath(QStringLiteral("settings.xml"))))
            return QStringLiteral("vrmain on %1 has no build/bin/settings.xml").arg(machine);
        // Set before the data module is created, so the module works from that machine's folder
        // and its settings.xml.
        SetProgramFolderForTests(m_machines[machine].bin);
        m_dm = std::make_unique<TdtmMain>();
        // The global must point at the new module before anything reads it; Scalar and AddContact
        // go through it.
        dtmMain = m_dm.get();
        m_dm->DataModuleCreate({});
        // On a failed login m_dm stays set and m_open stays empty; the next CloseSession tears it
        // down.
        if (!m_dm->Connected()) return QStringLiteral("vrmain did not log in on ") + machine;
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        m_window = new TfrmMain;
        m_window->FormCreate();
        m_window->timTime.stop();
        InstallSyncCommands(m_window);
        InstallOptionsCommand(m_window);
        m_window->show();
        // Fails when the window is not exposed within QTest's default wait.
        if (!QTest::qWaitForWindowExposed(m_window)) return QStringLiteral("no main window");
        m_open = machine;
        return QString();
    }
    // Tears down in the reverse of OpenSession's order. Each part is checked or set to null, so
    // OpenSession and cleanupTestCase can call it when nothing is open.
    void CloseSession() {
        if (m_window) {
            m_window->FormDestroy();
            delete m_window;
            m_window = nullptr;
        }
        delete dtmWork;
        dtmWork = nullptr;
        if (m_dm) {
            m_dm->CloseConnection();
            m_dm->DataModuleDestroy();   // settings.xml written at exit
        }
        m_dm.reset();
        dtmMain = nullptr;
        m_open.clear();
    }

    // The body is queued before the action that opens the dialog and runs from an event loop pass
    // while the dialog is modal. Until the active modal widget is a Dialog, it queues itself
    // again, with no limit on retries.
    template <class Dialog, class Body>
    static void onDialog(Body body) {
        QTimer::singleShot(0, [body] {
            auto *d = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            if (!d) {
                onDialog<Dialog>(body);
                return;
            }
            body(d);
        });
    }

    // Example: the text "\"Name\" \"Station A\"" with after "Name" gives "Station A"; it gives
    // empty when there is no match.
    static QString Quoted(const QString &text, const QString &after) {
        const QRegularExpression re(QRegularExpression::escape(QStringLiteral("\"%1\" \"").arg(after)) + QStringLiteral("([^\"]+)\""));
        return re.match(text).captured(1);
    }
    // The value typed into a field: the last word after its caption.
    static QString Word(const QString &text, const QString &after) {
        // A value stops at whitespace, a comma, a semicolon or a quote, and the last match wins:
        // "\"X\" 1; \"X\" 2" gives "2".
        const QRegularExpression re(QRegularExpression::escape(QStringLiteral("\"%1\" ").arg(after)) + QStringLiteral("([^\\s,;\"]+)"));
        QString last;
        for (auto it = re.globalMatch(text); it.hasNext();) last = it.next().captured(1);
        return last;
    }

    // Reads in its own read-only, read-committed transaction on dtmMain, so a session must be
    // open. It returns the first row's text, or empty when there are no rows.
    static QString Scalar(const QString &sql) {
        FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed")});
        const QStringList r = TextRows(dtmMain->dtbMain, t, sql);
        return r.isEmpty() ? QString() : r.first();
    }
    // The contact goes into the current user's group (trimmed), then pObjectChanged is run for its
    // id with 'Contact'.
    static void AddContact(const QString &id, const QString &name) {
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', '%3')")
                                               .arg(id, dtmMain->CurrentUserGroup.trimmed(), name));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
    }

    // The window steps a step names, on the machine's vrmain; empty on success.
    QString WindowSteps(const QString &machine, const QString &text) {
        const bool start = text.contains(QStringLiteral("Start `build/bin/vrmain`"));
        const bool station = text.contains(QStringLiteral("\"Сервис\" → \"База данных\""));
        const bool options = text.contains(QStringLiteral("\"Настройка\" → \"Синхронизация\""));
        const bool run = text.contains(QStringLiteral("\"Файл\" → \"Синхронизация\""));
        const bool backup = text.contains(QStringLiteral("\"Файл\" → \"Архивация данных\""));
        if (!(start || station || options || run || backup)) return QString();
        if (const QString opened = OpenSession(machine); !opened.isEmpty()) return opened;
        // After the first start, tDatabase must hold a positive GID.
        if (start && Scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")).toLongLong() <= 0) return QStringLiteral("no GID after the first start");
        if (station) {
            const QString name = Quoted(text, QStringLiteral("Название базы данных"));
            const QString partner = text.contains(QStringLiteral("\"Вставить\" the partner"))
                                        ? QRegularExpression(QStringLiteral("\"Вставить\" the partner \"([^\"]+)\"")).match(text).captured(1)
                                        : QString();
            const bool renew = text.contains(QStringLiteral("\"Новый\""));
            // Read before the dialog so that a renew can be checked for a GID change.
            const qint64 gidBefore = Scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")).toLongLong();
            // Inside the dialog the order is: name set, "New" clicked, partner inserted through
            // its own queued name dialog, then OK.
            onDialog<TfrmStation>([=](TfrmStation *d) {
                // Typed: the test's key clicks take Latin letters only.
                if (!name.isEmpty()) d->edtName->setText(name);
                if (renew) QTest::mouseClick(d->btnNew, Qt::LeftButton);
                if (!partner.isEmpty()) {
                    onDialog<TfrmStationName>([=](TfrmStationName *n) {
                        QTest::keyClicks(n->edtName, partner);
                        n->btnOK->click();
                    });
                    d->actInsert->trigger();
                }
                d->btnOK->click();
            });
            m_window->TBItem13->trigger();
            // Checked in the database after the dialog closes; the partner count must be the text
            // "1".
            if (!name.isEmpty() && Scalar(QStringLiteral("select \"fName\" from \"tDatabase\"")) != name) return QStringLiteral("the name was not kept");
            if (renew && Scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")).toLongLong() == gidBefore) return QStringLiteral("no new GID");
            if (!partner.isEmpty() && Scalar(QStringLiteral("select count(*) from \"tStation\" where \"fName\" = '%1'").arg(partner)) != u"1")
                return QStringLiteral("no partner ") + partner;
        }
        if (options) {
            // "as in step 6": the same fields, where the step names none.
            if (const QString host = Word(text, QStringLiteral("Адрес")); !host.isEmpty()) m_fields.host = Substituted(host, machine);
            if (const QString port = Word(text, QStringLiteral("Порт")); !port.isEmpty()) m_fields.port = Substituted(port, machine);
            if (const QString dest = Word(text, QStringLiteral("Имя базы данных")); !dest.isEmpty()) m_fields.dest = dest;
            // Takes the station from 'printed for "X"' or 'printed them for "X"', and fails before
            // opening the dialog when nothing was printed for it.
            const QString own = QRegularExpression(QStringLiteral("printed (?:them )?for \"([^\"]+)\"")).match(text).captured(1);
            if (!m_printed.contains(own)) return QStringLiteral("nothing printed for \"%1\"").arg(own);
            const QHash<QString, QString> printed = m_printed.value(own);
            QString listed;
            bool ran = false;
            // Captures locals by reference; ran shows whether the dialog called the hook, which is
            // cleared right after the trigger.
            TfrmOptions::ModalHook = [&](TfrmOptions &d) {
                ran = true;
                d.pgcOptions->setCurrentWidget(d.shtSync);
                d.edtHost->clear();
                QTest::keyClicks(d.edtHost, m_fields.host);
                d.edtPort->clear();
                QTest::keyClicks(d.edtPort, m_fields.port);
                // Chosen in the list, which shows the station's partners.
                const QAbstractItemModel *list = d.lcbDest->ListSource();
                for (int r = 0; list && r < list->rowCount(); ++r)
                    if (list->data(list->index(r, 0)).toString().trimmed() == m_fields.dest) listed = m_fields.dest;
                d.lcbDest->SetKeyValue(Variant(m_fields.dest));
                d.edtFingerprint->clear();
                QTest::keyClicks(d.edtFingerprint, printed.value(QStringLiteral("fingerprint")));
                QTest::keyClicks(d.edtSecret, printed.value(QStringLiteral("secret")));
                d.btnOK->click();
            };
            m_window->TBItem11->trigger();
            TfrmOptions::ModalHook = nullptr;
            if (!ran) return QStringLiteral("no options dialog");
            if (listed != m_fields.dest) return QStringLiteral("\"Имя базы данных\" does not list \"%1\"").arg(m_fields.dest);
        }
        if (run) {
            // What this station brings: a contact of its own.
            AddContact(machine == u"one" ? QStringLiteral("R1000000C001") : QStringLiteral("R2000000C001"),
                       machine == u"one" ? QStringLiteral("С первой станции") : QStringLiteral("Со второй станции"));
            // Any message box counts as a failure, and the hub's row in tStation must then have a
            // positive fAt.
            if (const QString ran = Synchronise(); !ran.isEmpty()) return ran;
            if (Scalar(QStringLiteral("select \"fAt\" from \"tStation\" where \"fName\" = 'hub'")).toLongLong() <= 0)
                return QStringLiteral("the run took nothing from the hub");
        }
        if (backup) {
            // The save dialog is answered with a file in the machine's data folder through
            // saveFileName, cleared after the trigger; a missing or empty file fails the step.
            m_gbk = QDir(m_machines[machine].data).filePath(QStringLiteral("one.gbk"));
            BackupHooks().saveFileName = [this](const QString &, const QString &, const QString &, const QString &) { return m_gbk; };
            m_window->TBItem2->trigger();
            BackupHooks().saveFileName = nullptr;
            if (!QFileInfo(m_gbk).size()) return QStringLiteral("no backup");
            CloseSession();   // carried to the second station
        }
        return QString();
    }

    // Empty means the run showed no message box at all.
    QString Synchronise() {
        m_messages.clear();
        m_window->TBItem5->trigger();
        return m_messages.join(u'\n');
    }

private slots:
    void initTestCase() {
        // Set before any process starts, so every child process inherits it through
        // systemEnvironment, and so does the hub.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        // Message boxes go to m_messages instead of a window.
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
    }
    void cleanupTestCase() {
        CloseSession();
        // The hub is asked to stop with terminate and killed if it is still running after 10 s.
        if (m_hub.state() != QProcess::NotRunning) {
            m_hub.terminate();
            if (!m_hub.waitForFinished(10000)) m_hub.kill();
            m_hub.waitForFinished();
        }
    }

    void sectionWorksAsWritten() {
        QVERIFY2(m_root.isValid(), qPrintable(m_root.errorString()));
        const QList<Step> steps = ReadSection();
        QVERIFY2(!steps.isEmpty(), "the section has no numbered steps");
        {
            // The listener closes when the scope ends, leaving the port free for the hub to bind
            // later.
            QTcpServer probe;   // a free port for "7475"
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            m_port = probe.serverPort();
        }
        // Each machine gets <root>/NAME/bin and <root>/NAME/vorsil, for example <root>/one/bin;
        // settings.xml is removed so none exists until a step writes one.
        for (const QString &name : {QStringLiteral("hub"), QStringLiteral("one"), QStringLiteral("two")}) {
            const QString folder = m_root.filePath(name);
            Machine m{folder + QStringLiteral("/bin"), folder + QStringLiteral("/vorsil")};
            QVERIFY(QDir().mkpath(m.data));
            // A program folder of the machine's own: the build's files linked, settings.xml its own.
            QProcess cp;
            cp.start(QStringLiteral("cp"), {QStringLiteral("-al"), RealDb::BinFolder(), m.bin});
            QVERIFY(cp.waitForFinished(60000) && cp.exitCode() == 0);
            QFile::remove(QDir(m.bin).filePath(QStringLiteral("settings.xml")));
            m_machines.insert(name, m);
        }
        QString machine;
        for (const Step &step : steps) {
            if (const QString m = MachineOf(step.text); !m.isEmpty()) machine = m;
            // The first step must name a machine, since none is carried over yet.
            QVERIFY2(!machine.isEmpty(), qPrintable(step.text));
            // The window of a station goes when the step moves to another machine.
            if (m_open != machine && !m_open.isEmpty()) CloseSession();
            // All of a step's blocks run before its window steps.
            for (const QString &block : step.blocks) {
                const QString ran = RunBlock(machine, block);
                QVERIFY2(ran.isEmpty(), qPrintable(step.text.left(60) + u'\n' + ran));
            }
            const QString done = WindowSteps(machine, step.text);
            QVERIFY2(done.isEmpty(), qPrintable(step.text.left(60) + u'\n' + done));
        }
        // Both ways: the first station gets the second's contact at its next
        // run, and a change made there reaches the second.
        QCOMPARE(m_open, QStringLiteral("two"));
        CloseSession();
        QCOMPARE(OpenSession(QStringLiteral("one")), QString());
        QCOMPARE(Synchronise(), QString());
        QCOMPARE(Scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'R2000000C001'")), QStringLiteral("Со второй станции"));
        AddContact(QStringLiteral("R1000000C002"), QStringLiteral("Ещё с первой"));
        QCOMPARE(Synchronise(), QString());
        CloseSession();
        QCOMPARE(OpenSession(QStringLiteral("two")), QString());
        QCOMPARE(Synchronise(), QString());
        QCOMPARE(Scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'R1000000C002'")), QStringLiteral("Ещё с первой"));
        QCOMPARE(Scalar(QStringLiteral("select count(*) from \"tUser\"")), QStringLiteral("1"));
    }
};

// QTEST_MAIN builds the application and runs the private slots in order; the moc include is needed
// because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSyncReadme)
#include "tst_sync_readme.moc"
