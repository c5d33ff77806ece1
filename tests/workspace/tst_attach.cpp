/*
 * Tests the attachment part of the event editor against a live work database: files attached,
 * opened, edited, deleted and written back, plus the questionnaire forms attached to an event.
 * Each test hands its user actions to run(), which installs a modal hook on the data dialog, opens
 * the editor on the one event made in initTestCase and closes it with OK or Cancel. The desktop
 * opener is replaced so opened paths collect in m_opened instead of launching anything. Outcomes
 * are read back from tAttach and tFormDat through stored() and the fixture's queries, and from the
 * messages the fixture collects.
 */
#include "UdtmMainAttach.h"
#include "UfrmAttachDlg.h"
#include "UfrmDynamic.h"
#include "UfrmForm.h"
#include "RealDatabase.h"
#include "UprgFieldControls.h"
#include "UqdLayout.h"
#include "UqdXTypes.h"
#include "UqdFIB.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"
#include "WorkFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

// The event editor as the tests need it: the attachment dialog over Event.
class TfrmTestEvent : public TfrmAttachDlg {
    Q_OBJECT
public:
    using TfrmAttachDlg::TfrmAttachDlg;
    // Points the attachment dialog at the Event table so Execute works on the m_events rows.
    QString TableName() const override { return QStringLiteral("Event"); }
};

// The tests share one contact, one event and one open Event dataset, made once in initTestCase.
// Each test adds its own attachments, so earlier rows stay in tAttach and later checks go by id,
// not by count.
class TestAttach : public QObject {
    Q_OBJECT
    WorkFixture f;
    // Id of the contact the event belongs to; it is located in qryContact before the Event dataset
    // binds its variables.
    QString m_contact;
    // Id of the single event every run() opens and every attachment refers to through fRef.
    QString m_event;
    // Event rows on the work transactions; run() locates m_event in it before each Execute, so it
    // must outlive every test and is reset before the fixture stops.
    std::unique_ptr<TqdFIBDataSet> m_events;
    // Filled by the OpenFile hook in call order; tests clear it before opening so indexes 0 and 1
    // mean first and second open.
    QStringList m_opened;    // paths handed to the desktop's program
    // Temporary folder of the last editor, taken while it was still alive so a test can check
    // afterwards that the folder was removed.
    QString m_lastFolder;

    // Runs the event editor on the event with the user's part done by act.
    bool run(const std::function<void(TfrmAttachDlg &)> &act, bool ok, IqdVarListPtr params = {}) {
        // Captures act and ok by value, since the hook outlives this call's frame only until the
        // reset guard below clears it.
        TfrmDataDlg::ModalHook = [act, ok, this](TfrmDataDlg &d) {
            auto &a = static_cast<TfrmAttachDlg &>(d);
            // If act leaves the dialog open (or a QVERIFY returns early from act), the guard still
            // ends it with OK or Cancel, so Execute never waits on a modal loop.
            auto shut = qScopeGuard([&a, ok] {
                if (a.isVisible()) (ok ? a.btnOK : a.btnCancel)->click();
            });
            act(a);
            // Read after act so the folder is the one the dialog used, and before the guard closes
            // and tears the dialog down.
            m_lastFolder = a.TempFolder();
        };
        // Clears the static hook even when Execute throws, so later dialogs in other tests run
        // unhooked.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Without the event row current, Execute would edit whatever row the dataset sits on, so a
        // missing event stops the whole run.
        if (!m_events->locate(QStringLiteral("fObject"), Variant(m_event))) qFatal("no event");
        // Returns true only when the dialog was accepted; extra params reach the dialog, as the
        // unknown "attach" item test uses.
        const bool saved = TfrmDataDlg::Execute<TfrmTestEvent>(m_events.get(), false, {}, std::move(params));
        // Destroys dialogs queued with deleteLater now, so the removal of the temporary folder can
        // be checked right after run() returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return saved;
    }

    // Reads an attachment's stored bytes on the read transaction, starting it when needed.
    QByteArray stored(const QString &id) {
        FbStatement q(&f.dm->dtbMain, &f.dm->trnWorkRead);
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select \"fContent\" from \"tAttach\" where \"fObject\" = :a"));
        q.setParam(QStringLiteral("a"), Variant(id));
        q.execute();
        return q.eof() ? QByteArray("<none>") : q.blobBytes(0);
    }

    // Inserts an attachment on m_event straight through the database procedure, bypassing the
    // dialog; bytes become a string one character per byte through Latin-1.
    QString insertAttach(const QString &name, const QByteArray &bytes) {
        const QString id = f.dm->NewID();
        // The parameter list alternates name and value: a=id, r=event, n=file name, c=content.
        f.exec(QStringLiteral("execute procedure \"pAttachInsert\"(:a, :r, :n, null, :c, null, null, null, null)"),
               {Variant("a"), Variant(id), Variant("r"), Variant(m_event), Variant("n"), Variant(name), Variant("c"), Variant(QString::fromLatin1(bytes))});
        return id;
    }

    // Finds the list row whose UserRole holds the attachment id, or null when the row was removed.
    static QListWidgetItem *itemOf(TfrmAttachDlg &d, const QString &id) {
        for (int i = 0; i < d.lvwAttach->count(); ++i)
            if (d.lvwAttach->item(i)->data(Qt::UserRole).toString() == id) return d.lvwAttach->item(i);
        return nullptr;
    }

private slots:
    void initTestCase() {
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The contact is put in the current user's group.
        m_contact = f.addContact(QStringLiteral("Альфа"), f.dm->CurrentUserGroup);
        m_event = f.dm->NewID();
        // The contact id fills both the second and third arguments of the procedure.
        f.exec(QStringLiteral("execute procedure \"pEventInsert\"(:a, :c, :c, current_timestamp, null, '-3', '-3', '-3', 'визит', 0, '-3', null, 0)"),
               {Variant("a"), Variant(m_event), Variant("c"), Variant(m_contact)});
        m_events = std::make_unique<TqdFIBDataSet>();
        f.dm->UseWorkTransactions(*m_events, QStringLiteral("qryTestEvent"));
        f.dm->LoadDataSetSQL(*m_events, QStringLiteral("Event"));
        // Makes the contact current before BindVariables, so the Event dataset is bound while this
        // contact is the current row.
        QVERIFY(f.work->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        f.dm->BindVariables(*m_events);
        m_events->open();
        // Records each path instead of handing it to the desktop, and reports success so the
        // dialog goes on as if the file were opened.
        TfrmAttachDlg::OpenFile = [this](const QString &path) {
            m_opened << path;
            return true;
        };
    }
    void cleanupTestCase() {
        // Dropped before f.stop(), as it was opened on the fixture's work transactions.
        m_events.reset();
        f.stop();
    }

    void attachedFilesOpenWithTheirBytes() {
        // Three cases: no bytes at all, 3 MiB (3 * 1024 * 1024 = 3145728 bytes of 'x'), and a
        // Cyrillic name with spaces.
        const QByteArray big(3 * 1024 * 1024, 'x');
        const struct {
            const char *name;
            QByteArray bytes;
        } files[] = {{"empty.txt", QByteArray()}, {"big.bin", big}, {"Отчёт за май.txt", QByteArray("привет")}};
        QStringList ids;
        run([&](TfrmAttachDlg &d) {
            // The attachment panel stays hidden until the event has at least one attachment.
            QVERIFY(!d.pnlAttach->isVisible());
            for (const auto &file : files) {
                const QString path = f.dir.filePath(QString::fromUtf8(file.name));
                writeTestFile(path, file.bytes);
                d.AttachFile(path, QString());
            }
            QVERIFY(d.pnlAttach->isVisible());
            QCOMPARE(d.lvwAttach->count(), 3);
            // Ids are taken in list order, which need not match the order of files, so each opened
            // file is matched back by name below.
            for (int i = 0; i < 3; ++i) ids << d.lvwAttach->item(i)->data(Qt::UserRole).toString();
            m_opened.clear();
            for (const QString &id : ids) d.OpenAttachment(id);
            QCOMPARE(m_opened.size(), 3);
            for (int i = 0; i < 3; ++i) {
                QVERIFY(m_opened[i].startsWith(d.TempFolder()));
                const QString name = QFileInfo(m_opened[i]).fileName();
                // Maps the opened file's name to its entry in files: empty.txt to 0, big.bin to 1,
                // anything else to 2.
                const int k = name == QLatin1String("empty.txt") ? 0 : name == QLatin1String("big.bin") ? 1 : 2;
                QCOMPARE(name, QString::fromUtf8(files[k].name));
                QCOMPARE(readTestFile(m_opened[i]), files[k].bytes);
            }
        }, false);
        // Attachments stay although the editor was cancelled; its folder went.
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tAttach\" where \"fRef\" = '%1'").arg(m_event)), QStringLiteral("3"));
        // Attachments are written at once on AttachFile, so Cancel leaves all three rows; the
        // temporary folder goes with the dialog.
        QVERIFY(!QFileInfo::exists(m_lastFolder));
    }

    void editsAreStoredAtOkOnly() {
        const QString id = insertAttach(QStringLiteral("note.txt"), "old");
        // Cancel runs first, so the OK pass still starts from "old": expected old after Cancel,
        // new after OK.
        for (bool ok : {false, true}) {
            run([&](TfrmAttachDlg &d) {
                m_opened.clear();
                d.OpenAttachment(id);
                // value(0) gives an empty path if nothing was opened, so the comparison below
                // fails rather than indexing past the end.
                writeTestFile(m_opened.value(0), "new");
            }, ok);
            QCOMPARE(stored(id), ok ? QByteArray("new") : QByteArray("old"));
        }
    }

    void secondOpenUsesTheFileAlreadyThere() {
        const QString id = insertAttach(QStringLiteral("twice.txt"), "one");
        run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            d.OpenAttachment(id);
            writeTestFile(m_opened.value(0), "edited");
            // The row is gone, so only the temporary file can answer.
            f.exec(QStringLiteral("delete from \"tAttach\" where \"fObject\" = :a"), {Variant("a"), Variant(id)});
            // A second open of the same id must not read the database again: same path, and the
            // edited text rather than a fresh copy.
            d.OpenAttachment(id);
            QCOMPARE(m_opened.size(), 2);
            QCOMPARE(m_opened[1], m_opened[0]);
            QCOMPARE(readTestFile(m_opened[1]), QByteArray("edited"));
        }, false);
    }

    void deletedAfterOpeningIsNotWrittenBack() {
        const QString id = insertAttach(QStringLiteral("gone.txt"), "x");
        // Answers yes to the delete question the dialog asks.
        f.answer = true;
        f.messages.clear();
        QVERIFY(run([&](TfrmAttachDlg &d) {
            d.RefreshList();
            d.OpenAttachment(id);
            QListWidgetItem *item = itemOf(d, id);
            QVERIFY(item);
            d.DeleteItem(item);
            // After DeleteItem the row is gone from the list as well as from tAttach.
            QVERIFY(!itemOf(d, id));
        }, true));
        QCOMPARE(stored(id), QByteArray("<none>"));
        // OK with a deleted, still-opened attachment must not try to write it back, so no error
        // message is raised.
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join(u'\n')));
    }

    void alikeNamesGetFilesOfTheirOwn() {
        const QString a = insertAttach(QStringLiteral("a.txt"), "first");
        // Two attachments with the same name on the same event.
        const QString b = insertAttach(QStringLiteral("a.txt"), "second");
        QVERIFY(run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            d.OpenAttachment(a);
            d.OpenAttachment(b);
            QCOMPARE(m_opened.size(), 2);
            QVERIFY(m_opened[0] != m_opened[1]);
            // Both keep the name a.txt, so they differ by the folder they sit in, one per
            // attachment.
            QCOMPARE(QFileInfo(m_opened[1]).fileName(), QStringLiteral("a.txt"));
            QCOMPARE(readTestFile(m_opened[0]), QByteArray("first"));
            QCOMPARE(readTestFile(m_opened[1]), QByteArray("second"));
        }, true));
        QCOMPARE(stored(a), QByteArray("first"));
        QCOMPARE(stored(b), QByteArray("second"));
    }

    void hostileNamesStayInTheFolder_data() {
        QTest::addColumn<QString>("name");
        // The expected file name once the path parts are dropped; an empty value means opening
        // must throw.
        QTest::addColumn<QString>("file");   // empty: refused
        QTest::newRow("up") << QStringLiteral("../../x") << QStringLiteral("x");
        QTest::newRow("absolute") << QStringLiteral("/etc/x") << QStringLiteral("x");
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("b");
        QTest::newRow("dots") << QStringLiteral("..") << QString();
        QTest::newRow("folder only") << QStringLiteral("dir/") << QString();
    }
    void hostileNamesStayInTheFolder() {
        QFETCH(QString, name);
        QFETCH(QString, file);
        const QString id = insertAttach(name, "hostile");
        run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            const QStringList before = QDir(d.TempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            try {
                d.OpenAttachment(id);
                QVERIFY(!file.isEmpty());
                QCOMPARE(m_opened.size(), 1);
                QCOMPARE(QFileInfo(m_opened[0]).fileName(), file);
                // The opened file sits exactly one folder below TempFolder(): its grandparent plus
                // '/' equals the temporary folder, so "../" and absolute names cannot leave it.
                QCOMPARE(QFileInfo(QFileInfo(m_opened[0]).absolutePath()).absolutePath() + u'/', d.TempFolder());
            } catch (const Exception &e) {
                // Only refused names may throw; a name expected to open fails the test here.
                QVERIFY(file.isEmpty());
                QVERIFY(e.message().startsWith(QStringLiteral("Недопустимое имя файла вложения")));
                // A refused name must leave nothing behind in the temporary folder.
                QCOMPARE(QDir(d.TempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
            }
        }, false);
    }

    void emptyNameOpensNothing() {
        // An attachment with an empty name.
        const QString id = insertAttach(QString(), "z");
        run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            d.OpenAttachment(id);
            // The opener is never called for it, and no exception is raised.
            QVERIFY(m_opened.isEmpty());
        }, false);
    }

    void removeOriginalAsked() {
        // Turns on the option to remove the original after attaching; the guard turns it off and
        // restores the default yes answer.
        f.dm->Settings()->ForceChild(QStringLiteral("options"))->ForceChild(QStringLiteral("common"))->ForceChild(QStringLiteral("rm_orig"))->Content().SetString(QStringLiteral("1"));
        auto back = qScopeGuard([this] {
            f.dm->Settings()->ChildByName(QStringLiteral("options"))->ChildByName(QStringLiteral("common"))->ChildByName(QStringLiteral("rm_orig"))->Content().SetString(QStringLiteral("0"));
            f.answer = true;
        });
        // No first, then yes: each attach asks exactly once, and the source file is removed only
        // on yes.
        for (bool yes : {false, true}) {
            const QString path = f.dir.filePath(yes ? QStringLiteral("yes.txt") : QStringLiteral("no.txt"));
            writeTestFile(path, "source");
            f.answer = yes;
            f.questions = 0;
            // Cancel does not stop the question or the removal, which happen inside AttachFile.
            run([&](TfrmAttachDlg &d) { d.AttachFile(path, QString()); }, false);
            QCOMPARE(f.questions, 1);
            QCOMPARE(QFileInfo::exists(path), !yes);
        }
    }

    void failedWriteBackKeepsTheEdit() {
        const QString id = insertAttach(QStringLiteral("locked.txt"), "before");
        f.messages.clear();
        QString opened;
        QVERIFY(run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            d.OpenAttachment(id);
            opened = m_opened.value(0);
            // The opened file can no longer be read as a file; what the user
            // wrote sits inside it.
            QVERIFY(QFile::remove(opened));
            QVERIFY(QDir().mkdir(opened));
            writeTestFile(opened + QStringLiteral("/edit.txt"), "after");
        }, true));
        // OK still returns true, but the stored bytes stay "before".
        QCOMPARE(stored(id), QByteArray("before"));
        // Two messages in order: the read failure, then where the unsaved files were left.
        QCOMPARE(f.messages.size(), 2);
        QVERIFY2(f.messages[0].startsWith(QStringLiteral("Не удалось прочитать файл")), qPrintable(f.messages[0]));
        const QString prefix = QStringLiteral("Изменения вложений не сохранены в базе данных. Файлы оставлены в папке: ");
        QVERIFY(f.messages[1].startsWith(prefix));
        // The rest of the second message is the folder path.
        const QString folder = f.messages[1].mid(prefix.size());
        QVERIFY(folder.startsWith(ProgramFile(QStringLiteral("unsaved/"))));
        // The kept copy is laid out as folder/attachment id/file name, here with the user's edit
        // inside the folder that replaced the file.
        QCOMPARE(readTestFile(folder + u'/' + id + QStringLiteral("/locked.txt/edit.txt")), QByteArray("after"));
    }

    // Another user saved the attachment while this one had it open: the
    // write-back does not go over their version; this user's edit is kept.
    void writeBackOverAnotherUsersChangeIsKept() {
        const QString id = insertAttach(QStringLiteral("shared.txt"), "before");
        f.messages.clear();
        QVERIFY(run([&](TfrmAttachDlg &d) {
            m_opened.clear();
            d.OpenAttachment(id);
            writeTestFile(m_opened.value(0), "mine");
            // Another update of the same attachment while this editor has it open.
            f.exec(QStringLiteral("execute procedure \"pAttachUpdate\"(:a, :r, 'shared.txt', null, :c, null, null, null, null)"),
                   {Variant("a"), Variant(id), Variant("r"), Variant(m_event), Variant("c"), Variant("theirs")});
        }, true));
        // The other user's version stays in the database.
        QCOMPARE(stored(id), QByteArray("theirs"));
        QCOMPARE(f.messages.size(), 2);
        // The first message reports the change by another user; the second gives the folder where
        // the local edit was kept.
        QCOMPARE(f.messages[0], QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли"));
        const QString prefix = QStringLiteral("Изменения вложений не сохранены в базе данных. Файлы оставлены в папке: ");
        QVERIFY(f.messages[1].startsWith(prefix));
        // The local edit is kept under folder/id/shared.txt.
        QCOMPARE(readTestFile(f.messages[1].mid(prefix.size()) + u'/' + id + QStringLiteral("/shared.txt")), QByteArray("mine"));
    }

    void questionnaireItemAndPanelState() {
        const QString file = f.path("q.rpt.xml");
        // A minimal form with one string field, written as XML for the form import to read.
        writeTestFile(file, XmlSaveBytes(XmlLoadString(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Опрос</caption><data><table><fields><field><name>Answer</name><type>string_s</type><caption>ответ</caption></field>"
            "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>")).get()));
        // The form import reads this file instead of asking the user for one.
        TfrmForm::OpenFormFile = [file](QWidget *) { return file; };
        // Import: add the chosen file, then accept the forms window.
        TfrmForm::ModalHook = [](TfrmForm &d) {
            QTest::mouseClick(d.btnAdd, Qt::LeftButton);
            d.btnOK->click();
        };
        // Questionnaire window: mark it done and close it.
        TfrmDynamic::ModalHook = [](TfrmDynamic &d) {
            d.chkDone->setChecked(true);
            d.close();
        };
        auto reset = qScopeGuard([] {
            TfrmForm::ModalHook = nullptr;
            TfrmDynamic::ModalHook = nullptr;
        });
        // The expanded state is static and carries over between dialogs, so it is reset before and
        // after this test.
        TfrmAttachDlg::AttachPanelExpanded = false;
        int heightClosed = 0, heightOpen = 0;
        run([&](TfrmAttachDlg &d) {
            heightClosed = d.height();
            // The closed panel hides its row of controls.
            QVERIFY(!d.lblHX6->isVisible());
            QTest::mouseClick(d.btnExpand, Qt::LeftButton);
            QVERIFY(d.pnlAddAttach->isVisible());
            heightOpen = d.height();
            QTest::mouseClick(d.btnForm_, Qt::LeftButton);
            // The questionnaire shows up in the list under the id "-2".
            QCOMPARE(d.lvwAttach->item(0)->text(), QStringLiteral("Форма"));
            QCOMPARE(d.lvwAttach->item(0)->data(Qt::UserRole).toString(), QStringLiteral("-2"));
            SaveWidgetShot(&d, QStringLiteral("attach_dialog"));
        }, false);
        // Expanding the panel makes the dialog taller.
        QVERIFY(heightOpen > heightClosed);
        // The questionnaire's instance for the event was saved with fDone = 1.
        QCOMPARE(f.one(QStringLiteral("select \"fDone\" from \"tFormDat\" where \"fOwner\" = '%1'").arg(m_event)), QStringLiteral("1"));
        // The panel stays open for the next dialog; an unknown "attach" opens nothing.
        run([&](TfrmAttachDlg &d) {
            QVERIFY(d.pnlAddAttach->isVisible());
            QVERIFY(d.btnExpand->isChecked());
        }, false, MakeVarList({Variant("attach"), Variant("NOSUCHITEM00")}));
        TfrmAttachDlg::AttachPanelExpanded = false;
    }

    // The questionnaire that ships with the program, imported through
    // "Формы", attached to an event and answered through its window.
    void shippedQuestionnaireIsAnsweredAndReadBack() {
        // The form file shipped in the program's forms folder.
        const QString file = RealDb::BinFolder() + QStringLiteral("/forms/Визит к клиенту.rpt.xml");
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        TfrmForm::OpenFormFile = [file](QWidget *) { return file; };
        TfrmForm::ModalHook = [](TfrmForm &d) {
            QTest::mouseClick(d.btnAdd, Qt::LeftButton);
            d.btnOK->click();
        };
        // The row's editor widget, looked up by field name.
        auto editor = [](TfrmDynamic &d, const char *name) { return qobject_cast<QWidget *>(d.Layout->RowByName(QLatin1String(name))->Editor()); };
        QStringList kinds;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            // Closes the window even when a check fails and returns early from the hook.
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            QCOMPARE(d.windowTitle(), QStringLiteral("Визит к клиенту"));
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            QApplication::setActiveWindow(&d);
            // Collects each row's field type so all kinds can be checked after the dialog ends.
            for (int i = 0; i < d.Layout->RowCount(); ++i) kinds << d.Layout->Rows(i)->Field()->ChildByName(QStringLiteral("type"))->Content().AsString();
            SetFieldControlValue(editor(d, "VisitDate"), xkDateTime, Variant::fromDate(DateValue::fromDate(QDate(2026, 12, 25))), Variant("-3"));
            // The date is shown whole beside its buttons.
            if (auto *date = qobject_cast<QLineEdit *>(editor(d, "VisitDate"))) {
                const QMargins m = date->textMargins();
                // The text width plus both margins plus 6 pixels must fit in the field.
                QVERIFY2(date->fontMetrics().horizontalAdvance(date->text()) + m.left() + m.right() + 6 <= date->width(),
                         qPrintable(QStringLiteral("%1 px for \"%2\"").arg(date->width()).arg(date->text())));
            }
            for (const auto &[name, text] : {std::pair{"Person", QStringLiteral("Сидоров")}, std::pair{"Visitors", QStringLiteral("2")},
                                             std::pair{"NextStep", QStringLiteral("выслать договор")}}) {
                QWidget *w = editor(d, name);
                QWidget *typed = w->focusProxy() ? w->focusProxy() : w;
                // Focus by Tab selects the existing text, so typing replaces it instead of
                // appending.
                typed->setFocus(Qt::TabFocusReason);   // as Tab enters it: the text is selected
                // Keys as a keyboard sends them, Cyrillic included.
                for (QChar c : text) {
                    // Space gets its key code; other characters go as text only with key 0, which
                    // also lets Cyrillic letters through.
                    const int key = c == u' ' ? Qt::Key_Space : 0;
                    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(typed, &press);
                    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(typed, &release);
                }
            }
            auto *purpose = qobject_cast<QComboBox *>(editor(d, "Purpose"));
            QVERIFY(purpose);
            purpose->setFocus();
            QTest::keyClick(purpose, Qt::Key_Down);
            // Two steps down in the combo box; on reading back this field is expected as "1".
            QTest::keyClick(purpose, Qt::Key_Down);
            const QList<QRadioButton *> results = editor(d, "Result")->findChildren<QRadioButton *>();
            QCOMPARE(results.size(), 3);
            // Clicks the second of three radio buttons four pixels from its left edge, halfway
            // down; it reads back as "1".
            QTest::mouseClick(results[1], Qt::LeftButton, {}, QPoint(4, results[1]->height() / 2));
            // The table row is edited through its data set: the first row's count is set to 5.
            auto *goods = qobject_cast<FbDataSet *>(d.Layout->RowByName(QStringLiteral("Goods"))->Link(0));
            QVERIFY(goods);
            goods->first();
            goods->edit();
            goods->fieldByName(QStringLiteral("fCount"))->setValue(Variant(5));
            goods->post();
            d.chkDone->setChecked(true);
            SaveWidgetShot(&d, QStringLiteral("attach_sample_questionnaire"));
            d.btnOK->click();
        };
        auto reset = qScopeGuard([] {
            TfrmForm::ModalHook = nullptr;
            TfrmDynamic::ModalHook = nullptr;
        });
        TfrmAttachDlg::AttachPanelExpanded = false;
        QVERIFY(run([&](TfrmAttachDlg &d) {
            QTest::mouseClick(d.btnExpand, Qt::LeftButton);
            QTest::mouseClick(d.btnForm_, Qt::LeftButton);
        }, true));
        TfrmAttachDlg::AttachPanelExpanded = false;
        // The shipped form must contain every one of these field kinds.
        for (const char *kind : {"datetime", "string_s", "integer", "enum_combo", "enum_radio", "table", "string_l"})
            QVERIFY2(kinds.contains(QLatin1String(kind)), kind);
        // The newest instance for the event, by id in descending order.
        const QString inst = f.one(QStringLiteral("select first 1 \"fObject\" from \"tFormDat\" where \"fOwner\" = '%1' order by \"fObject\" desc").arg(m_event));
        QCOMPARE(f.one(QStringLiteral("select \"fDone\" from \"tFormDat\" where \"fObject\" = '%1'").arg(inst)), QStringLiteral("1"));

        // Opened again: every answer is back.
        const QString formId = f.one(QStringLiteral("select \"fForm\" from \"tFormDat\" where \"fObject\" = '%1'").arg(inst));
        // The form definition as stored in the database, not the shipped file.
        const auto definition = XmlLoadString(f.one(QStringLiteral("select \"fVal\" from \"tForm\" where \"fObject\" = '%1'").arg(formId)));
        QStringList back;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            for (const char *name : {"VisitDate", "Person", "Visitors", "Purpose", "Result", "NextStep"}) {
                const int kind = XTypeKind(d.Layout->RowByName(QLatin1String(name))->Field()->ChildByName(QStringLiteral("type"))->Content().AsString());
                const Variant v = GetFieldControlValue(editor(d, name), kind, Variant::null());
                // Dates are compared as dd.MM.yyyy text; other values go through their string
                // form.
                back << (kind == xkDateTime ? DateValue::toDate(v.toDouble()).toString(QStringLiteral("dd.MM.yyyy")) : v.toString());
            }
            auto *goods = qobject_cast<FbDataSet *>(d.Layout->RowByName(QStringLiteral("Goods"))->Link(0));
            goods->first();
            back << goods->fieldByName(QStringLiteral("fTitle"))->asString() + u'/' + goods->fieldByName(QStringLiteral("fCount"))->asString();
            QVERIFY(d.chkDone->isChecked());
            d.btnOK->click();
        };
        double period = DateValue::today();
        // Passed as already done, matching the stored fDone.
        int done = 1;   // as stored for the instance
        QVERIFY(TfrmDynamic::Execute(definition.get(), inst, period, done));
        // Every answer as entered: date, name, number, combo and radio values, text, and the first
        // table row as title/count.
        QCOMPARE(back, (QStringList{QStringLiteral("25.12.2026"), QStringLiteral("Сидоров"), QStringLiteral("2"), QStringLiteral("1"),
                                   QStringLiteral("1"), QStringLiteral("выслать договор"), QStringLiteral("Образец/5")}));
    }

    void sectionMenuRechecksRights() {
        const QString id = insertAttach(QStringLiteral("menu.txt"), "m");
        QListWidget view;
        // Tagging the view as an event list lets the menu handler use the hooks below.
        SetAttachViewTag(&view, AttachViewTag::Event);
        auto *item = new QListWidgetItem(QStringLiteral("menu.txt"), &view);
        item->setData(Qt::UserRole, id);
        view.setCurrentItem(item);
        bool canEdit = false;
        int refreshed = 0;
        // The rights check is read again on each click through this hook.
        AttachViewHooks().CanEdit = [&canEdit](int) { return canEdit; };
        AttachViewHooks().Owner = [this](int) { return m_event; };
        AttachViewHooks().Refresh = [&refreshed](int) { ++refreshed; };
        f.answer = true;
        // Without edit rights the delete does nothing and the row stays.
        mitAttachDeleteClick(&view);
        QCOMPARE(stored(id), QByteArray("m"));
        canEdit = true;
        mitAttachDeleteClick(&view);
        QCOMPARE(stored(id), QByteArray("<none>"));
        // With rights the row is removed from the table and the view, and the refresh hook runs
        // once.
        QCOMPARE(view.count(), 0);
        QCOMPARE(refreshed, 1);
        // Restores default hooks for any later test.
        AttachViewHooks() = TAttachViewHooks();
    }
};

QTEST_MAIN(TestAttach)
#include "tst_attach.moc"
