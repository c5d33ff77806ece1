// The generator on a template of 60 tables with 40 fields each, beside the
// anchor of loading and saving the same template as a node tree.
// Usage: bench_makescm [--full]   (or VR_BENCH_FULL=1)
#include "Cp1251.h"
#include "UqdMakeScm.h"
#include "UqdXmlParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// Builds the generator's input as one XML text: every table gets fieldsPerTable fields, and their
// types cycle through the eight names below.
QString makeTemplate(int tables, int fieldsPerTable) {
    static const char *types[] = {"string_s", "integer", "refstr", "datetime", "boolean", "ref", "multi_case", "string_l"};
    QString t;
    for (int i = 0; i < tables; ++i) {
        // Tables 0 to 3 get the fixed names; from i=4 on the name is Table<i>, for example Table4.
        const QString name = i < 4 ? QStringList{"Contact", "Office", "People", "Event"}[i] : QStringLiteral("Table%1").arg(i);
        t += QStringLiteral("<table><name>%1</name><fields>").arg(name);
        for (int f = 0; f < fieldsPerTable; ++f) {
            // f % 8 cycles through the types: field 5 is "ref", field 6 is "multi_case", field 13
            // is "ref" again. With 40 fields, each type appears 5 times.
            const QString type = QLatin1String(types[f % 8]);
            t += QStringLiteral("<field><name>F%1</name><type>%2</type><caption>поле %1</caption>").arg(f).arg(type);
            // Every ref field points at Contact, which is table 0 whenever tables > 0.
            if (type == QLatin1String("ref")) t += QStringLiteral("<ref>Contact</ref>");
            if (type == QLatin1String("multi_case")) t += QStringLiteral("<virtual>1</virtual>");
            t += QStringLiteral("</field>");
        }
        t += QStringLiteral("</fields></table>");
    }
    QString sets;
    // One dataset is made per table index, each using the query template named std.
    for (int i = 0; i < tables; ++i)
        sets += QStringLiteral("<dataset><name>Table%1</name><template>std</template></dataset>").arg(i);
    // The eight type names used above are each declared here with their SQL type. Calling arg(t,
    // sets) fills %1 and %2 in a single pass, so any %-sequence inside the generated text is not
    // substituted again.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<root><version>1</version><cver>1</cver><template>"
               "<meta><types>"
               "<type><name>string_s</name><sql>varchar(100)</sql></type><type><name>integer</name><sql>integer</sql></type>"
               "<type><name>refstr</name><sql>char(12)</sql></type><type><name>datetime</name><sql>timestamp</sql></type>"
               "<type><name>boolean</name><sql>smallint</sql><notnull>1</notnull><defval>0</defval></type>"
               "<type><name>ref</name><sql>char(12)</sql></type><type><name>multi_case</name><sql>varchar(1000)</sql></type>"
               "<type><name>string_l</name><sql>blob sub_type 1</sql></type></types></meta>"
               "<tables>%1</tables><sqlscript><slices><createdb>create database 'x.fdb';</createdb></slices></sqlscript>"
               "<templates><delete_proc>create procedure \"pObjectDelete\" (\"aObject\" char(12), \"aDel\" integer) as begin\r\n[tables_del]\r\nend^</delete_proc>"
               "<update_proc><default>create procedure \"p[table]Update\" (\"aObject\" char(12),[fields;table;,;$new_line  \"a$field_name\" $field_sql_type])\r\n"
               "as begin update \"t[table]\" set[fields;table;,;$new_line  \"f$field_name\" = :\"a$field_name\"] where \"fObject\" = :\"aObject\"; end^</default></update_proc>"
               "<insert_proc><default>create procedure \"p[table]Insert\" (\"aObject\" char(12)) as begin insert into \"t[table]\" (\"fObject\") values (:\"aObject\"); end^</default></insert_proc>"
               "<queries><query><name>std</name><queries><select>select\r\n[fields;table;,$new_line;  t.\"f$field_name\"]\r\nfrom \"t[table]\" t</select></queries></query></queries>"
               "</templates></template><datasets>%2</datasets></root>\r\n")
        .arg(t, sets);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // qEnvironmentVariableIsSet is true for any value, so VR_BENCH_FULL=0 also selects the full
    // run.
    const bool full = app.arguments().contains(QStringLiteral("--full")) || qEnvironmentVariableIsSet("VR_BENCH_FULL");
    const int rounds = full ? 30 : 3;
    QTemporaryDir dir;
    const QString tpl = dir.filePath(QStringLiteral("scheme.in.xml"));
    {
        QFile f(tpl);
        // The program exits with 1 if the template cannot be written.
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // The template is encoded in Windows-1251, matching the encoding its XML declaration
        // names.
        f.write(Cp1251::encode(makeTemplate(60, 40)));
    }
    QElapsedTimer t;
    t.start();
    // A new TqdMakeScm is made for every round, so each Make starts from a fresh object.
    for (int r = 0; r < rounds; ++r) {
        TqdMakeScm m;
        m.Make(tpl, dir.filePath(QStringLiteral("ma.sql")), dir.filePath(QStringLiteral("scheme.xml")));
    }
    // The figures are means over all rounds, not a best run.
    const double makeMs = t.nsecsElapsed() / 1e6 / rounds;
    t.restart();
    for (int r = 0; r < rounds; ++r) {
        // The tree is held by an owning pointer, so it is released at the end of each round.
        auto tree = XmlLoadFile(tpl);
        XmlSaveFile(tree.get(), dir.filePath(QStringLiteral("copy.xml")));
    }
    const double anchorMs = t.nsecsElapsed() / 1e6 / rounds;
    std::printf("generator, 60 tables x 40 fields   ours %8.2f ms   load + save of the template %8.2f ms   ratio %5.2f   (mean of %d runs)\n",
                makeMs, anchorMs, makeMs / anchorMs, rounds);
    return 0;
}
