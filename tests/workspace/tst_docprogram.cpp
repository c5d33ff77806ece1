/*
 * Checks how the contacts program works with its external document program. It covers version
 * checks on marked executables, finding the program through the "hx" settings and a
 * folder-choosing hook, and new and opened documents made through the event attachment editor,
 * with the program's arguments read back from a log. It also covers sending a "show-doc" record
 * over the IPC channel to running instances. initTestCase exports the environment that every
 * started program inherits, starts the database fixture, copies the built program into the program
 * folder and creates the one event whose attachments later tests read. Modal hooks and
 * DocProgramHooks stand in for dialogs and process starts, and cleanup resets them and kills live
 * processes after each test. Tests share that event and the settings, so each test sets the
 * "executable" or "hx7exe" value it relies on.
 */
#include "Cp1251.h"
#include "UfrmAttachDlg.h"
#include "UfrmSelectDocType.h"
#include "UprgDocProgram.h"
#include "UqdDocChannels.h"
#include "UqdFIB.h"
#include "UqdXmlPath.h"
#include "WidgetShots.h"
#include "WorkFixture.h"

#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <csignal>

// The event editor over Event, as the contacts page opens it.
class TfrmDocEvent : public TfrmAttachDlg {
    Q_OBJECT
public:
    using TfrmAttachDlg::TfrmAttachDlg;
    // The attach dialog asks its subclass for its table, and runEditor opens this subclass through
    // Execute so the editor works on events.
    QString TableName() const override { return QStringLiteral("Event"); }
};

// The document program link against the built stand-in: its version, its
// folder, new and opened version-6 documents, "show-doc" to version 7.
class TestDocProgram : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;   // the system's temporary folder, with a blank in its name
    // The database fixture; its messages list gathers what would be shown to the user, and init
    // clears it so each test sees only its own.
    WorkFixture f;
    QString m_standIn;     // the built stand-in
    QString m_installed;   // its copy in the program folder
    // Key of the single event made in initTestCase; attachments(), content() and runEditor all
    // select by it.
    QString m_event;
    // Event dataset opened once in initTestCase; runEditor moves it to m_event before each editor
    // run.
    std::unique_ptr<TqdFIBDataSet> m_events;
    // Processes from startLive; cleanup kills, waits for and deletes each one after every test.
    QList<QProcess *> m_live;
    // PIDs of detached starts, which no QProcess owns, so they are ended with SIGKILL by PID in
    // unusableKnownProgramIsNotStarted and cleanupTestCase.
    QList<qint64> m_detached;

    QString tmpPath(const QString &name) const { return m_tmp.filePath(name); }

    // Settings live under the "hx" node of the main settings tree; setSetting uses ForceChild,
    // which creates both nodes on first use.
    static QString setting(const char *name) { return GetNodeText(dtmMain->Settings(), QStringLiteral("hx/") + QLatin1String(name)); }
    static void setSetting(const char *name, const QString &v) {
        dtmMain->Settings()->ForceChild(QStringLiteral("hx"))->ForceChild(QLatin1String(name))->Content().SetString(v);
    }

    // Writes a small file that DocProgramVersionOk reads as carrying the given version: a fixed
    // header, the marker, then "VERSION " and the version ending in a zero byte, and some trailing
    // bytes. It then adds owner execute permission.
    static void writeMarked(const QString &path, const QByteArray &version) {
        // The key is put together here so that this file holds no marker of its own.
        writeTestFile(path, QByteArray("MZ\0\0", 4) + QByteArray("VRSL-FILE") + "VERSION " + version + '\0' + "tail");
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }

    // Opens the event editor modally for m_event and returns what Execute reports. The hook runs
    // act inside the modal loop, and the guard then clicks OK or Cancel if the dialog is still
    // shown, so the loop ends even when a QVERIFY in act returns early.
    bool runEditor(const std::function<void(TfrmAttachDlg &)> &act, bool ok) {
        TfrmDataDlg::ModalHook = [act, ok](TfrmDataDlg &d) {
            auto &a = static_cast<TfrmAttachDlg &>(d);
            auto shut = qScopeGuard([&a, ok] {
                if (a.isVisible()) (ok ? a.btnOK : a.btnCancel)->click();
            });
            act(a);
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Execute edits the dataset's current record, so it must stand on m_event first; qFatal is
        // used because a QVERIFY cannot return from a bool function.
        if (!m_events->locate(QStringLiteral("fObject"), Variant(m_event))) qFatal("no event");
        const bool saved = TfrmDataDlg::Execute<TfrmDocEvent>(m_events.get(), false);
        // Closed dialogs are deleted through posted DeferredDelete events; flushing them here
        // makes their destruction finish before the caller inspects files or the database.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return saved;
    }

    // Lists the event's attachments in fObject order as "name|document name", with an empty
    // document name for NULL or empty values, so tests can compare snapshots taken before and
    // after.
    QStringList attachments() {
        QStringList out;
        FbStatement q(&f.dm->dtbMain, &f.dm->trnWorkRead);
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select \"fName\", \"fDocName\" from \"tAttach\" where \"fRef\" = :r order by \"fObject\""));
        q.setParam(QStringLiteral("r"), Variant(m_event));
        q.execute();
        for (; !q.eof(); q.next()) out << q.value(0).toString() + u'|' + (q.value(1).isNullOrEmpty() ? QString() : q.value(1).toString());
        return out;
    }

    QByteArray content(const QString &name) {
        FbStatement q(&f.dm->dtbMain, &f.dm->trnWorkRead);
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select \"fContent\" from \"tAttach\" where \"fRef\" = :r and \"fName\" = :n"));
        q.setParam(QStringLiteral("r"), Variant(m_event));
        q.setParam(QStringLiteral("n"), Variant(name));
        q.execute();
        return q.eof() ? QByteArray("<none>") : q.blobBytes(0);
    }

    // Arguments the stand-in was started with, one run a list.
    QList<QStringList> loggedRuns() const {
        QList<QStringList> runs;
        // Runs are separated by a blank line and each argument sits on its own line, e.g.
        // "a\nb\n\nc" becomes [[a, b], [c]]; SkipEmptyParts drops empty pieces around the
        // separators.
        for (const QString &run : QString::fromUtf8(readTestFile(tmpPath(QStringLiteral("args.log")))).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
            runs << run.split(u'\n');
        return runs;
    }

    // A version-7 stand-in running on its channel, its requests logged to log.
    QProcess *startLive(const QString &log) {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each live instance gets its own request log, so severalRunningProgramsAreNotAsked can
        // check every instance separately.
        env.insert(QStringLiteral("HX_REQUEST_LOG"), log);
        p->setProcessEnvironment(env);
        p->start(m_standIn, {});
        m_live << p;
        return p;
    }
    // Polls the channel's instance list up to 200 times, 50 ms apart (about ten seconds), until
    // exactly n are listed. Because it tests equality, it also waits for instances to go away when
    // n is 0.
    static bool waitInstances(int n) {
        for (int i = 0; i < 200; ++i) {
            if (IpcListInstances(DocIpcChannelName()).size() == n) return true;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        // TMPDIR is pointed into a folder whose name holds a blank; newDocumentBecomesAnAttachment
        // checks that the editor's temporary folder lies inside it.
        QVERIFY(QDir().mkpath(tmpPath(QStringLiteral("temp dir"))));
        qputenv("TMPDIR", tmpPath(QStringLiteral("temp dir")).toLocal8Bit());
        // The scope value carries this process's PID, so each test run sets a different one.
        qputenv("VR_IPC_SCOPE", QByteArray(".tdp") + QByteArray::number(QCoreApplication::applicationPid()));
        qputenv("HX7_HOME", tmpPath(QStringLiteral("hx7")).toLocal8Bit());
        qputenv("HX_LIFETIME_MS", "60000");
        qputenv("HX_UNATTENDED", "1");
        // Every program the tests start inherits this environment; HX_ARGS_LOG names the file that
        // loggedRuns reads back.
        qputenv("HX_ARGS_LOG", tmpPath(QStringLiteral("args.log")).toLocal8Bit());
        // f.start returns an error text, empty on success.
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_standIn = RealDb::BinFolder() + QStringLiteral("/hx6/hx.exe");
        QVERIFY2(QFileInfo(m_standIn).isExecutable(), qPrintable(m_standIn));
        QVERIFY(QDir().mkpath(f.path("hx6")));
        m_installed = f.path("hx6/hx.exe");
        // theStandInIsInstalledAndUsable expects LocateDocProgram to find this copy as
        // ProgramFile("hx6/hx.exe").
        QVERIFY(QFile::copy(m_standIn, m_installed));
        const QString contact = f.addContact(QStringLiteral("Альфа"), f.dm->CurrentUserGroup);
        m_event = f.dm->NewID();
        f.exec(QStringLiteral("execute procedure \"pEventInsert\"(:a, :c, :c, current_timestamp, null, '-3', '-3', '-3', 'счет', 0, '-3', null, 0)"),
               {Variant("a"), Variant(m_event), Variant("c"), Variant(contact)});
        m_events = std::make_unique<TqdFIBDataSet>();
        // The contact is located before BindVariables and open, so the event query is bound while
        // that contact is current.
        f.dm->UseWorkTransactions(*m_events, QStringLiteral("qryDocEvent"));
        f.dm->LoadDataSetSQL(*m_events, QStringLiteral("Event"));
        QVERIFY(f.work->qryContact.locate(QStringLiteral("fObject"), Variant(contact)));
        f.dm->BindVariables(*m_events);
        m_events->open();
        // With the panel expanded, btnHx is visible; newDocumentBecomesAnAttachment verifies this
        // before clicking it.
        TfrmAttachDlg::AttachPanelExpanded = true;
    }
    void cleanupTestCase() {
        for (qint64 pid : std::as_const(m_detached)) ::kill(pid_t(pid), SIGKILL);
        m_events.reset();
        f.stop();
    }
    void init() {
        f.messages.clear();
        // Removing the arguments log means loggedRuns sees only the runs made by the current test.
        QFile::remove(tmpPath(QStringLiteral("args.log")));
        qputenv("HX_ANSWER", "save");
    }
    void cleanup() {
        for (QProcess *p : std::as_const(m_live)) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
        m_live.clear();
        TfrmSelectDocType::ModalHook = nullptr;
        // Choosing a folder goes back to returning an empty path, as a cancelled choice would.
        DocProgramHooks().chooseFolder = [](QWidget *) { return QString(); };
    }

    void versionOfMarkedFiles_data() {
        QTest::addColumn<QByteArray>("marker");   // empty: no file; "-": a file without one
        QTest::addColumn<int>("expected");        // -1: "Absent version info"
        QTest::newRow("missing") << QByteArray() << 0;
        QTest::newRow("6.0.26.9 too old") << QByteArray("6.0.26.9") << 1;
        QTest::newRow("6.0.27.0 usable") << QByteArray("6.0.27.0") << 2;
        QTest::newRow("7.0.5.0 only the third number counts") << QByteArray("7.0.5.0") << 1;
        QTest::newRow("no version") << QByteArray("-") << -1;
    }
    void versionOfMarkedFiles() {
        QFETCH(QByteArray, marker);
        QFETCH(int, expected);
        // Each row writes into its own folder named after its data tag, so rows never see one
        // another's files.
        const QString path = tmpPath(QStringLiteral("v/%1/hx.exe").arg(QString::fromLatin1(QTest::currentDataTag())));
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (marker == "-") writeTestFile(path, QByteArray("no version here"));
        else if (!marker.isEmpty()) writeMarked(path, marker);
        // Only the row without a version may throw; any other row that throws fails on
        // QCOMPARE(expected, -1).
        try {
            QCOMPARE(DocProgramVersionOk(path), expected);
        } catch (const Exception &e) {
            QCOMPARE(expected, -1);
            QCOMPARE(e.message(), QStringLiteral("Absent version info"));
        }
        // An empty path is answered like a missing file, with 0.
        QCOMPARE(DocProgramVersionOk(QString()), 0);
    }

    void theStandInIsInstalledAndUsable() {
        QCOMPARE(DocProgramVersionOk(m_standIn), 2);
        QVERIFY(f.dm->DocProgramInstalled());
        // An empty "executable" setting makes LocateDocProgram search, find the installed copy and
        // write its path back into the setting.
        setSetting("executable", QString());
        QString path;
        QVERIFY(LocateDocProgram(path));
        QCOMPARE(path, ProgramFile(QStringLiteral("hx6/hx.exe")));
        QCOMPARE(setting("executable"), path);
        QVERIFY(f.messages.isEmpty());
    }

    void locateAsksForTheFolder_data() {
        QTest::addColumn<QString>("content");   // "": cancelled, "none", "old", "good"
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << QString() << false << QString();
        QTest::newRow("no program") << "none" << false << "Программа не найдена";
        QTest::newRow("too old") << "old" << false << "Версия программы ниже необходимой";
        QTest::newRow("usable") << "good" << true << QString();
    }
    void locateAsksForTheFolder() {
        QFETCH(QString, content);
        QFETCH(bool, found);
        QFETCH(QString, message);
        // Each row gets a folder such as "choice good"; the "cancelled" row's folder stays empty
        // and is never returned by the hook.
        const QString folder = tmpPath(QStringLiteral("choice ") + content);
        QDir().mkpath(folder);
        if (content == u"old") writeMarked(folder + QStringLiteral("/hx.exe"), "6.0.26.1");
        if (content == u"good") QVERIFY(QFile::copy(m_standIn, folder + QStringLiteral("/hx.exe")) || QFileInfo::exists(folder + QStringLiteral("/hx.exe")));
        // The stored path names a file that does not exist, so LocateDocProgram must ask for a
        // folder exactly once.
        const QString before = tmpPath(QStringLiteral("gone/hx.exe"));
        setSetting("executable", before);
        int asked = 0;
        DocProgramHooks().chooseFolder = [&](QWidget *) {
            ++asked;
            return content.isEmpty() ? QString() : folder;
        };
        QString path;
        QCOMPARE(LocateDocProgram(path), found);
        QCOMPARE(asked, 1);
        QCOMPARE(f.messages, message.isEmpty() ? QStringList() : QStringList{message});
        // A failed search leaves the old setting as it was; a successful one stores the chosen
        // folder's hx.exe.
        QCOMPARE(setting("executable"), found ? folder + QStringLiteral("/hx.exe") : before);
        // Restores the installed copy for the tests that follow.
        setSetting("executable", m_installed);
    }

    void newDocumentBecomesAnAttachment_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("saved") << QByteArray("save");
        QTest::newRow("cancelled") << QByteArray("cancel");
    }
    void newDocumentBecomesAnAttachment() {
        QFETCH(QByteArray, answer);
        qputenv("HX_ANSWER", answer);
        qputenv("HX_TITLE", "Счет № 5 для \"Альфа\"");
        setSetting("executable", m_installed);
        // The kind dialog must list 16 kinds; choosing row 3 makes the program log kind 40 among
        // its arguments and in the stored content.
        TfrmSelectDocType::ModalHook = [](TfrmSelectDocType &d) {
            QCOMPARE(d.lbxType->count(), 16);
            d.lbxType->setCurrentRow(3);   // "Счет"
            SaveWidgetShot(&d, QStringLiteral("doc_select_type"));
            d.btnOK->click();
        };
        const QStringList before = attachments();
        QString folder;
        runEditor([&](TfrmAttachDlg &d) {
            QVERIFY(d.btnHx->isVisible());
            SaveWidgetShot(&d, QStringLiteral("doc_attach_panel"));
            QTest::mouseClick(d.btnHx, Qt::LeftButton);
            // TempFolder ends in a separator, since file names are appended to it directly.
            folder = d.TempFolder();
            if (answer == "save") {
                QVERIFY(QFileInfo(folder + QStringLiteral("00000000.hxx")).size() > 0);   // stays until the dialog closes
            }
            // In both rows the info file is already gone by the time the click returns.
            QVERIFY(!QFileInfo::exists(folder + QStringLiteral("00000000.nfo")));
        }, true);
        QVERIFY(folder.contains(QStringLiteral("temp dir/")));
        const QList<QStringList> runs = loggedRuns();
        QCOMPARE(runs.size(), 1);
        // The expected argument list: the new-document switch with kind 40, then the return paths
        // for the document and for its info file in the temporary folder.
        QCOMPARE(runs.first(), (QStringList{QStringLiteral("/no-splash"), QStringLiteral("/wkm-new-doc"), QStringLiteral("40"), QStringLiteral("/wkm-back-name"),
                                            folder + QStringLiteral("00000000.hxx"), QStringLiteral("/wkm-back-info"), folder + QStringLiteral("00000000.nfo")}));
        if (answer == "save") {
            // A saved document becomes one more attachment named after its file, with the
            // program's title as its document name; a cancelled one adds nothing.
            QCOMPARE(attachments(), before + QStringList{QStringLiteral("00000000.hxx|Счет № 5 для \"Альфа\"")});
            QVERIFY(content(QStringLiteral("00000000.hxx")).contains("kind=40"));
        } else {
            QCOMPARE(attachments(), before);
        }
        QVERIFY(f.messages.isEmpty());
    }

    void noKindChosenStartsNothing() {
        // OK is clicked with no kind selected, so no program runs and no attachment is added.
        TfrmSelectDocType::ModalHook = [](TfrmSelectDocType &d) { d.btnOK->click(); };
        const QStringList before = attachments();
        runEditor([](TfrmAttachDlg &d) { QTest::mouseClick(d.btnHx, Qt::LeftButton); }, true);
        QVERIFY(loggedRuns().isEmpty());
        QCOMPARE(attachments(), before);
    }

    void openedDocumentIsEditedInPlaceAndStoredAtOK() {
        qputenv("HX_TITLE", "Счет № 6");
        setSetting("executable", m_installed);
        const QString id = f.dm->NewID();
        // Stores an attachment named old.hxx whose content has a title line; after OK the content
        // must carry the title the program wrote.
        f.exec(QStringLiteral("execute procedure \"pAttachInsert\"(:a, :r, 'old.hxx', 'Счет', :c, null, null, null, null)"),
               {Variant("a"), Variant(id), Variant("r"), Variant(m_event), Variant("c"), Variant(QStringLiteral("Ksilon document\ntitle=Счет\nkind=40\n"))});
        QString opened;
        runEditor([&](TfrmAttachDlg &d) {
            d.OpenAttachment(id);
            QCOMPARE(d.OpenedDats.size(), size_t(1));
            opened = d.OpenedDats.front()->Path;
        }, true);
        const QList<QStringList> runs = loggedRuns();
        QCOMPARE(runs.size(), 1);
        // An opened document is passed by the path the editor wrote it to, followed by an info
        // file that has been removed once the editor closes.
        QCOMPARE(runs.first().mid(0, 3), (QStringList{QStringLiteral("/no-splash"), QStringLiteral("/wkm-open-doc"), opened}));
        QCOMPARE(runs.first().at(3), QStringLiteral("/wkm-back-info"));
        QVERIFY(runs.first().at(4).endsWith(QStringLiteral(".nfo")));
        QVERIFY(!QFileInfo::exists(runs.first().at(4)));
        QVERIFY(content(QStringLiteral("old.hxx")).contains("title=Счет № 6"));
    }

    void documentReference_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext0");
        QTest::addColumn<QString>("ext1");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");   // "id|type", "no" or the error
        QTest::newRow("from the extra fields") << "Счет.hx7" << "ABCDEFGHIJKL" << "invoice" << "" << "ABCDEFGHIJKL|invoice";
        // The ".HX7" name shows the extension check ignores case; with empty extra fields, the key
        // and type come from the content's Object= and Type= lines.
        QTest::newRow("from the content") << "Счет.HX7" << "" << "" << "Object=MNOPQRSTUVWX\r\nType=waybill\r\n" << "MNOPQRSTUVWX|waybill";
        // A three-character key is refused with an exception carrying this message rather than a
        // false result.
        QTest::newRow("short id") << "x.hx7" << "ABC" << "invoice" << "Object=ABC\r\n" << "Отстутсвуют сведения о документе";
        QTest::newRow("another file") << "x.txt" << "ABCDEFGHIJKL" << "invoice" << "" << "no";
    }
    void documentReference() {
        QFETCH(QString, name);
        QFETCH(QString, ext0);
        QFETCH(QString, ext1);
        QFETCH(QString, content);
        QFETCH(QString, expected);
        const QString id = f.dm->NewID();
        // Empty data values become NULL, so rows that give no extra fields store NULL in them.
        const auto orNull = [](const QString &s) { return s.isEmpty() ? Variant::null() : Variant(s); };
        f.exec(QStringLiteral("execute procedure \"pAttachInsert\"(:a, :r, :n, null, :c, :e0, :e1, null, null)"),
               {Variant("a"), Variant(id), Variant("r"), Variant(m_event), Variant("n"), Variant(name), Variant("c"), Variant(content),
                Variant("e0"), orNull(ext0), Variant("e1"), orNull(ext1)});
        QString docId, docType;
        try {
            const bool is = GetDocumentRef(id, docId, docType);
            QCOMPARE(is ? docId + u'|' + docType : QStringLiteral("no"), expected);
        } catch (const Exception &e) {
            QCOMPARE(e.message(), expected);
        }
    }

    void showDocReachesTheOneRunningProgram() {
        const QString log = tmpPath(QStringLiteral("one.log"));
        startLive(log);
        QVERIFY(waitInstances(1));
        // The program path is cleared here and must be filled from the running instance
        // afterwards.
        setSetting("hx7exe", QString());
        ShowDocumentByIpc(QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("invoice"));
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(u'\n')));
        const QByteArray got = readTestFile(log);
        // The log holds exactly one record, so the request reached the program once.
        QCOMPARE(got.size(), TqdIpcRecord::Size);
        // As the program saw it: the channel's status field aside, our bytes and zeros.
        TqdIpcRecord expected;
        expected.SetCommand(QStringLiteral("show-doc"));
        expected.SetDocType(QStringLiteral("invoice"));
        expected.SetDocId(QStringLiteral("ABCDEFGHIJKL"));
        QByteArray want(reinterpret_cast<const char *>(expected.Bytes), TqdIpcRecord::Size);
        QByteArray seen = got;
        // Only the received copy gets its 32 status bytes blanked, so the record built here must
        // hold zeros there.
        seen.replace(TqdIpcRecord::ofsStatus, 32, QByteArray(32, '\0'));
        QCOMPARE(seen.toHex(), want.toHex());
        // Each text field is stored as a count byte followed by the text, e.g. 7 and "invoice", 12
        // and the 12-character key.
        QCOMPARE(QByteArray(got.constData() + 89, 8), QByteArray("\x07invoice"));
        QCOMPARE(QByteArray(got.constData() + 121, 13), QByteArray("\x0c" "ABCDEFGHIJKL"));
        QCOMPARE(setting("hx7exe"), QFileInfo(m_standIn).absoluteFilePath());
    }

    void severalRunningProgramsAreNotAsked() {
        const QString a = tmpPath(QStringLiteral("a.log")), b = tmpPath(QStringLiteral("b.log"));
        startLive(a);
        startLive(b);
        QVERIFY(waitInstances(2));
        ShowDocumentByIpc(QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("invoice"));
        // With two instances listed, no record is sent to either and the user gets this message.
        QCOMPARE(f.messages, QStringList{QStringLiteral("Запущено несколько программ \"Ксилон 7\"")});
        QVERIFY(readTestFile(a).isEmpty() && readTestFile(b).isEmpty());
    }

    void noneRunningStartsTheKnownProgramOnce() {
        // Instances from earlier tests must be gone so that ShowDocumentByIpc has to start the
        // program.
        QVERIFY(waitInstances(0));
        const QString log = tmpPath(QStringLiteral("started.log"));
        QFile::remove(log);
        // Set in this process so the detached program inherits it; the guard removes it on any
        // exit from the test.
        qputenv("HX_REQUEST_LOG", log.toLocal8Bit());
        auto unset = qScopeGuard([] { qunsetenv("HX_REQUEST_LOG"); });
        setSetting("hx7exe", m_standIn);
        int started = 0;
        DocProgramHooks().startDetached = [&](const QString &exe) {
            ++started;
            qint64 pid = 0;
            const bool ok = QProcess::startDetached(exe, {}, QString(), &pid);
            m_detached << pid;
            return ok;
        };
        ShowDocumentByIpc(QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("invoice"));
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(u'\n')));
        QCOMPARE(started, 1);
        QCOMPARE(readTestFile(log).size(), TqdIpcRecord::Size);
        // The busy cursor set around the start must be gone afterwards.
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void unusableKnownProgramIsNotStarted_data() {
        QTest::addColumn<QString>("exe");
        QTest::newRow("none known") << QString();
        QTest::newRow("relative") << "hx6/hx.exe";
        QTest::newRow("not executable") << "plain.exe";
        QTest::newRow("not an .exe") << "hx";
    }
    void unusableKnownProgramIsNotStarted() {
        QFETCH(QString, exe);
        // Programs started detached by the previous test are killed, and the test waits until none
        // are listed.
        for (qint64 pid : std::as_const(m_detached)) ::kill(pid_t(pid), SIGKILL);
        QVERIFY(waitInstances(0));
        writeTestFile(tmpPath(QStringLiteral("plain.exe")), QByteArray("#!/bin/sh\n"));
        QVERIFY(QFile::link(m_standIn, tmpPath(QStringLiteral("hx"))) || QFileInfo::exists(tmpPath(QStringLiteral("hx"))));
        // Empty and relative values stay as they are, other names go into the temporary folder:
        // "hx6/hx.exe" stays, "plain.exe" and "hx" get full paths.
        setSetting("hx7exe", exe.isEmpty() || (exe.startsWith(u'h') && exe.contains(u'/')) ? exe : tmpPath(exe));
        int started = 0;
        // Counts start attempts without starting anything; every row expects no attempt and the
        // message asking the user to start the program.
        DocProgramHooks().startDetached = [&](const QString &) { return ++started, true; };
        ShowDocumentByIpc(QStringLiteral("ABCDEFGHIJKL"), QStringLiteral("invoice"));
        QCOMPARE(started, 0);
        QCOMPARE(f.messages, QStringList{QStringLiteral("Для открытия документа необходимо запустить \"Ксилон 7\"")});
    }
};

QTEST_MAIN(TestDocProgram)
#include "tst_docprogram.moc"
