// "Выбор контакта" for a document from the document program on a database of
// 100 000 contacts: the contacts fetched, scored against the firm's name and
// sorted, until the dialog is up; beside the same minimal work by hand in the
// same process: a bare statement fetching the same rows on the same
// connection, each name scored by the same function, the rows sorted by the
// same order (by the score and the case-folded name, each made once per row,
// as the dialog does). Best of 3, warm, the order alternating.
//   bench_selectcontact              100 000 contacts
//   VR_BENCH_CONTACTS=N ...          N contacts
#include "AppServices.h"
#include "BenchBest.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMain.h"
#include "UfrmSelectContact.h"
#include "UqdTextUtils.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

const char *const ContactsSql = "select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" > '000000000000')";

QString makeDatabase(const QString &bin, const QString &path) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bin + QStringLiteral("/vr"), {QStringLiteral("--create-db=") + path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return QStringLiteral("vr --create-db failed: ") + QString::fromLocal8Bit(p.readAll());
    return QString();
}

// Names of a few words each, some like the firm's.
void fillContacts(FbDatabase &db, const QString &group, int contacts) {
    FbTransaction t(&db);
    t.start();
    FbStatement st(&db, &t);
    st.setParamCheck(false);
    st.setSql(QStringLiteral("execute block as declare i integer = 0; begin\n"
                             "  while (i < %1) do begin\n"
                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values\n"
                             "      ('BENCH' || lpad(:i, 7, '0'), '%2',\n"
                             "       decode(mod(:i, 4), 0, 'ООО Ромашка ', 1, 'Торговый дом Лютик ', 2, 'ИП Васильев ', 'Завод Стройдеталь ') || lpad(:i, 6, '0'), '-3');\n"
                             "    i = i + 1; end end")
                  .arg(contacts)
                  .arg(group));
    st.execute();
    st.close();
    t.commit();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    const int contacts = qEnvironmentVariableIsSet("VR_BENCH_CONTACTS") ? qEnvironmentVariableIntValue("VR_BENCH_CONTACTS") : 100000;
    const QString bin = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../bin"));
    QTemporaryDir dir, key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (const QString error = makeDatabase(bin, db); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db).toUtf8());
    settings.close();
    SetProgramFolderForTests(dir.path());

    int shown = 0;
    QString first, firstByHand;
    const QString firm = QStringLiteral("Ромашка, общество с ограниченной ответственностью");
    auto dm = std::make_unique<TdtmMain>();
    dtmMain = dm.get();
    dm->DataModuleCreate({});
    if (!dm->Connected()) return 1;
    const QString group = GetValueByPath(&dm->Values(), QStringLiteral("aGroup")).toString().trimmed();
    fillContacts(dm->dtbMain, group, contacts);
    const bool viewAll = dm->CanViewAll();

    auto ours = [&] {
        double v = -1;
        QElapsedTimer timer;
        TfrmSelectContact::ModalHook = [&](TfrmSelectContact &d) {
            v = timer.nsecsElapsed() / 1e6;
            shown = d.qryContact.recordCount();
            first = d.qryContact.fieldByName(QStringLiteral("fName"))->asString();
            d.btnCancel->click();
        };
        QString type, contact;
        timer.start();
        TfrmSelectContact::Execute(firm, type, contact, QStringLiteral("Счет № 1"));
        TfrmSelectContact::ModalHook = nullptr;
        return v;
    };
    auto byHand = [&] {
        return BenchBest::ms([&] {
            struct Row {
                int rel;
                QString name, object, key;
            };
            std::vector<Row> rows;
            const TextLikeness likeness(SplitWords(firm, 4));
            FbTransaction t(&dm->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&dm->dtbMain, &t);
            st.setSql(TfrmSelectContact::ContactSql(viewAll));
            if (!viewAll) st.setParam(QStringLiteral("aGroup"), Variant(group));
            st.execute();
            for (; !st.eof(); st.next()) {
                const QString name = st.value(1).toString();
                rows.push_back({-likeness.Of(name, 4), name, st.value(0).toString(), name.toCaseFolded()});
            }
            st.close();
            t.commit();
            std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.rel != b.rel ? a.rel < b.rel : a.key < b.key; });
            firstByHand = rows.empty() ? QString() : rows.front().name;
        });
    };
    // Where the anchor's time goes: the fetch alone.
    auto fetchOnly = [&] {
        return BenchBest::ms([&] {
            FbTransaction t(&dm->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&dm->dtbMain, &t);
            st.setSql(TfrmSelectContact::ContactSql(viewAll));
            if (!viewAll) st.setParam(QStringLiteral("aGroup"), Variant(group));
            st.execute();
            QString sink;
            for (; !st.eof(); st.next()) sink = st.value(1).toString();
            st.close();
            t.commit();
        });
    };
    const std::vector<double> best = BenchBest::alternating(3, {ours, byHand, fetchOnly});
    dm->CloseConnection();
    dm->DataModuleDestroy();
    dm.reset();
    dtmMain = nullptr;
    std::printf("Выбор контакта, %d contacts (fetch, score, sort, shown) %8.1f ms   by hand (fetch, score, sort) %8.1f ms   ratio %5.2f   goal <= 1.5 and < 300 ms"
                "   (%d rows, first \"%s\", by hand \"%s\")\n",
                contacts, best[0], best[1], best[1] > 0 ? best[0] / best[1] : 0.0, shown, qPrintable(first), qPrintable(firstByHand));
    std::printf("  of the anchor, the fetch alone %.1f ms\n", best[2]);
    return 0;
}
