// The mailing's queue build beside isql-fb running the same query, and
// "Обновить" of the options dialog beside isql-fb selecting from pFTIRebuild.
//
// Default: 2,000 people, 10,000 records; VR_BENCH_FULL=1: 10,000 people and
// 100,000 records.
#include "AppServices.h"
#include "BenchWork.h"
#include "FbSql.h"
#include "UfrmInform.h"
#include "UfrmOptions.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QRegularExpression>
#include <QTabWidget>
#include <QProgressBar>

using namespace BenchWork;

namespace {
// Only the exact value 1 turns the full size on; qEnvironmentVariableIntValue gives 0 for an unset
// or non-numeric variable, so those keep the default.
bool full() { return qEnvironmentVariableIntValue("VR_BENCH_FULL") == 1; }

// people contacts, each with one office and one person; events more events
// on the first contacts, so the four tables hold records rows together.
QString fillBlock(int contacts, int events, const QString &group) {
    // %1 is the contact count, %2 the event count and %3 the group, spliced in as a quoted
    // literal. Each contact pass inserts three tObject rows and one row each in tContact, tOffice
    // and tPeople. Each event pass inserts two rows and picks its contact by mod(i, %1), so events
    // wrap round the contacts.
    return QStringLiteral(
               "execute block as\n"
               "declare i integer = 0;\n"
               "declare c char(12); declare o char(12); declare p char(12); declare e char(12);\n"
               "begin\n"
               "  while (i < %1) do begin\n"
               "    c = 'BC' || lpad(i, 10, '0'); o = 'BO' || lpad(i, 10, '0'); p = 'BP' || lpad(i, 10, '0');\n"
               "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:c, 0, current_timestamp, 'Contact', 0);\n"
               "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:o, 0, current_timestamp, 'Office', 0);\n"
               "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:p, 0, current_timestamp, 'People', 0);\n"
               "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values (:c, '%3', 'Фирма Ромашка ' || :i, '-3');\n"
               "    insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fEMail\") values (:o, :c, 'Главный офис', 'office' || :i || '@example.ru');\n"
               "    insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fLastName\", \"fEMail\") values (:p, :c, :o, 'Иванов' || :i, 'p' || :i || '@example.ru');\n"
               "    i = i + 1;\n"
               "  end\n"
               "  i = 0;\n"
               "  while (i < %2) do begin\n"
               "    e = 'BE' || lpad(i, 10, '0'); c = 'BC' || lpad(mod(i, %1), 10, '0');\n"
               "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:e, 0, current_timestamp, 'Event', 0);\n"
               "    insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
               "values (:e, :c, :c, cast('2026-03-05' as timestamp), 'звонок по договору ' || :i, 0, '-3');\n"
               "    i = i + 1;\n"
               "  end\n"
               "end")
        .arg(contacts)
        .arg(events)
        .arg(group);
}

// Prints one row with both times, the ratio ours/theirs and the goal text. The ratio is -1 when
// the anchor failed (-1) or took 0; for example, 30 ms against 20 ms gives 1.50.
void line(const char *figure, double ours, const char *anchor, double theirs, const char *goal) {
    std::printf("%-44s %9.1f ms | %-40s %9.1f ms | ratio %5.2f | goal %s\n", figure, ours, anchor, theirs,
                theirs > 0 ? ours / theirs : -1.0, goal);
    // Flushing makes each row appear at once even when stdout is a pipe and the next benchmark
    // runs for minutes.
    std::fflush(stdout);
}

// isql-fb's own elapsed time of the script's statements, summed (its start
// and connect left out); -1 on failure.
double isqlStatementsMs(const QString &db, const QString &script, const QString &folder) {
    // Every round rewrites the same bench.sql in the bench folder.
    const QString file = folder + QStringLiteral("/bench.sql");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    // "set stats on" makes isql-fb print an "Elapsed time = … sec" line after each statement,
    // which the pattern below collects.
    f.write((QStringLiteral("set stats on;\n") + script).toUtf8());
    f.close();
    QProcess p;
    // -ch UTF8 lets the Cyrillic literals in the script pass as UTF-8, and -i runs the file
    // against db.
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                                       QStringLiteral("SYSDBA"), QStringLiteral("-i"), file, db});
    // The wait is 1,800,000 ms (30 minutes). A timeout and a nonzero exit code both give -1.
    if (!p.waitForFinished(1800000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    static const QRegularExpression elapsed(QStringLiteral("Elapsed time\\s*=\\s*([0-9.]+)\\s*sec"));
    double sum = 0;
    // The seconds of every match are summed; for example, 0.012 and 0.003 give 0.015 s, returned
    // as 15 ms. If no line matches, the result is 0, not -1.
    for (auto m = elapsed.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); m.hasNext();) sum += m.next().captured(1).toDouble();
    return sum * 1000;
}

// A database of its own, filled once; the modules start for each of our runs
// and are gone while isql-fb has the file (the embedded engine locks it).
struct Bench {
    // QTemporaryDir replaces XXXXXX with a unique suffix and removes the folder with the struct,
    // so db is usable only while this Bench lives.
    QTemporaryDir dir{QStringLiteral("/tmp/bench_options_XXXXXX")};
    QString db;

    // Returns an empty string on success and an error text otherwise; it sets db as it goes.
    QString make(int contacts, int events) {
        if (!dir.isValid()) return QStringLiteral("no folder");
        db = dir.filePath(QStringLiteral("vr.gdb"));
        QString e = createDatabase(db);
        if (!e.isEmpty()) return e;
        QString group;
        {
            // The scope stops these modules before execute() opens the file. The group read here
            // is stamped on every filled contact.
            Modules first;   // the first start makes the administrator
            e = first.start(dir.path() + u'/', db);
            if (!e.isEmpty()) return e;
            group = first.dm->CurrentUserGroup.trimmed();
        }
        execute(db, {fillBlock(contacts, events, group)});
        return QString();
    }
};

// Runs three rounds. Each round times the queue build through the dialog, then, once the modules
// are gone, runs the same query in isql-fb; keepBest folds each round into ours and theirs.
QString benchMailing(Bench &b, int people) {
    const QString message = QStringLiteral("Уважаемый [People.LastName]!\r\nФирма [Contact.Name] приглашается на выставку.");
    QString script;
    double ours = -1, theirs = -1;
    int lines = 0;
    for (int round = 0; round < 3; ++round) {
        {
            Modules m;
            const QString e = m.start(b.dir.path() + u'/', b.db);
            if (!e.isEmpty()) return e;
            TfrmInform dialog;
            dialog.edtSubject->setText(QStringLiteral("Приглашение"));
            dialog.edtMessage->setPlainText(message);
            // The script is built in the first round only and is reused by later rounds.
            if (script.isEmpty()) {
                // The query the dialog sends, for isql-fb.
                QString peopleFields;
                const QStringList parts = TfrmInform::SplitMessage(message);
                // The loop takes the odd indexes 1, 3, 5…, and each adds one select item preceded
                // by " ,".
                for (int i = 1; i < parts.size(); i += 2)
                    peopleFields += QStringLiteral(" ,") + TfrmInform::ResolvePlaceholder(parts[i]).SelectItem;
                // The contact list's conditions, taken as the dialog takes them.
                FbDataSet &contacts = m.work->qryContact;
                QString extwhere, userFilter;
                // If neither macro exists, extwhere becomes (1=1) and, because it starts with '(',
                // userFilter stays empty.
                if (contacts.hasMacro(QStringLiteral("extwhere"))) extwhere = contacts.macro(QStringLiteral("extwhere"));
                else if (!contacts.hasMacro(QStringLiteral("user_filter"))) extwhere = QStringLiteral("(1=1)");
                if (contacts.hasMacro(QStringLiteral("user_filter"))) userFilter = contacts.macro(QStringLiteral("user_filter"));
                // For example, if extwhere is empty and user_filter is blank, userFilter becomes
                // (1=1).
                if (userFilter.trimmed().isEmpty() && !extwhere.trimmed().startsWith(u'(')) userFilter = QStringLiteral("(1=1)");
                QHash<QString, Variant> params;
                // A contact-list param of the same name, copied below, replaces this value, since
                // insert overwrites.
                params.insert(QStringLiteral("aUser"), Variant(m.dm->CurrentUserID));
                for (const QString &name : contacts.paramNames())
                    if (name.startsWith(QStringLiteral("fv")) || name == u"aUser" || name == u"ne") params.insert(name, contacts.param(name));
                // The ";\n" ends the statement for isql-fb.
                script = withLiterals(TfrmInform::GetMailSql(),
                                      {{QStringLiteral("extwhere"), extwhere},
                                       {QStringLiteral("user_filter"), userFilter},
                                       {QStringLiteral("people_fields"), peopleFields}},
                                      params) +
                         QStringLiteral(";\n");
                // Setting VR_BENCH_SHOW_SQL to any value prints the script to stderr.
                if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) std::fprintf(stderr, "%s\n", qPrintable(script));
            }
            QElapsedTimer t;
            // The timing covers only building the queue lines and saving the file, not the
            // modules' start or the dialog setup.
            t.start();
            const QStringList q = dialog.QueueLines(m.work->qryContact);
            const QString file = TfrmInform::SaveQueue(q);
            keepBest(ours, t.nsecsElapsed() / 1e6);
            // The printed line count leaves out two of the queue's lines.
            lines = q.size() - 2;
            QFile::remove(file);
        }
        // This runs after the block has closed, so the modules have released the database file
        // that isql-fb needs.
        keepBest(theirs, isqlStatementsMs(b.db, script, b.dir.path()));
    }
    const QByteArray figure = QStringLiteral("mailing queue, %1 people (%2 lines)").arg(people).arg(lines).toUtf8();
    line(figure.constData(), ours, "isql-fb, the same query (its stats)", theirs, "<= 1.5");
    return QString();
}

QString benchRebuild(Bench &b, int records) {
    // Emptying tFTI first makes each selection from pFTIRebuild start from nothing; the commits
    // keep the delete and the select apart.
    const QString script = QStringLiteral("delete from \"tFTI\";\ncommit;\nselect count(*) from \"pFTIRebuild\";\ncommit;\n");
    // Messages become no-ops for the rest of the process, so nothing shown during the rebuild
    // waits for a user.
    AppServices::hooks().messageBox = [](const QString &, const QString &, AppServices::Icon) {};
    double ours = -1, theirs = -1;
    int shown = 0;
    for (int round = 0; round < 3; ++round) {
        {
            Modules m;
            const QString e = m.start(b.dir.path() + u'/', b.db);
            if (!e.isEmpty()) return e;
            // The hook switches to the filter page, times the click on btnRebuild, records the
            // progress bar's value and rejects the dialog.
            TfrmOptions::ModalHook = [&ours, &shown](TfrmOptions &d) {
                d.pgcOptions->setCurrentWidget(d.shtFilter);
                QElapsedTimer t;
                t.start();
                d.btnRebuild->click();
                keepBest(ours, t.nsecsElapsed() / 1e6);
                shown = d.pbrProgress->value();
                d.reject();
            };
            TfrmOptions::Execute();
            // Clearing the hook after Execute keeps any later Execute from running this lambda.
            TfrmOptions::ModalHook = nullptr;
        }
        keepBest(theirs, isqlStatementsMs(b.db, script, b.dir.path()));
    }
    const QByteArray figure = QStringLiteral("\"Обновить\", %1 records (bar at %2)").arg(records).arg(shown).toUtf8();
    line(figure.constData(), ours, "isql-fb, delete + select from pFTIRebuild", theirs, "<= 1.2");
    return QString();
}
} // namespace

int main(int argc, char **argv) {
    // The platform must be set before QApplication is constructed, since it is read then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir keys;
    // The key file lives in a temporary folder that exists until main returns.
    qputenv("VR_KEY_FILE", keys.filePath(QStringLiteral("key")).toLocal8Bit());
    const bool big = full();
    QString e;
    {
        Bench b;
        const int people = big ? 10000 : 2000;
        // With 0 events, only contacts are made, each with one office and one person.
        e = b.make(people, 0);
        if (e.isEmpty()) e = benchMailing(b, people);
    }
    // The second bench runs only if the first succeeded, and after the first Bench and its folder
    // are gone.
    if (e.isEmpty()) {
        Bench b;
        const int records = big ? 100000 : 10000;
        // For example, 10,000 records give 2,500 contacts, which make 7,500 contact, office and
        // person rows, plus 10,000 − 7,500 = 2,500 events.
        const int contacts = records / 4;
        e = b.make(contacts, records - 3 * contacts);
        if (e.isEmpty()) e = benchRebuild(b, records);
    }
    // Any error from either bench is printed to stderr and makes the exit code 1.
    if (!e.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    return 0;
}
