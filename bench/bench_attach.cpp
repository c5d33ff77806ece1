// Attachments and questionnaires of an event, on a database the launcher made
// from the templates, in one run:
// - 100 MB attached, opened and written back by the event editor, beside a
//   bare FbStatement insert, read and update of the same bytes; the peak
//   memory growth of each;
// - the attachment list of 50 files of 10 MB beside 50 of 1 KB;
// - a 100-question questionnaire opened and saved, beside bare statements
//   running the dialog's own statements in one transaction on the same
//   connection, each text prepared once (best of 5 after a warm-up, the
//   order alternating).
// The peak memory growth of the 100 MB is taken on processes of their own.
//   bench_attach               100 MB, 50 x 10 MB
//   VR_BENCH_MB=n ...          n MB for the first, n/10 MB per listed file
#include "AppServices.h"
#include "BenchWork.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "RealDatabase.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmAttachDlg.h"
#include "UfrmDynamic.h"
#include "UfrmForm.h"
#include "UqdFIB.h"
#include "UqdVarUtils.h"
#include "UqdXmlParser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

class TfrmBenchEvent : public TfrmAttachDlg {
public:
    using TfrmAttachDlg::TfrmAttachDlg;
    QString TableName() const override { return QStringLiteral("Event"); }
};

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }
void keepWorst(double &worst, double v) { worst = qMax(worst, v); }

// This process's peak resident size, in kB (Linux).
long peakKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString makeFile(const QString &path, qint64 size) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("cannot write ") + path;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    QRandomGenerator gen(7);
    gen.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
    for (qint64 left = size; left > 0; left -= chunk.size()) f.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
    return QString();
}

struct Session : BenchWork::Modules {
    std::unique_ptr<TqdFIBDataSet> events;
    QString contact;

    QString start(const QString &folder, const QString &path) {
        if (QString error = Modules::start(folder, path); !error.isEmpty()) return error;
        FbDataSet &c = work->qryContact;
        dm->BindVariables(c);
        c.open();
        c.append();
        c.fieldByName(QStringLiteral("fName"))->setValue(Variant(QStringLiteral("Альфа")));
        c.fieldByName(QStringLiteral("fGroup"))->setValue(Variant(dm->CurrentUserGroup));
        c.fieldByName(QStringLiteral("fKind"))->setValue(Variant(QStringLiteral("-3")));
        c.post();
        dm->trnWorkWrite.commit();
        contact = c.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        events = std::make_unique<TqdFIBDataSet>();
        dm->UseWorkTransactions(*events, QStringLiteral("qryBenchEvent"));
        dm->LoadDataSetSQL(*events, QStringLiteral("Event"));
        dm->BindVariables(*events);
        return QString();
    }
    QString newEvent() {
        const QString id = dm->NewID();
        ExecCommand(dm->trnWorkWrite,
                    QStringLiteral("execute procedure \"pEventInsert\"(:a, :c, :c, current_timestamp, null, '-3', '-3', '-3', 'визит', 0, '-3', null, 0)"),
                    MakeVarList({Variant("a"), Variant(id), Variant("c"), Variant(contact)}).get());
        events->close();
        events->open();
        return id;
    }
    // The event editor on event id, with act run once it shows; cancelled.
    void editEvent(const QString &id, const std::function<void(TfrmAttachDlg &)> &act) {
        events->locate(QStringLiteral("fObject"), Variant(id));
        TfrmDataDlg::ModalHook = [&act](TfrmDataDlg &d) {
            act(static_cast<TfrmAttachDlg &>(d));
            d.btnCancel->click();
        };
        TfrmDataDlg::Execute<TfrmBenchEvent>(events.get(), false);
        TfrmDataDlg::ModalHook = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void stop() {
        events.reset();
        Modules::stop();
    }
};

struct Steps {
    double attach = -1, open = -1, back = -1;
    void keepBest(const Steps &o) {
        BenchWork::keepBest(attach, o.attach);
        BenchWork::keepBest(open, o.open);
        BenchWork::keepBest(back, o.back);
    }
};

// The editor on the event: attach, open into the temporary folder, write back.
void editorRound(Session &s, const QString &event, const QString &big, Steps &out) {
    s.editEvent(event, [&](TfrmAttachDlg &d) {
        QElapsedTimer t;
        t.start();
        d.AttachFile(big, QString());
        out.attach = ms(t);
        const QString id = d.lvwAttach->item(d.lvwAttach->count() - 1)->data(Qt::UserRole).toString();
        t.restart();
        d.OpenAttachment(id);
        out.open = ms(t);
        t.restart();
        d.SaveOpened();
        out.back = ms(t);
    });
}

// The floor: the same bytes by one statement each, streamed; the read goes
// to copy, removed at the end as the editor's copy stays until its dialog
// closes. Empty on success.
QString bareRound(Session &s, const QString &event, const QString &big, const QString &copy, qint64 bytes, Steps &out) {
    const QString id = s.dm->NewID();
    FbTransaction &w = s.dm->trnWorkWrite;
    FbStatement q(&s.dm->dtbMain, &w);
    QElapsedTimer t;
    t.start();
    {
        QFile file(big);
        file.open(QIODevice::ReadOnly);
        w.startIfNeeded();
        q.setSql(QStringLiteral("insert into \"tAttach\" (\"fObject\", \"fRef\", \"fName\", \"fContent\") values (:a, :r, 'big.bin', :c)"));
        q.setParam(QStringLiteral("a"), Variant(id));
        q.setParam(QStringLiteral("r"), Variant(event));
        q.setParamStream(QStringLiteral("c"), &file);
        q.execute();
        q.close();
        w.commit();
    }
    out.attach = ms(t);
    t.restart();
    {
        QFile file(copy);
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        w.startIfNeeded();
        q.setSql(QStringLiteral("select \"fContent\" from \"tAttach\" where \"fObject\" = :a"));
        q.setParam(QStringLiteral("a"), Variant(id));
        q.execute();
        q.readBlob(0, file);
        q.close();
        w.commit();
        if (file.size() != bytes) return QStringLiteral("the bare read gave %1 bytes").arg(file.size());
    }
    out.open = ms(t);
    t.restart();
    {
        QFile file(big);
        file.open(QIODevice::ReadOnly);
        w.startIfNeeded();
        q.setSql(QStringLiteral("update \"tAttach\" set \"fContent\" = :c where \"fObject\" = :a"));
        q.setParam(QStringLiteral("a"), Variant(id));
        q.setParamStream(QStringLiteral("c"), &file);
        q.execute();
        q.close();
        w.commit();
    }
    out.back = ms(t);
    QFile::remove(copy);
    return QString();
}

// The peak memory growth of each side, measured on processes of their own: a
// process's peak after the sides' three steps, less that of a process that
// does all the same but them (the data modules logged in, an event made, for
// the editor its dialog opened and cancelled). In one process the heap
// freed by earlier rounds is reused without growing the resident size, and
// the first round's peak stays.
constexpr int kPeakRounds = 2;
struct PeakGrowth {
    double editor = -1, bare = -1;
};

// This program as a child on a copy of the database: its peak in kB, -1 on failure.
long childPeakKb(const QString &side, const QString &stock, const QString &big) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (!QFile::copy(stock, db)) return -1;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VR_BENCH_PEAK_SIDE"), side);
    env.insert(QStringLiteral("VR_BENCH_PEAK_DB"), db);
    env.insert(QStringLiteral("VR_BENCH_PEAK_FILE"), big);
    env.insert(QStringLiteral("VR_KEY_FILE"), dir.filePath(QStringLiteral("key")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QCoreApplication::applicationFilePath(), {});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "the %s child failed: %s\n", qPrintable(side), p.readAllStandardError().constData());
        return -1;
    }
    const QList<QByteArray> words = p.readAllStandardOutput().trimmed().split(' ');
    return words.value(0) == "peak" ? words.value(1).toLong() : -1;
}

QString measurePeaks(const QString &db, const QString &big, PeakGrowth &out) {
    const QString stock = db + QStringLiteral(".stock");
    if (!QFile::copy(db, stock)) return QStringLiteral("cannot copy the database");
    for (int round = 0; round < kPeakRounds; ++round)
        for (const auto &[side, growth] : {std::pair{QStringLiteral("editor"), &out.editor}, std::pair{QStringLiteral("bare"), &out.bare}}) {
            const long idle = childPeakKb(side + QStringLiteral("-idle"), stock, big), work = childPeakKb(side, stock, big);
            if (idle < 0 || work < 0) return QStringLiteral("a memory child failed");
            keepWorst(*growth, (work - idle) / 1024.0);
        }
    QFile::remove(stock);
    return QString();
}

// The child's side: prints "peak <kB>".
int peakChild(qint64 bytes) {
    const QString side = qEnvironmentVariable("VR_BENCH_PEAK_SIDE"), db = qEnvironmentVariable("VR_BENCH_PEAK_DB"),
                  big = qEnvironmentVariable("VR_BENCH_PEAK_FILE");
    const QString folder = QFileInfo(db).absolutePath();
    TfrmAttachDlg::OpenFile = [](const QString &) { return true; };
    Session s;
    if (QString e = s.start(folder, db); !e.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    const QString event = s.newEvent();
    Steps steps;
    if (side == u"editor") editorRound(s, event, big, steps);
    else if (side == u"editor-idle") s.editEvent(event, [](TfrmAttachDlg &) {});
    else if (side == u"bare") {
        if (QString e = bareRound(s, event, big, QDir(folder).filePath(QStringLiteral("bare.bin")), bytes, steps); !e.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(e));
            return 1;
        }
    }
    const long kb = peakKb();
    s.stop();
    std::printf("peak %ld\n", kb);
    std::fflush(stdout);
    return 0;
}

// 100 questions: strings, integers and dates in turn.
QString questionnaire() {
    QString fields;
    const char *const types[] = {"string_s", "integer", "datetime"};
    for (int i = 0; i < 100; ++i)
        fields += QStringLiteral("<field><name>q%1</name><type>%2</type><caption>вопрос %1</caption></field>").arg(i).arg(QLatin1String(types[i % 3]));
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Анкета</caption><data><table><name>Big</name><fields>%1"
                          "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>")
        .arg(fields);
}
} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    AppServices::hooks().confirm = [](const QString &, const QString &) { return false; };
    BenchWork::binFolderUnlessTold();
    const qint64 mb = BenchWork::sizeFromEnv("VR_BENCH_MB", 100);
    if (qEnvironmentVariableIsSet("VR_BENCH_PEAK_SIDE")) return peakChild(mb << 20);
    QTemporaryDir dir, key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    auto fail = [](const QString &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    };
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (QString e = RealDb::Create(db); !e.isEmpty()) return fail(e);
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    if (QString e = makeFile(big, mb << 20); !e.isEmpty()) return fail(e);
    PeakGrowth peak;
    if (QString e = measurePeaks(db, big, peak); !e.isEmpty()) return fail(e);
    Session s;
    if (QString e = s.start(dir.path(), db); !e.isEmpty()) return fail(e);
    TfrmAttachDlg::OpenFile = [](const QString &) { return true; };

    // ---- 100 MB through the editor and through a bare statement --------------
    Steps byEditor, byStatement;
    // Round 0 warms both sides up (the engine's page cache, the first folders).
    for (int round = 0; round < 4; ++round) {
        Steps o, b;
        const QString event = s.newEvent();
        editorRound(s, event, big, o);
        if (QString e = bareRound(s, event, big, dir.filePath(QStringLiteral("bare%1.bin").arg(round)), mb << 20, b); !e.isEmpty()) return fail(e);
        if (round > 0) {
            byEditor.keepBest(o);
            byStatement.keepBest(b);
        }
    }
    auto line = [](const char *what, double ours, double anchor, const char *goal) {
        std::printf("%-36s editor %8.1f ms   bare statement %8.1f ms   ratio %5.2f   goal %s\n", what, ours, anchor, anchor > 0 ? ours / anchor : 0.0, goal);
        std::fflush(stdout);
    };
    std::printf("%lld MB file, best of 3 after a warm-up round\n", static_cast<long long>(mb));
    line("attach", byEditor.attach, byStatement.attach, "<= 1.3");
    line("open into the temporary folder", byEditor.open, byStatement.open, "<= 1.3");
    line("write back", byEditor.back, byStatement.back, "<= 1.3");
    line("all three", byEditor.attach + byEditor.open + byEditor.back, byStatement.attach + byStatement.open + byStatement.back, "<= 1.3");
    std::printf("%-36s editor %8.1f MB   bare statement %8.1f MB   goal < 32 MB (each in a process of its own beside one that does all "
                "but the three steps; worst of %d)\n",
                "peak memory growth", peak.editor, peak.bare, kPeakRounds);
    std::fflush(stdout);

    // ---- the attachment list: 50 large files beside 50 small ----------------
    const qint64 each = qMax<qint64>((mb << 20) / 10, 1024);
    const QString large = dir.filePath(QStringLiteral("large.bin")), small = dir.filePath(QStringLiteral("small.bin"));
    if (QString e = makeFile(large, each); !e.isEmpty()) return fail(e);
    if (QString e = makeFile(small, 1024); !e.isEmpty()) return fail(e);
    double listLarge = -1, listSmall = -1;
    int listed = 0;
    {
        const QString largeEvent = s.newEvent(), smallEvent = s.newEvent();
        FbTransaction &w = s.dm->trnWorkWrite;
        FbStatement q(&s.dm->dtbMain, &w);
        for (const auto &[event, path] : {std::pair{largeEvent, large}, std::pair{smallEvent, small}}) {
            w.startIfNeeded();
            for (int i = 0; i < 50; ++i) {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                q.setSql(QStringLiteral("insert into \"tAttach\" (\"fObject\", \"fRef\", \"fName\", \"fContent\") values (:a, :r, :n, :c)"));
                q.setParam(QStringLiteral("a"), Variant(s.dm->NewID()));
                q.setParam(QStringLiteral("r"), Variant(event));
                q.setParam(QStringLiteral("n"), Variant(QStringLiteral("файл %1.bin").arg(i)));
                q.setParamStream(QStringLiteral("c"), &file);
                q.execute();
                q.close();
            }
            w.commit();
        }
        for (int round = 0; round < 4; ++round) {   // round 0 warms up
            for (const auto &[event, best] : {std::pair{largeEvent, &listLarge}, std::pair{smallEvent, &listSmall}}) {
                s.editEvent(event, [&, best = best](TfrmAttachDlg &d) {
                    QElapsedTimer t;
                    t.start();
                    d.RefreshList();
                    if (round > 0) BenchWork::keepBest(*best, ms(t));
                    listed = d.lvwAttach->count();
                });
            }
        }
    }
    std::printf("%-36s %lld MB each %8.1f ms   1 KB each %8.1f ms   ratio %5.2f   goal <= 1.2 (%d items)\n", "list of 50 attachments",
                static_cast<long long>(each >> 20), listLarge, listSmall, listSmall > 0 ? listLarge / listSmall : 0.0, listed);
    std::fflush(stdout);

    // ---- a questionnaire of 100 questions ------------------------------------
    const QString file = dir.filePath(QStringLiteral("big.rpt.xml"));
    {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(XmlSaveBytes(XmlLoadString(questionnaire()).get()));
    }
    TfrmForm::OpenFormFile = [file](QWidget *) { return file; };
    TfrmForm::ModalHook = [](TfrmForm &d) {
        d.btnAdd->click();
        d.btnOK->click();
    };
    QString formId;
    if (!TfrmForm::Execute(formId) || formId.isEmpty()) return fail(QStringLiteral("the questionnaire was not imported"));
    TfrmForm::ModalHook = nullptr;
    IqdVarListPtr row;
    SelectRow(s.dm->trnWorkRead, QStringLiteral("select \"fVal\" from \"tForm\" where \"fObject\" = :a"), MakeVarList({Variant("a"), Variant(formId)}).get(), row);
    const auto definition = XmlLoadString(row->ValueAt(0).toString());
    const QString inst = s.dm->NewID();
    ExecCommand(s.dm->trnWorkWrite, QStringLiteral("execute procedure \"pFormDatInsert\"(:a, :o, :f, 0, current_date)"),
                MakeVarList({Variant("a"), Variant(inst), Variant("o"), Variant(s.contact), Variant("f"), Variant(formId)}).get());
    // The answers are set once through the instance's setters; every timed run
    // reads them into the dialog and saves them again. The anchor runs the
    // statements the dialog runs, with nothing around them, in one transaction
    // on the same connection, each distinct text prepared once: the
    // instance's age read, its selects (every row fetched), the age read
    // again with a lock, the setter of each answer with the same value, the
    // instance marked changed and its age read back; then the commit.
    QStringList selects;
    TqdNode *table = definition->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table"));
    for (const QString &sql : BuildExtSelectSQL(table)) selects << sql;
    const char *const suffixes[] = {"Str", "Int", "DateTime"};
    auto answer = [](int i) {
        switch (i % 3) {
        case 0: return Variant(QStringLiteral("ответ %1").arg(i));
        case 1: return Variant(i * 7);
        default: return Variant(QStringLiteral("2026-03-17"));
        }
    };
    auto bare = [&] {
        QElapsedTimer t;
        t.start();
        FbTransaction tr(&s.dm->dtbMain);
        tr.start();
        auto run = [&](FbStatement &q) {
            q.execute();
            while (!q.eof()) q.next();
            q.close();
        };
        const QString age = QStringLiteral("select \"fAge\", \"fTable\" from \"tObject\" where \"UID\" = :\"aObject\"");
        FbStatement read(&s.dm->dtbMain, &tr), locked(&s.dm->dtbMain, &tr), changed(&s.dm->dtbMain, &tr);
        read.setSql(age);
        read.setParam(QStringLiteral("aObject"), Variant(inst));
        run(read);
        for (const QString &sql : selects) {
            FbStatement q(&s.dm->dtbMain, &tr);
            q.setSql(sql);
            q.setParam(QStringLiteral("aOwner"), Variant(inst));
            run(q);
        }
        locked.setSql(age + QStringLiteral(" with lock"));
        locked.setParam(QStringLiteral("aObject"), Variant(inst));
        locked.execute();
        const QString kind = locked.eof() ? QString() : locked.value(1).toString().trimmed();
        locked.close();
        std::vector<std::unique_ptr<FbStatement>> setters;
        for (const char *suffix : suffixes) {
            setters.push_back(std::make_unique<FbStatement>(&s.dm->dtbMain, &tr));
            setters.back()->setSql(QStringLiteral("select \"oDone\" from \"pExt%1Set\"(:\"aOwner\", :\"aClass\", :\"aVal\")").arg(QLatin1String(suffix)));
        }
        for (int i = 0; i < 100; ++i) {
            FbStatement &q = *setters[i % 3];
            q.setParam(QStringLiteral("aOwner"), Variant(inst));
            q.setParam(QStringLiteral("aClass"), Variant(i));
            q.setParam(QStringLiteral("aVal"), answer(i));
            run(q);
        }
        changed.setSql(QStringLiteral("execute procedure \"pObjectChanged\"(:\"aObject\", :\"aTable\")"));
        changed.setParam(QStringLiteral("aObject"), Variant(inst));
        changed.setParam(QStringLiteral("aTable"), Variant(kind.isEmpty() ? QStringLiteral("FormDat") : kind));
        changed.execute();
        changed.close();
        run(read);
        tr.commit();
        return ms(t);
    };
    bare();   // the answers in place
    double form = -1, anchor = -1;
    for (int round = 0; round < 6; ++round) {   // round 0 warms up
        const int order[2] = {round % 2, 1 - round % 2};
        for (int side : order) {
            if (side == 0) {
                TfrmDynamic::ModalHook = [](TfrmDynamic &d) { d.btnOK->click(); };
                double period = 0;
                int done = 0;
                QElapsedTimer t;
                t.start();
                TfrmDynamic::Execute(definition.get(), inst, period, done);
                if (round > 0) BenchWork::keepBest(form, ms(t));
                TfrmDynamic::ModalHook = nullptr;
            } else {
                const double took = bare();
                if (round > 0) BenchWork::keepBest(anchor, took);
            }
        }
    }
    IqdVarListPtr kept;
    SelectRow(s.dm->trnWorkRead, QStringLiteral("select count(*) from \"tExtStr\" where \"fOwner\" = :o and \"fVal\" starting with 'ответ'"),
              MakeVarList({Variant("o"), Variant(inst)}).get(), kept);
    std::printf("%-36s dialog %8.1f ms   bare statements %8.1f ms   ratio %5.2f   goal <= 1.5 (answers kept: %s)\n",
                "100-question questionnaire", form, anchor, anchor > 0 ? form / anchor : 0.0, qPrintable(kept->ValueAt(0).toString()));
    std::fflush(stdout);
    s.stop();
    return 0;
}
