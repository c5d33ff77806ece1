// The working data module on 100 000 contacts of another group:
//  - the contacts list's first screen for a user who may see every contact but
//    not two of their fields (the read hook judging each row), beside the same
//    screen with the hook taken off;
//  - a filter of a text, an event period and a multi-choice run in the
//    contacts' filter statement through a data set, every row fetched, as the
//    saved filter box runs it (conditions joined by "and" in their split
//    form), beside the same statement with its values written in, run by a
//    bare statement on the same connection, and beside the statement a person
//    would write for the same rows (started from the multi-choice table's
//    value index, the event tested by an exists), run the same way.
//   VR_BENCH_SHOW_SQL=1 ...   prints the statements
//   bench_workdata            100 000 contacts
//   VR_BENCH_CONTACTS=N ...   N contacts
//   VR_BENCH_PREPARE=1 ...    only make (and cache) the database
// The filled database is kept under /tmp/vr-bench-cache for the next run
// (VR_BENCH_NO_CACHE=1: made afresh, not kept).
#include "BenchCache.h"
#include "BenchWork.h"

#include "DataSetModel.h"
#include "FbDataSet.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"
#include "ZoneFilter.h"

#include <QApplication>
#include <QTemporaryDir>

using namespace BenchWork;

namespace {

const QString UserGroup = QStringLiteral("BGROUP000001"), OtherGroup = QStringLiteral("BGROUP000002");
const QString TagRed = QStringLiteral("BTAG00000001"), TagBlue = QStringLiteral("BTAG00000002");

QStringList fillScript(int contacts) {
    return {QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Свой отдел')").arg(UserGroup),
            QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Другой отдел')").arg(OtherGroup),
            QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'красный', 'Contact.Tags')").arg(TagRed),
            QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'синий', 'Contact.Tags')").arg(TagBlue),
            QStringLiteral(
                "execute block as declare i integer = 0; declare id char(12); begin\n"
                "  while (i < %1) do begin\n"
                "    id = 'BENCH' || lpad(:i, 7, '0');\n"
                "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fPhone\", \"fINN\", \"fEMail\", \"fAddress\")\n"
                "      values (:id, '%2', 'Фирма ' || lpad(:i, 6, '0'), '-3', '+7 495 ' || lpad(:i, 7, '0'), lpad(:i, 10, '0'),\n"
                "              'info' || :i || '@example.com', 'Москва, ул. Тверская, ' || :i);\n"
                "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:id, 0, '2020-01-01', 'Contact', 1);\n"
                "    if (mod(i, 10) = 0) then begin\n"
                "      insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDone\", \"fType\", \"fType2\", \"fProject\", \"fDesc\")\n"
                "        values ('BEVNT' || lpad(:i, 7, '0'), :id, :id, dateadd(mod(:i, 60) day to timestamp '2024-02-15 10:00'), 0, '-3', '-3', '-3', 'звонок');\n"
                "      insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values ('BEVNT' || lpad(:i, 7, '0'), 0, '2020-01-01', 'Event', 1);\n"
                "      insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('BMCR' || lpad(:i, 8, '0'), :id, 'Contact.Tags', '%3');\n"
                "    end\n"
                "    if (mod(i, 20) = 0) then\n"
                "      insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('BMCB' || lpad(:i, 8, '0'), :id, 'Contact.Tags', '%4');\n"
                "    i = i + 1; end end")
                .arg(contacts)
                .arg(OtherGroup, TagRed, TagBlue)};
}

void setAcl(TqdNode *field, const QString &other) {
    field->ForceChild(QStringLiteral("acl"))->ForceChild(QStringLiteral("allow"))->ForceChild(QStringLiteral("other"))->Content().SetString(other);
}

// The list's first screen as a grid draws it: every column of the first rows.
double firstScreen(TdtmWork &w, int rows, int &hidden) {
    FbDataSet &c = w.qryContact;
    c.close();
    QElapsedTimer t;
    t.start();
    dtmMain->BindVariables(c);
    c.open();
    DataSetModel *m = w.srcContact();
    hidden = 0;
    for (int r = 0; r < rows && r < m->rowCount(); ++r)
        for (int col = 0; col < m->columnCount(); ++col)
            if (m->data(m->index(r, col)).toString().isEmpty()) ++hidden;
    return t.nsecsElapsed() / 1e6;
}

std::unique_ptr<TqdNode> filterDocument() {
    auto root = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
    TqdNode *values = root->AddChild(QStringLiteral("values"));
    const auto add = [values](const char *name, const QString &val, int zone, int rule) {
        TqdNode *v = values->AddChild(QStringLiteral("value"));
        v->AddChild(QStringLiteral("name"))->Content().SetString(QLatin1String(name));
        v->AddChild(QStringLiteral("val"))->Content().SetString(val);
        v->AddChild(QStringLiteral("zone"))->Content().SetInteger(zone);
        v->AddChild(QStringLiteral("rule"))->Content().SetInteger(rule);
    };
    add("Name", QStringLiteral("фирма 0"), zContact, 0);
    add("DateTime", QStringLiteral("2024.03.01/2024.03.31"), zEvent, 0);
    add("Tags", TagRed + TagBlue + QStringLiteral("XXXXXX"), zContact, 0);
    return root;
}

struct Zone {
    QHash<QString, QString> macros;
    QHash<QString, Variant> params;
};

Zone contactZone(const TprgZoneParams &p) {
    Zone z;
    z.macros.insert(QStringLiteral("extwhere"), p.where);
    z.macros.insert(QStringLiteral("MCJoin"), p.join);
    // As the saved filter box sets them.
    z.macros.insert(QStringLiteral("ownwhere"), p.ownWhere);
    z.params.insert(QStringLiteral("aOwnWhere"), p.ownWhere.isEmpty() ? Variant::null() : Variant(1));
    z.params.insert(QStringLiteral("aUser"), Variant(dtmMain->CurrentUserID));
    for (const char *sw : {"no", "np", "ne"}) z.params.insert(QLatin1String(sw), Variant(ObjectID::Highest));
    for (const auto &pair : p.parameters) z.params.insert(pair.first, Variant(pair.second));
    return z;
}

double runFilter(const QString &sql, const Zone &z, int &rows) {
    QElapsedTimer t;
    t.start();
    FbDataSet ds;
    ds.setName(QStringLiteral("zone"));
    ds.setDatabase(&dtmMain->dtbMain);
    ds.setTransaction(&dtmMain->trnWorkRead);
    ds.setSelectSql(sql);
    for (auto it = z.macros.cbegin(); it != z.macros.cend(); ++it)
        if (ds.hasMacro(it.key())) ds.setMacro(it.key(), it.value());
    for (auto it = z.params.cbegin(); it != z.params.cend(); ++it)
        if (ds.hasParam(it.key())) ds.setParam(it.key(), it.value());
    ds.open();
    rows = 0;
    for (ds.first(); !ds.eof(); ds.next()) ++rows;
    return t.nsecsElapsed() / 1e6;
}

// The same statement with its values written in, on the program's
// connection, every row fetched and each column read.
double bareStatement(const QString &sql, int &rows) {
    QElapsedTimer t;
    t.start();
    FbTransaction tr(&dtmMain->dtbMain, {QStringLiteral("read")});
    tr.start();
    FbStatement st(&dtmMain->dtbMain, &tr);
    st.setParamCheck(false);
    st.setSql(sql);
    st.execute();
    rows = 0;
    for (; !st.eof(); ++rows) {
        for (int c = 0; c < st.fieldCount(); ++c) st.value(c);
        st.next();
    }
    st.close();
    tr.commit();
    return t.nsecsElapsed() / 1e6;
}

// The same columns and rows by hand: the contacts holding both choices from
// the value index, their own text, then their events in the period.
QString handWritten(const QString &sql) {
    const qsizetype from = sql.indexOf(QStringLiteral("\nfrom\n")), where = sql.indexOf(QStringLiteral("\nwhere\n"));
    const QString head = sql.left(from);
    QString joins = sql.mid(from, where - from);
    joins.replace(QStringLiteral("\"tContact\" c\n"),
                  QStringLiteral("(select m.\"fRef\" from \"tMCData\" m where (m.\"fClass\" = 'Contact.Tags') and (m.\"fVal\" in ('%1', '%2'))\n"
                                 "    group by m.\"fRef\" having count(*) = 2) k\n"
                                 "  join \"tContact\" c on (c.\"fObject\" = k.\"fRef\")\n")
                      .arg(TagRed, TagBlue));
    return head + joins +
           QStringLiteral("\nwhere\n"
                          "  (upper(coalesce(c.\"fName\", '') collate pxw_cyrl) containing 'ФИРМА 0')\n"
                          "  and exists(select 1 from \"tEvent\" e where (e.\"fContact\" = c.\"fObject\")\n"
                          "    and (e.\"fDateTime\" >= '2024-03-01') and (e.\"fDateTime\" < '2024-04-01'))\n"
                          "order by c.\"fName\"");
}

} // namespace

int main(int argc, char **argv) {
    offscreenUnlessTold();
    QApplication app(argc, argv);
    messagesToStderr();
    const int contacts = sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    try {
        QString error = cachedStartedDatabase(dir.path(), QStringLiteral("workdata-%1").arg(contacts), [contacts](const QString &, const QString &path) {
            QString e = createDatabase(path);
            if (e.isEmpty()) execute(path, fillScript(contacts));
            return e;
        });
        if (error.isEmpty() && qEnvironmentVariableIsSet("VR_BENCH_PREPARE")) return 0;
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        QString sql, literalSql;
        int filterRows = 0;
        double screenHook = -1, screenBare = -1, filterOurs = -1, filterBare = -1, filterHand = -1;
        int bareRows = 0, handRows = 0;
        int hiddenHook = 0, hiddenBare = 0;
        {
            Modules m;
            error = m.start(dir.path(), db, QStringLiteral("<view><all><contact>1</contact></all></view>"));
            if (!error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            // Phone and INN are not for the eyes of other groups.
            TqdNode *fields = m.dm->TableMeta(QStringLiteral("Contact"));
            setAcl(FindField(fields, QStringLiteral("Phone")), QStringLiteral("append,edit"));
            setAcl(FindField(fields, QStringLiteral("INN")), QStringLiteral("append,edit"));
            TqdNode *tags = fields->ChildByName(QStringLiteral("fields"))->AddChild(QStringLiteral("field"));
            tags->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Tags"));
            tags->AddChild(QStringLiteral("type"))->Content().SetString(QStringLiteral("multi_case"));
            tags->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("метки"));
            m.dm->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant("BUSER0000001"), Variant("fGroup"), Variant(UserGroup), Variant("fName"),
                                               Variant("bench"), Variant("fRights"), Variant("NV")}));
            TdtmWork &w = *m.work;
            const FbDataSet::GetFieldDataHook hook = w.qryContact.OnGetFieldData;
            const int screen = 40;
            firstScreen(w, screen, hiddenHook);   // warm-up
            for (int round = 0; round < 3; ++round) {
                w.qryContact.OnGetFieldData = hook;
                keepBest(screenHook, firstScreen(w, screen, hiddenHook));
                w.qryContact.OnGetFieldData = nullptr;
                keepBest(screenBare, firstScreen(w, screen, hiddenBare));
            }
            w.qryContact.OnGetFieldData = hook;
            w.qryContact.close();

            m.dm->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(m.dm->CurrentUserID), Variant("fGroup"), Variant(UserGroup),
                                               Variant("fName"), Variant("bench"), Variant("fRights"), Variant("A")}));
            auto doc = filterDocument();
            TprgZoneFilter zones;
            MakeZoneParams(doc.get(), zones, true, m.dm->ZoneAliases);
            const Zone z = contactZone(zones[zContact]);
            sql = DatasetQuery(m.dm->DatasetByName(QStringLiteral("Contact")), QStringLiteral("select-old"));
            literalSql = withLiterals(sql, z.macros, z.params);
            const QString handSql = withLiterals(handWritten(sql), z.macros, z.params);
            if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) std::fprintf(stderr, "%s\n\n%s\n", qPrintable(literalSql), qPrintable(handSql));
            runFilter(sql, z, filterRows);   // warm-up
            bareStatement(handSql, handRows);
            // Each round starts with another side, so load falls on all alike.
            for (int round = 0; round < 3; ++round) {
                for (int side = 0; side < 3; ++side) {
                    switch ((round + side) % 3) {
                    case 0: keepBest(filterOurs, runFilter(sql, z, filterRows)); break;
                    case 1: keepBest(filterBare, bareStatement(literalSql, bareRows)); break;
                    default: keepBest(filterHand, bareStatement(handSql, handRows)); break;
                    }
                }
            }
        }
        std::printf("%-40s %d contacts   with hook %7.1f ms   without %7.1f ms   ratio %5.2f   goal <= 1.10, < 200 ms   (empty cells %d / %d)\n",
                    "contacts list first screen (40 rows)", contacts, screenHook, screenBare, screenBare > 0 ? screenHook / screenBare : 0.0,
                    hiddenHook, hiddenBare);
        // The anchor is the statement by hand; our own statement run bare
        // is only its share of ours.
        std::printf("%-40s %d contacts   data set %7.1f ms   by hand %7.1f ms   ratio %5.2f   goal < 500 ms at 100 000   "
                    "(our statement bare %7.1f ms, ratio %5.2f; %d / %d / %d rows)\n",
                    "text + period + multi-choice filter", contacts, filterOurs, filterHand, filterHand > 0 ? filterOurs / filterHand : 0.0, filterBare,
                    filterBare > 0 ? filterOurs / filterBare : 0.0, filterRows, handRows, bareRows);
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
