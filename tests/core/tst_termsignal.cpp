#include "NewerScheme.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TermSignal.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmMainBackupUi.h"
#include "UfrmProgress.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <unistd.h>

#include <QtTest>

// SIGTERM while the upgrade at start runs, in the program's own handling: the
// upgrade is not cut short, its report closes by itself and the start ends
// with the new scheme stored. (Once SIGTERM came every later prompt takes its
// safe answer, so this file holds this one case.)
class TestTermSignal : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QTemporaryDir m_keyDir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid() && m_keyDir.isValid());
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        CatchTermSignal();
        InstallBackupUi();
        GuardPromptsOnTerm();
    }

    void sigtermDuringTheUpgradeLetsItFinish() {
        const QString program = m_dir.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        const QString db = program + QStringLiteral("/vr.gdb");
        QString error = RealDb::CreateCopy(db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString fresh = m_dir.filePath(QStringLiteral("fresh"));
        WaitNewerSchemeAtStart(program, fresh, db);
        const QString waiting = program + QStringLiteral("/scheme.new.xml");
        const QByteArray newScheme = readTestFile(waiting);
        QStringList messages;
        AppServices::hooks().messageBox = [&](const QString &text, const QString &, AppServices::Icon) { messages << text; };

        // Yes to the question; SIGTERM once the upgrade runs; "Закрыть" never pressed.
        bool asked = false, sent = false, closedByItself = false;
        QString report;
        QElapsedTimer done;
        QPointer<TfrmProgress> watched;
        bool forced = false;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(w); box && !asked) {
                asked = true;
                box->button(QMessageBox::Yes)->click();
            } else if (auto *form = qobject_cast<TfrmProgress *>(w)) {
                if (!sent && form->Running() && form->memLog->toPlainText().contains(QStringLiteral("Модификация таблиц"))) {
                    sent = true;
                    ::kill(::getpid(), SIGTERM);
                }
                report = form->memLog->toPlainText();
                if (watched != form) {
                    watched = form;
                    QObject::connect(form, &QDialog::finished, &driver, [&] { closedByItself = !forced; });
                }
                // A report left open: the test closes it, and fails.
                if (!form->btnClose->isEnabled()) done.invalidate();
                else if (!done.isValid()) done.start();
                else if (done.elapsed() > 5000) {
                    forced = true;
                    form->btnClose->click();
                }
            }
        });
        driver.start(10);
        SetProgramFolderForTests(program);
        auto dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        driver.stop();
        QVERIFY(asked);
        QVERIFY(sent);
        QVERIFY(TermRequested());
        QVERIFY(closedByItself);
        QVERIFY2(report.contains(QStringLiteral("Создание процедур")), qPrintable(report));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
        dm->CloseConnection();
        dm->DataModuleDestroy();
        dm.reset();
        dtmMain = nullptr;
        // The whole upgrade was done and recorded.
        QVERIFY(!QFileInfo::exists(waiting));
        QCOMPARE(RealDb::StoredScheme(db), Cp1251::decode(newScheme));
        TestDb d(db);
        QVERIFY(d.one(QStringLiteral("select count(*) from rdb$procedures where rdb$procedure_name = 'pInitCheck'")).toInt() == 1);
    }
};

QTEST_MAIN(TestTermSignal)
#include "tst_termsignal.moc"
