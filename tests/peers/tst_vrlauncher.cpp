/*
 * Checks a database made by VrCreateDb, along with the launcher's settings, dialogs and command
 * line. initTestCase creates vr.gdb in a temporary folder with gid 123456, and most slots open it
 * through Db, a TestDb that can also ask pNewObject for a fresh key. The scheme slots compare the
 * XML stored in tDatabase.fScheme with the system tables and with a freshly generated copy. The
 * procedure slots call stored procedures and mostly roll back at the end. The last slots drive
 * VrConnect's dialogs with timers or run the vr program from VR_BIN_DIR, and VR_SOURCE_DIR must
 * point at sources holding templates.
 */
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "TestDb.h"
#include "UqdMakeScm.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"
#include "VrConnect.h"
#include "VrCreateDb.h"
#include "VrRestore.h"
#include "WidgetShots.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QLineEdit>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {
// Templates folder under VR_SOURCE_DIR, shared by create and the scheme regeneration slot.
QString templatesFolder() { return QDir(qEnvironmentVariable("VR_SOURCE_DIR")).filePath(QStringLiteral("templates")); }

// gid is -1 unless the caller gives one and is passed unchanged in the options; errors from Create
// are not caught here.
void create(const QString &path, qint64 gid = -1) {
    VrCreateDb::Options o;
    o.templatesFolder = templatesFolder();
    o.gid = gid;
    VrCreateDb::Create(path, o);
}

// newId asks pNewObject for a key of kind X and returns its oGID as text; the deletion and user
// slots take their keys from it.
struct Db : TestDb {
    using TestDb::TestDb;
    QString newId() { return one(QStringLiteral("select \"oGID\" from \"pNewObject\"('X')")).toString(); }
};
} // namespace

class TestVrLauncher : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // vr.gdb inside m_dir, created once with gid 123456; the registry slot expects that number
    // back as fNative.
    QString m_path;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("vr.gdb"));
        create(m_path, 123456);
    }

    // The stored scheme must match the database. Each table name gets a t prefix, so Contact is
    // looked up as tContact in rdb$relations. Each procedure must be in rdb$procedures exactly
    // once, and the fixed list of procedures must appear in the scheme.
    void createdDatabaseHoldsEveryObjectOfTheScheme() {
        Db d(m_path);
        std::unique_ptr<TqdNode> scheme = XmlLoadString(d.one(QStringLiteral("select \"fScheme\" from \"tDatabase\"")).toString());
        QCOMPARE(d.count(QStringLiteral("tDatabase")), 1);
        TqdNode *tables = scheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("tables"));
        // Requiring more than 20 tables keeps an empty or cut scheme from passing the loop below
        // with nothing checked.
        QVERIFY(tables->ChildCount() > 20);
        for (int i = 0; i < tables->ChildCount(); ++i) {
            const QString name = QStringLiteral("t") + NodeText(tables->Child(i), QStringLiteral("name"));
            QVERIFY2(d.count(QStringLiteral("rdb$relations"), QStringLiteral("where rdb$relation_name = '%1'").arg(name)) == 1,
                     qPrintable(name));
        }
        TqdNode *procedures = scheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("dbobjects"))->ChildByName(QStringLiteral("procedures"));
        for (const char *must : {"pGen64", "pObjectDelete", "pUserInsert", "pInitCheck", "pUpgrade", "pNewObject", "pCounterNext",
                                 "pMCDataInsert", "pMCDictInsert", "pMCDictUpdate", "pAttachInsert", "pAttachUpdate", "pFormInsert",
                                 "pExtDetailInsert", "pExtIntSet", "pExtStrSet", "pExtDateTimeSet", "pRemindUpdate", "pGetEventInfo",
                                 "pGetCalendarInfo", "pEventChange", "pFTIRebuild", "pDNUpdate", "pGetMCText", "pCollect"})
            QVERIFY2(FindEntry(procedures, QLatin1String(must)), must);
        for (int i = 0; i < procedures->ChildCount(); ++i) {
            const QString name = NodeText(procedures->Child(i), QStringLiteral("name"));
            QVERIFY2(d.count(QStringLiteral("rdb$procedures"), QStringLiteral("where rdb$procedure_name = '%1'").arg(name)) == 1,
                     qPrintable(name));
        }
        for (const char *g : {"gObject", "gAge"})
            QCOMPARE(d.count(QStringLiteral("rdb$generators"), QStringLiteral("where rdb$generator_name = '%1'").arg(QLatin1String(g))), 1);
        QCOMPARE(d.one(QStringLiteral("select count(*) from single")).toInt64(), 1);
    }

    // Regenerates the scheme from scheme.in.xml with the inc and common include folders into a
    // temporary folder, then compares the serialized stored and generated trees, so any difference
    // in content or order fails.
    void storedSchemeReadsBackAsGenerated() {
        QTemporaryDir work;
        TqdMakeScm make;
        make.SetIncludeFolder(QStringLiteral("inc"), QDir(templatesFolder()).filePath(QStringLiteral("inc.qd")));
        make.SetIncludeFolder(QStringLiteral("common"), QDir(templatesFolder()).filePath(QStringLiteral("inc.common")));
        make.Make(QDir(templatesFolder()).filePath(QStringLiteral("scheme.in.xml")), work.filePath(QStringLiteral("ma.sql")),
                  work.filePath(QStringLiteral("s.xml")));
        std::unique_ptr<TqdNode> generated = XmlLoadFile(work.filePath(QStringLiteral("s.xml")));
        Db d(m_path);
        std::unique_ptr<TqdNode> stored = XmlLoadString(d.one(QStringLiteral("select \"fScheme\" from \"tDatabase\"")).toString());
        QCOMPARE(XmlSaveString(stored.get()), XmlSaveString(generated.get()));
    }

    // Every non-blank query of every dataset is prepared, not run, in the database's own
    // transaction; a failure names the dataset and the query node.
    void everyDataSetStatementPrepares() {
        Db d(m_path);
        std::unique_ptr<TqdNode> scheme = XmlLoadString(d.one(QStringLiteral("select \"fScheme\" from \"tDatabase\"")).toString());
        TqdNode *sets = scheme->ChildByName(QStringLiteral("datasets"));
        QStringList names;
        for (int i = 0; i < sets->ChildCount(); ++i) {
            TqdNode *set = sets->Child(i);
            names << NodeText(set, QStringLiteral("name"));
            TqdNode *queries = set->ChildByName(QStringLiteral("queries"));
            for (int q = 0; q < queries->ChildCount(); ++q) {
                const QString sql = queries->Child(q)->Content().AsString();
                // Empty or whitespace-only query texts are skipped, not prepared.
                if (sql.trimmed().isEmpty()) continue;
                FbStatement st(&d.db, &d.t);
                st.setAutoStartTransaction(true);
                st.setSql(sql);
                try {
                    st.prepare();
                } catch (const std::exception &e) {
                    // names.last() is the current dataset, since it was appended before its
                    // queries were walked.
                    QFAIL(qPrintable(names.last() + u'/' + queries->Child(q)->Name() + QStringLiteral(": ") + QString::fromUtf8(e.what())));
                }
            }
        }
        for (const char *must : {"Contact", "Office", "People", "Event", "Project", "Stage", "Calendar", "CalendarInfo", "EventList",
                                 "RemindNow", "CurrentRemind", "ActiveReminds", "RefStr", "RefHier", "Template", "FormDat", "Users",
                                 "Find2", "EventType"})
            QVERIFY2(names.contains(QLatin1String(must)), must);
    }

    // Calls pGen64 for v from 1 to 10000 on one statement. Each key must be 12 characters long and
    // new, and must share its first six characters with the first key. Its last six must be
    // greater as text than the previous key's, so text order must follow call order. On the first
    // call previous is empty, and any tail is greater than an empty string.
    void gen64IdentifiersAreUniqueAndRising() {
        Db d(m_path);
        FbStatement st(&d.db, &d.t);
        st.setAutoStartTransaction(true);
        st.setSql(QStringLiteral("execute procedure \"pGen64\"(:v)"));
        QSet<QString> seen;
        QString previous, prefix;
        for (int v = 1; v <= 10000; ++v) {
            st.setParam(QStringLiteral("v"), Variant(v));
            st.execute();
            const QString id = st.value(0).toString();
            QCOMPARE(id.size(), 12);
            QVERIFY(!seen.contains(id));
            seen.insert(id);
            if (prefix.isEmpty()) prefix = id.left(6);
            QCOMPARE(id.left(6), prefix);
            QVERIFY2(id.mid(6) > previous.mid(6), qPrintable(id));
            // No key may start with a minus sign or consist of twelve Z characters.
            QVERIFY(!id.startsWith(u'-') && id != QLatin1String("ZZZZZZZZZZZZ"));
            previous = id;
        }
    }

    // A second database with gid 2147483646 gets keys for the same six values of v as vr.gdb, so
    // only the part that depends on the database can keep the two sets apart.
    void identifiersOfDifferentStationsNeverMeet() {
        const QString other = m_dir.filePath(QStringLiteral("other.gdb"));
        create(other, 2147483646);
        QSet<QString> a, b;
        // Each pair binds a path to a pointer to its set, so the inserts land in a and b even
        // though the pair itself is a copy.
        for (auto [path, set] : {std::pair{m_path, &a}, std::pair{other, &b}}) {
            Db d(path);
            FbStatement st(&d.db, &d.t);
            st.setAutoStartTransaction(true);
            st.setSql(QStringLiteral("execute procedure \"pGen64\"(:v)"));
            for (int v : {1, 2, 35, 36, 1000, 2000000000}) {
                st.setParam(QStringLiteral("v"), Variant(v));
                st.execute();
                set->insert(st.value(0).toString());
            }
        }
        QVERIFY(!a.intersects(b));
        Db d(other);
        // Pins the exact prefix this gid produces, so any change in how pGen64 encodes it shows
        // here.
        QCOMPARE(d.one(QStringLiteral("execute procedure \"pGen64\"(1)")).toString().left(6), QStringLiteral("ZIK0ZI"));
    }

    // Inserts a contact under a pGen64 key and commits it, so it stays in vr.gdb. Its tObject row
    // must name table Contact, carry gid 123456 as fNative, take the current gAge as fAge, and
    // have fChanged within the last minute. An ordinary update must raise fAge, while with fMode 1
    // an update keeps both fAge and fNative. The final rollback undoes only what followed the
    // commit.
    void generatedProceduresKeepTheObjectRegistry() {
        Db d(m_path);
        const QString id = d.one(QStringLiteral("execute procedure \"pGen64\"(gen_id(\"gObject\", 1))")).toString();
        d.exec(QStringLiteral("execute procedure \"pContactInsert\"('%1', '-3', 'Рога и копыта', null, '-3', null, null, null, null, null, null)").arg(id));
        d.t.commit();
        const qint64 age1 = d.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toInt64();
        QCOMPARE(d.one(QStringLiteral("select \"fTable\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toString(), QStringLiteral("Contact"));
        QCOMPARE(d.one(QStringLiteral("select \"fNative\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toInt64(), 123456);
        // gen_id with a step of 0 reads the generator without moving it.
        QCOMPARE(age1, d.one(QStringLiteral("select gen_id(\"gAge\", 0) from single")).toInt64());
        QVERIFY(d.one(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = '%1' and \"fChanged\" > dateadd(-1 minute to current_timestamp)").arg(id)).toInt64() == 1);
        d.exec(QStringLiteral("execute procedure \"pContactUpdate\"('%1', '-3', 'Рога', null, '-3', null, null, null, null, null, null)").arg(id));
        const qint64 age2 = d.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toInt64();
        QVERIFY(age2 > age1);
        QCOMPARE(d.one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)).toString(), QStringLiteral("Рога"));
        // An import keeps the age and station it brings.
        d.exec(QStringLiteral("update \"tObject\" set \"fNative\" = 777 where \"UID\" = '%1'").arg(id));
        // Set in the same transaction as the fNative change, so the final rollback undoes both.
        d.exec(QStringLiteral("update \"tDatabase\" set \"fMode\" = 1"));
        d.exec(QStringLiteral("execute procedure \"pContactUpdate\"('%1', '-3', 'Копыта', null, '-3', null, null, null, null, null, null)").arg(id));
        QCOMPARE(d.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toInt64(), age2);
        QCOMPARE(d.one(QStringLiteral("select \"fNative\" from \"tObject\" where \"UID\" = '%1'").arg(id)).toInt64(), 777);
        d.t.rollback();
    }

    // Each call builds a contact with one office, two people, one event and one attachment on that
    // event, all keyed by newId.
    void deletingAContactTakesItsDependantsAndNothingElse() {
        Db d(m_path);
        auto contact = [&](const QString &name) {
            const QString c = d.newId();
            d.exec(QStringLiteral("execute procedure \"pContactInsert\"('%1', '-3', '%2', null, '-3', null, null, null, null, null, null)").arg(c, name));
            const QString o = d.newId();
            d.exec(QStringLiteral("execute procedure \"pOfficeInsert\"('%1', '%2', 'Главный офис', '-3', null, null, null, null, null)").arg(o, c));
            for (int i = 0; i < 2; ++i)
                d.exec(QStringLiteral("execute procedure \"pPeopleInsert\"('%1', '%2', '%3', 'Иванов', 'Иван', null, '-3', '-3', null, null, null, null, null)")
                           .arg(d.newId(), c, o));
            const QString e = d.newId();
            d.exec(QStringLiteral("execute procedure \"pEventInsert\"('%1', '%2', '%3', current_timestamp, null, '-3', '-3', '-3', 'звонок', 0, '-3', null, 0)")
                       .arg(e, c, o));
            d.exec(QStringLiteral("execute procedure \"pAttachInsert\"('%1', '%2', 'a.txt', null, null, null, null, null, null)").arg(d.newId(), e));
            return c;
        };
        const QStringList tables = {QStringLiteral("tContact"), QStringLiteral("tOffice"), QStringLiteral("tPeople"),
                                    QStringLiteral("tEvent"), QStringLiteral("tAttach")};
        QList<qint64> before;
        // fObject > '0' compares text, and '-' sorts before '0', so reserved rows such as -3 are
        // left out of the counts.
        for (const QString &t : tables) before << d.count(t, QStringLiteral("where \"fObject\" > '0'"));
        const qint64 objects = d.count(QStringLiteral("tObject"));
        const QString gone = contact(QStringLiteral("Первый"));
        contact(QStringLiteral("Второй"));
        d.exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(gone));
        // Only the second contact's rows remain: 1 contact, 1 office, 2 people, 1 event and 1
        // attachment, which also makes the 6 tObject rows added on balance.
        const QList<qint64> added = {1, 1, 2, 1, 1};
        for (int i = 0; i < tables.size(); ++i)
            QCOMPARE(d.count(tables[i], QStringLiteral("where \"fObject\" > '0'")), before[i] + added[i]);
        QCOMPARE(d.count(QStringLiteral("tObject")), objects + 6);
        // The reserved rows stay.
        d.exec(QStringLiteral("execute procedure \"pObjectDelete\"('-3', 0)"));
        QCOMPARE(d.count(QStringLiteral("tContact"), QStringLiteral("where \"fObject\" = '-3'")), 1);
        d.t.rollback();
    }

    // A user inserted with rights A must be the only one joined to a group with a positive key,
    // and must keep the empty password it was given. The fPwd query has no filter, so it expects
    // this to be the only user. All of it is rolled back.
    void firstUserJoinsAGroup() {
        Db d(m_path);
        d.exec(QStringLiteral("execute procedure \"pUserInsert\"('%1', null, 'user', '', '', '', '', 'A', null)").arg(d.newId()));
        QCOMPARE(d.one(QStringLiteral("select \"fRights\" from \"tUser\" where \"fName\" = 'user'")).toString(), QStringLiteral("A"));
        QVERIFY(d.one(QStringLiteral("select count(*) from \"tUser\" u join \"tGroup\" g on g.\"fObject\" = u.\"fGroup\" where g.\"fObject\" > '0'")).toInt64() == 1);
        QCOMPARE(d.one(QStringLiteral("select \"fPwd\" from \"tUser\"")).toString(), QString());
        d.t.rollback();
    }

    // The invoice counter starts at 1 and rises by one per call within the transaction. pFTIWords
    // turns the sample into РОГА, КОПЫТА, 123456 and Т34: words come out upper-cased, the hyphens
    // of 12-34-56 are dropped, and и and ab yield nothing.
    void counterAndWordIndex() {
        Db d(m_path);
        QCOMPARE(d.one(QStringLiteral("select \"oValue\" from \"pCounterNext\"(-1, 'invoice')")).toInt64(), 1);
        QCOMPARE(d.one(QStringLiteral("select \"oValue\" from \"pCounterNext\"(-1, 'invoice')")).toInt64(), 2);
        FbStatement st(&d.db, &d.t);
        st.setAutoStartTransaction(true);
        st.setSql(QStringLiteral("select \"oWord\" from \"pFTIWords\"('Рога и копыта 12-34-56 Т34 ab')"));
        st.execute();
        QStringList words;
        while (!st.eof()) {
            words << st.value(0).toString();
            st.next();
        }
        QCOMPARE(words, (QStringList{QStringLiteral("РОГА"), QStringLiteral("КОПЫТА"), QStringLiteral("123456"), QStringLiteral("Т34")}));
        d.t.rollback();
    }

    // A settings file with CRLF line ends, a user and a view element must keep both after
    // WriteConnectionPath adds the path under connection.
    void settingsKeepOtherKeys() {
        QTemporaryDir folder;
        QFile f(folder.filePath(QStringLiteral("settings.xml")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n  <connection>\r\n    <user>BOB</user>\r\n  </connection>\r\n  <view>x</view>\r\n</params>\r\n");
        f.close();
        VrConnect::WriteConnectionPath(folder.path(), QStringLiteral("/data/vr.gdb"));
        std::unique_ptr<TqdNode> s = XmlLoadFile(folder.filePath(QStringLiteral("settings.xml")));
        QCOMPARE(s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(), QStringLiteral("/data/vr.gdb"));
        QCOMPARE(s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("BOB"));
        QCOMPARE(s->ChildByName(QStringLiteral("view"))->Content().AsString(), QStringLiteral("x"));
        QCOMPARE(VrConnect::ConnectionPath(folder.path()), QStringLiteral("/data/vr.gdb"));
    }

    // The dialog starts on m_path, which exists, so creating a database over it must be refused.
    void connectDialogRefusesToCreateOverAFile() {
        TfrmVrConnect dialog(m_path);
        dialog.SetCreateNew(true);
        // Queued before accept runs: if accept shows a message box, this fires inside that box's
        // event loop and closes it. It fires only once, so the second accept must not show a box.
        QTimer::singleShot(0, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->inherits("QMessageBox")) w->close();
        });
        dialog.accept();
        QVERIFY(dialog.result() != QDialog::Accepted);
        dialog.PathEdit()->setText(m_dir.filePath(QStringLiteral("new.gdb")));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QTemporaryDir folder;
        // ApplyChoice writes the chosen path into a fresh settings folder, and ConnectionPath must
        // read it back.
        VrConnect::ApplyChoice(folder.path(), dialog.Path(), false);
        QCOMPARE(VrConnect::ConnectionPath(folder.path()), dialog.Path());
    }

    // Every 20 ms the timer looks at the active modal widget. On the file dialog it records the
    // button and label texts once, takes a screenshot, picks the empty copy.gbk and accepts. On
    // the question it records the text and buttons and clicks No, so RunRestore must return false.
    void restoreDialogsSpeakRussian() {
        VrConnect::SetUpApplication();
        QTemporaryDir folder;
        QFile backup(folder.filePath(QStringLiteral("copy.gbk")));
        QVERIFY(backup.open(QIODevice::WriteOnly));
        backup.close();
        QStringList dialogTexts, questionButtons;
        QString question;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *w = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                if (dialogTexts.isEmpty()) {
                    // Mnemonic ampersands are stripped, so &Open compares as Open.
                    for (auto *b : dialog->findChildren<QPushButton *>()) dialogTexts << b->text().remove(u'&');
                    for (auto *l : dialog->findChildren<QLabel *>()) dialogTexts << l->text().remove(u'&');
                    SaveWidgetShot(dialog, QStringLiteral("vr_restore_file_dialog"));
                }
                // The dialog leaves a name edit that has the focus as it is,
                // and the window may be active after the tests before.
                if (QWidget *focused = dialog->focusWidget()) focused->clearFocus();
                dialog->selectFile(backup.fileName());
                // Accepting through a queued call lets the timer slot return first; accept then
                // runs from the dialog's own event loop.
                QMetaObject::invokeMethod(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); }, Qt::QueuedConnection);
            } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                question = box->text();
                for (auto *b : box->buttons()) questionButtons << b->text().remove(u'&');
                SaveWidgetShot(box, QStringLiteral("vr_restore_question"));
                box->button(QMessageBox::No)->click();
            }
        });
        poll.start(20);
        QVERIFY(!VrConnect::RunRestore(folder.path()));
        poll.stop();
        QVERIFY2(dialogTexts.contains(QStringLiteral("Открыть")) && dialogTexts.contains(QStringLiteral("Отмена")),
                 qPrintable(dialogTexts.join(u'|')));
        for (const char *english : {"Open", "Cancel", "Look in:", "File name:", "Files of type:"})
            QVERIFY2(!dialogTexts.contains(QLatin1String(english)), english);
        QVERIFY2(question.contains(QStringLiteral("будет заменена копией")), qPrintable(question));
        questionButtons.sort();
        // Sorted so the check does not depend on the order of the buttons.
        QCOMPARE(questionButtons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    }

    // "Разархивация данных" with a backup made by another tool: after the
    // usual question a second one says the copy cannot be verified; "Нет"
    // leaves the database as it was, "Да" restores it.
    void backupWithoutDigestsAsksBeforeItIsTaken() {
        // vr.gdb gets a gbak backup first and a tForm row named после копии afterwards, so the
        // copy lacks it. After a restore marks() is 0, and while the database is unchanged it
        // stays 1. The no pass runs first, leaving the original in place for the yes pass.
        VrConnect::SetUpApplication();
        QTemporaryDir folder;
        const QString db = folder.filePath(QStringLiteral("vr.gdb"));
        create(db);
        const QString backup = folder.filePath(QStringLiteral("foreign.gbk"));
        QProcess gbak;
        gbak.start(QStandardPaths::findExecutable(QStringLiteral("gbak")),
                   {QStringLiteral("-b"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), db, backup});
        QVERIFY(gbak.waitForFinished(60000));
        QCOMPARE(gbak.exitCode(), 0);
        VrConnect::WriteConnectionPath(folder.path(), db);
        // Counts the marker rows on a fresh connection and commits, so each call sees the file as
        // it is at that moment.
        auto marks = [&] {
            Db d(db);
            const qint64 n = d.count(QStringLiteral("tForm"), QStringLiteral("where \"fName\" = 'после копии'"));
            d.t.commit();
            return n;
        };
        {
            Db d(db);
            d.exec(QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\") values ('-77', 'после копии')"));
            d.t.commit();
        }
        QCOMPARE(marks(), 1);
        for (const bool yes : {false, true}) {
            QString asked, told;
            QStringList buttons;
            QTimer poll;
            // Four cases: the file dialog gets the backup, the usual replace question is answered
            // Yes, and a box with a No button is the unverified question and gets this pass's
            // answer. Any other box is the closing notice, which is recorded and dismissed with
            // OK.
            connect(&poll, &QTimer::timeout, this, [&] {
                QWidget *w = QApplication::activeModalWidget();
                if (auto *dialog = qobject_cast<QFileDialog *>(w)) {
                    if (QWidget *focused = dialog->focusWidget()) focused->clearFocus();
                    dialog->selectFile(backup);
                    QMetaObject::invokeMethod(dialog, [dialog] { static_cast<QDialog *>(dialog)->accept(); }, Qt::QueuedConnection);
                } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
                    if (box->text().contains(QStringLiteral("будет заменена копией"))) {
                        box->button(QMessageBox::Yes)->click();
                    } else if (box->button(QMessageBox::No)) {
                        asked = box->text();
                        for (auto *b : box->buttons()) buttons << b->text().remove(u'&');
                        SaveWidgetShot(box, QStringLiteral("vr_restore_unverified_question"));
                        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
                    } else {
                        told = box->text();
                        box->button(QMessageBox::Ok)->click();
                    }
                }
            });
            poll.start(20);
            VrConnect::RunRestore(folder.path());
            poll.stop();
            QCOMPARE(asked, VrRestore::UnverifiedQuestion(backup));
            QVERIFY2(asked.contains(QStringLiteral("проверить восстановленные данные невозможно")), qPrintable(asked));
            buttons.sort();
            QCOMPARE(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
            if (yes) {
                QCOMPARE(told, QStringLiteral("База данных восстановлена"));
                QCOMPARE(marks(), 0);
            } else {
                QVERIFY2(told.endsWith(QStringLiteral("База данных не изменена.")), qPrintable(told));
                QCOMPARE(marks(), 1);
            }
            // Whichever answer was given, no file named by RestoringFileName(db) may be left
            // behind.
            QVERIFY(!QFile::exists(VrRestore::RestoringFileName(db)));
        }
    }

    // Without a screen the launcher still answers its command line.
    void commandLineNeedsNoScreen_data() {
        // Each row gives the arguments and the expected exit status: 0 for help, 2 for no
        // arguments or an unknown option.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0;
        QTest::newRow("nothing") << QStringList{} << 2;
        QTest::newRow("unknown") << QStringList{QStringLiteral("--restore-db=off")} << 2;
    }
    void commandLineNeedsNoScreen() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        // Without DISPLAY or WAYLAND_DISPLAY and with the xcb platform forced, a GUI application
        // could not connect to a display, so the launcher must answer these arguments without one
        // and exit normally.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        QProcess vr;
        vr.setProcessEnvironment(env);
        vr.start(QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(QStringLiteral("vr")), arguments);
        QVERIFY(vr.waitForFinished(30000));
        const QString out = QString::fromLocal8Bit(vr.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(vr.readAllStandardError());
        QCOMPARE(vr.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vr.exitCode(), code);
        // The help asked for goes to the output, a wrong call's to the errors.
        QVERIFY2((code == 0 ? out : err).startsWith(QStringLiteral("usage: vr --create-db=PATH")), qPrintable(out + err));
        QVERIFY2((code == 0 ? out : err).contains(QStringLiteral("Exit status: 0 done, 1 cancelled, refused or failed, 2 wrong arguments.")),
                 qPrintable(out + err));
    }

    // Creates a database with the vr program and then runs it again on the same path, which must
    // fail. It then has isql-fb count the rows of tDatabase, a step that is skipped when isql-fb
    // is not installed.
    void launcherCreatesADatabaseThatIsqlOpens() {
        QTemporaryDir folder;
        const QString db = folder.filePath(QStringLiteral("vr.gdb"));
        QProcess vr;
        vr.start(QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(QStringLiteral("vr")), {QStringLiteral("--create-db=") + db});
        QVERIFY(vr.waitForFinished(60000));
        QCOMPARE(vr.exitCode(), 0);
        QVERIFY(QFile::exists(db));
        QProcess again;
        again.start(QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(QStringLiteral("vr")), {QStringLiteral("--create-db=") + db});
        QVERIFY(again.waitForFinished(60000));
        QVERIFY(again.exitCode() != 0);
        const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
        if (isql.isEmpty()) QSKIP("isql-fb not installed");
        QProcess q;
        q.start(isql, {QStringLiteral("-q"), db});
        QVERIFY(q.waitForStarted());
        q.write("select 'rows=' || count(*) from \"tDatabase\";\nexit;\n");
        // Closing stdin gives isql-fb the end of its input after the exit command.
        q.closeWriteChannel();
        QVERIFY(q.waitForFinished(30000));
        QVERIFY2(q.readAllStandardOutput().contains("rows=1"), "isql-fb cannot read the new database");
    }
};

// A full application object, since the dialog slots show widgets.
QTEST_MAIN(TestVrLauncher)
#include "tst_vrlauncher.moc"
