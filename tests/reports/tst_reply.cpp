/*
 * Tests the reply packet format and the exchange of packets between stations. The first tests call
 * the pure helpers directly: text escaping, value formatting and table name padding. The scenario
 * tests build stations from ReplyStations::Station, usually a Pair with A filled by fillStation.
 * Each one has A write a packet with packetFor, applies it on B, and compares contents, tStation
 * and tObject rows and the gAge generator. The helpers in the anonymous namespace parse packets
 * with XmlLoadBytes to read header fields and data lines, and rebuild the data element to inject
 * bad lines. The last tests drive TprgReply directly against a device that refuses bytes, a device
 * that changes the database mid-write, and a helper process killed mid-import.
 */
#include "ReplyStations.h"

#include "Cp1251.h"
#include "UprgReply.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using ReplyStations::Station;

namespace {
// Runs f and returns the message of the Exception it throws, or "<no exception>" when f returns
// normally, so a comparison with an expected message fails visibly when nothing was thrown; other
// exception types pass through.
template <class F>
QString errorOf(F f) {
    try {
        f();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}

// The data lines of a packet.
QStringList dataLines(const QByteArray &packet) {
    auto root = XmlLoadBytes(packet);
    // Each data line ends with CRLF, so the split leaves a trailing empty entry that the next line
    // drops; an empty data element gives an empty list instead of one blank line.
    QStringList lines = root->ChildByName(QStringLiteral("data"))->Content().AsString().split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

QStringList lineIds(const QByteArray &packet) {
    QStringList ids;
    // Each line starts with the table name padded to 16 characters and a colon, as in "Contact
    // :AC0000000001;", so index 17 is the first character of the object id and 12 characters cover
    // ids shaped like AC0000000001.
    for (const QString &line : dataLines(packet)) ids << line.mid(17, 12);
    return ids;
}

// Returns the text of a top-level packet element such as "station", "gid", "age" or "at".
QString header(const QByteArray &packet, const QString &name) {
    return XmlLoadBytes(packet)->ChildByName(name)->Content().AsString();
}

// Rewrites only the data element of a genuine packet, ending every line with CRLF as the writer
// does, so an injected line is the packet's only difference.
QByteArray replaceData(const QByteArray &packet, const QStringList &lines) {
    auto root = XmlLoadBytes(packet);
    root->ChildByName(QStringLiteral("data"))->Content().SetString(lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    return XmlSaveBytes(root.get());
}

// Only kGroup1 is passed to packetFor; kGroup2 holds rows that must stay out of a group-limited
// packet.
const QString kGroup1 = QStringLiteral("AG0000000001");
const QString kGroup2 = QStringLiteral("AG0000000002");

// Contacts, offices, people and events with awkward text in A.
void fillStation(Station &a) {
    a.exec(QStringLiteral("insert into \"tGroup\" values (:o, :n)"), {kGroup1, QStringLiteral("Отдел продаж")});
    // The first contact fills every column with awkward text: quotes, semicolons, leading blanks,
    // CRLF, tab and the word null inside a note. fSearch is set here because the tests show that
    // this field never reaches B.
    a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", "
                          "\"fRating\", \"fColor\", \"fActive\", \"fMain\", \"fSearch\") values (:o, :g, :n, :f, :note, :c, :r, :col, :a, :m, :s)"),
           {QStringLiteral("AC0000000001"), kGroup1, QStringLiteral("ООО \"Ромашка\"; филиал 'Север'"), QStringLiteral("  ведущие пробелы #1 & <b>"),
            QStringLiteral("строка 1\r\nстрока 2;\tтаб 'кавычка' \"двойная\" null"), QStringLiteral("2024-03-05 14:07:09"), 42, 0xFF00FF, 1,
            QStringLiteral("-3"), QStringLiteral("не передаётся")});
    // Only the required columns are given, so the remaining columns stay null and exercise null
    // formatting.
    a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values (:o, :g, :n)"),
           {QStringLiteral("AC0000000002"), kGroup1, QStringLiteral("Пустой")});
    // A note whose whole text is the word the packet uses for NULL.
    a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fNote\") values (:o, :g, :n, 'null')"),
           {QStringLiteral("AC0000000003"), kGroup1, QStringLiteral("null")});
    // The address holds a semicolon and a bare LF, and the office references the first contact.
    a.exec(QStringLiteral("insert into \"tOffice\" values (:o, :c, :n, :a)"),
           {QStringLiteral("AO0000000001"), QStringLiteral("AC0000000001"), QStringLiteral("Главный офис"), QStringLiteral("Москва;\nул. Ленина, 1")});
    // The person's note is explicitly null.
    a.exec(QStringLiteral("insert into \"tPeople\" values (:o, :f, :n, :p, :note)"),
           {QStringLiteral("AP0000000001"), QStringLiteral("AO0000000001"), QStringLiteral("Иванов Иван"), QStringLiteral("директор"), Variant::null()});
    // Full event row with a datetime, a time and the integer duration 3600, referencing both the
    // contact and the person.
    a.exec(QStringLiteral("insert into \"tEvent\" values (:o, :c, :p, :s, :at, :st, :d, :t)"),
           {QStringLiteral("AE0000000001"), QStringLiteral("AC0000000001"), QStringLiteral("AP0000000001"), QStringLiteral("Звонок"),
            QStringLiteral("2024-03-06 09:30:00"), QStringLiteral("09:30:15"), 3600, QStringLiteral("Договорились; перезвонить")});
    // The second event points fPeople at the reserved id "-3" and has a null subject; reserved
    // rows themselves are never exported.
    a.exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fPeople\", \"fSubject\") values (:o, :c, :p, :s)"),
           {QStringLiteral("AE0000000002"), QStringLiteral("AC0000000002"), QStringLiteral("-3"), Variant::null()});
}

// Two stations with GIDs 1001 and 2002, each registered as the other's partner with the right GID,
// so packets between them pass the identity checks exercised in refusedPacketsChangeNothing.
struct Pair {
    Station a{QStringLiteral("A"), 1001};
    Station b{QStringLiteral("B"), 2002};
    Pair() {
        a.addPartner(QStringLiteral("B"), 2002);
        b.addPartner(QStringLiteral("A"), 1001);
    }
};
} // namespace

// The first slots check pure helpers; from stationsStayInStep on, every slot builds its own
// station databases and wraps its body in a try that turns any Exception into QFAIL with its
// message.
class TestReply : public QObject {
    Q_OBJECT
private slots:
    void escapeRoundTrips_data();
    void escapeRoundTrips();
    void unescapeKeepsACutOffHash();
    void formatReplyValue_data();
    void formatReplyValue();
    void padTableName();

    void stationsStayInStep();
    void importTakesConsecutiveAges();
    void otherGroupsRowsStayHome();
    void referenceCycleEndsAndNullReferenceIsSkipped();
    void packetBytesForASmallCase();
    void headerOnlyPacketUpdatesTheStation();
    void refusedPacketsChangeNothing_data();
    void refusedPacketsChangeNothing();
    void stalePacketIsRefused();
    void reservedRowsNeverTravel();
    void brokenLineChangesNothing_data();
    void brokenLineChangesNothing();
    void writerErrors_data();
    void writerErrors();
    void failedWriteStopsTheExport();
    void packetIsOneMomentsPicture();
    void killedImportLeavesTheDatabaseAsItWas();
};

// An escaped character is written as # and two hex digits; the rows cover the seven characters " '
// # & ; < > plus CR, LF and tab, while Cyrillic, № and guillemets stay unchanged.
void TestReply::escapeRoundTrips_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");
    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("semicolon") << "a;b" << "a#3Bb";
    QTest::newRow("quote") << "it's" << "it#27s";
    QTest::newRow("seven") << "\"'#&;<>" << "#22#27#23#26#3B#3C#3E";
    QTest::newRow("controls") << "a\r\nb\tc" << "a#0D#0Ab#09c";
    QTest::newRow("cyrillic stays") << "Ёж №5 «х»" << "Ёж №5 «х»";
}

// Checking both directions keeps EscapeReplyText and UnescapeReplyText exact inverses.
void TestReply::escapeRoundTrips() {
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    QCOMPARE(EscapeReplyText(text), escaped);
    QCOMPARE(UnescapeReplyText(escaped), text);
}

// Only # followed by two hex digits is decoded; a # with fewer characters after it, or with
// non-hex digits, stays literal. Lowercase hex is accepted, and the digits name a Windows-1251
// byte, so #E0 and #e0 both give the Cyrillic letter.
void TestReply::unescapeKeepsACutOffHash() {
    QCOMPARE(UnescapeReplyText(QStringLiteral("a#4")), QStringLiteral("a#4"));
    QCOMPARE(UnescapeReplyText(QStringLiteral("#41#")), QStringLiteral("A#"));
    QCOMPARE(UnescapeReplyText(QStringLiteral("#E0")), QStringLiteral("а"));   // Windows-1251 code
    QCOMPARE(UnescapeReplyText(QStringLiteral("#ZZ#e0")), QStringLiteral("#ZZа"));   // not our escape: kept
}

// Rows give a value, a column type name and the expected text of that field in a data line; a null
// value formats as bare null for every listed type, even the types that throw for non-null values.
void TestReply::formatReplyValue_data() {
    QTest::addColumn<Variant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    const Variant dt = Variant::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    for (const char *t : {"string_s", "string_m", "string_l", "refstr", "ref", "blob", "datetime", "time", "time_s", "integer", "color",
                          "boolean", "year_month", "table", "enum_radio", "enum_combo", "enum_combo_edit", "multi_case", "refhier", "float"})
        QTest::addRow("null %s", t) << Variant::null() << QString::fromLatin1(t) << "null";
    // Blobs are written without quotes, so a blob whose whole text is null would read back as
    // NULL; its first letter is escaped to #6E instead, while "nullx" needs no escape.
    QTest::newRow("blob reading null") << Variant("null") << "blob" << "#6Eull";
    QTest::newRow("blob starting null") << Variant("nullx") << "blob" << "nullx";
    // Strings are quoted, so 'null' already differs from bare null and is left unescaped.
    QTest::newRow("string reading null") << Variant("null") << "string_s" << "'null'";
    QTest::newRow("datetime") << dt << "datetime" << "'2024-03-05 14:07:09'";
    QTest::newRow("time") << dt << "time" << "'14:07:09'";
    QTest::newRow("blob unquoted") << Variant("a;'b'\r\n") << "blob" << "a#3B#27b#27#0D#0A";
    QTest::newRow("integer") << Variant(-17) << "integer" << "-17";
    QTest::newRow("time_s") << Variant(qint64(86400)) << "time_s" << "86400";
    QTest::newRow("boolean true") << Variant(true) << "boolean" << "1";
    // Trailing blanks are dropped and leading blanks kept, which is why fillStation's
    // leading-blank full name survives the round trip.
    QTest::newRow("trailing blanks go") << Variant("  два  ") << "string_s" << "'  два'";
    // A blank-padded ref value is trimmed the same way before quoting.
    QTest::newRow("ref padded") << Variant("-3          ") << "ref" << "'-3'";
    QTest::newRow("quote escaped") << Variant("O'Neil;") << "string_l" << "'O#27Neil#3B'";
    // pwd and weakref format like quoted strings.
    QTest::newRow("alias pwd") << Variant("x") << "pwd" << "'x'";
    QTest::newRow("alias weakref") << Variant("AB0000000001") << "weakref" << "'AB0000000001'";
}

void TestReply::formatReplyValue() {
    QFETCH(Variant, value);
    QFETCH(QString, type);
    QFETCH(QString, text);
    QCOMPARE(FormatReplyValue(value, type), text);
}

void TestReply::padTableName() {
    // Names are padded with blanks to 16 characters, the width lineIds relies on; exactly 16
    // characters is kept as is, and 17 throws.
    QCOMPARE(PadTableName(QStringLiteral("Contact")), QStringLiteral("Contact         "));
    QCOMPARE(PadTableName(QStringLiteral("ExactlySixteen16")), QStringLiteral("ExactlySixteen16"));
    QCOMPARE(errorOf([] { PadTableName(QStringLiteral("SeventeenLetters7")); }), QStringLiteral("invalid table name \"SeventeenLetters7\""));
    // These types format null but throw "Unknown type" for any non-null value.
    for (const char *t : {"year_month", "table", "enum_radio", "enum_combo", "enum_combo_edit", "multi_case", "refhier", "float"})
        QCOMPARE(errorOf([t] { FormatReplyValue(Variant(1), QString::fromLatin1(t)); }), QStringLiteral("Unknown type %1").arg(QString::fromLatin1(t)));
}

void TestReply::stationsStayInStep() {
    try {
    Pair p;
    fillStation(p.a);
    // First packet from A to B for kGroup1; the header carries the sender's name and GID.
    const QByteArray first = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    QCOMPARE(header(first, QStringLiteral("station")), QStringLiteral("A"));
    QCOMPARE(header(first, QStringLiteral("gid")), QStringLiteral("1001"));
    const QStringList ids = lineIds(first);
    // Referenced rows first, each object once.
    QVERIFY(ids.indexOf(kGroup1) < ids.indexOf(QStringLiteral("AC0000000001")));
    QVERIFY(ids.indexOf(QStringLiteral("AC0000000001")) < ids.indexOf(QStringLiteral("AO0000000001")));
    QVERIFY(ids.indexOf(QStringLiteral("AO0000000001")) < ids.indexOf(QStringLiteral("AP0000000001")));
    QVERIFY(ids.indexOf(QStringLiteral("AP0000000001")) < ids.indexOf(QStringLiteral("AE0000000001")));
    // AC0000000001 is referenced by the office and by an event, yet it appears as a single line.
    QCOMPARE(ids.count(QStringLiteral("AC0000000001")), 1);

    // From here B's contents are compared with A's, so any field lost or altered in transit shows
    // up as a difference.
    p.b.apply(first);
    const QStringList expected = p.a.contents();
    // The virtual field does not travel.
    QVERIFY(expected.join("").contains(QStringLiteral("не передаётся")));
    QStringList got = p.b.contents();
    QCOMPARE(got.join("\n").count(QStringLiteral("не передаётся")), 0);
    // B holds null in fSearch because that field does not travel, so A's copy is cleared locally
    // before the full comparison.
    p.a.exec(QStringLiteral("update \"tContact\" set \"fSearch\" = null where \"fSearch\" is not null"));
    QCOMPARE(p.b.contents(), p.a.contents());
    // B records A's packet age as fAt and A's GID 1001, with fThink still 0; the scalar joins the
    // columns with '|'.
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\" where \"fName\" = 'A'")),
             header(first, QStringLiteral("age")) + QStringLiteral("|0|1001"));
    // After an import fMode is back to 0, and fImports counts one applied packet.
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fMode\", \"fImports\" from \"tDatabase\"")), QStringLiteral("0|1"));
    // Every imported object is marked native to GID 1001, so the count equals the number of data
    // lines.
    QCOMPARE(p.b.scalar(QStringLiteral("select count(*) from \"tObject\" where \"fNative\" = 1001")), QString::number(ids.size()));

    // Rows B got from A do not go back; A learns what B has.
    const QByteArray back = p.b.packetFor(QStringLiteral("A"));
    // All of B's rows came from A, so B's packet back has no data lines, only a header.
    QVERIFY(dataLines(back).isEmpty());
    p.a.apply(back);
    // Applying B's header-only packet sets A's fThink for B to the age of A's first packet.
    QCOMPARE(p.a.scalar(QStringLiteral("select \"fThink\" from \"tStation\" where \"fName\" = 'B'")), header(first, QStringLiteral("age")));

    // The next packet carries only what changed since (and what it refers to).
    p.a.exec(QStringLiteral("update \"tContact\" set \"fName\" = :n where \"fObject\" = 'AC0000000001'"), {QStringLiteral("Ромашка-2")});
    p.a.exec(QStringLiteral("insert into \"tOffice\" values ('AO0000000002', 'AC0000000001', 'Склад', null)"));
    const QByteArray second = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    const QStringList secondIds = lineIds(second);
    // The group travels only because the changed contact refers to it; the unchanged office,
    // person and events that refer to the contact stay out.
    QCOMPARE(QSet<QString>(secondIds.begin(), secondIds.end()),
             (QSet<QString>{kGroup1, QStringLiteral("AC0000000001"), QStringLiteral("AO0000000002")}));
    p.b.apply(second);
    QCOMPARE(p.b.contents(), p.a.contents());

    // A change in B comes back to A.
    p.b.exec(QStringLiteral("update \"tPeople\" set \"fPost\" = :p where \"fObject\" = 'AP0000000001'"), {QStringLiteral("главный; бухгалтер")});
    const QByteArray fromB = p.b.packetFor(QStringLiteral("A"), false, kGroup1);
    // B's changed person travels, but the event that refers to that person does not.
    QVERIFY(lineIds(fromB).contains(QStringLiteral("AP0000000001")));
    QVERIFY(!lineIds(fromB).contains(QStringLiteral("AE0000000001")));
    p.a.apply(fromB);
    QCOMPARE(p.a.contents(), p.b.contents());
    // After A applies B's change, the person's fNative is B's GID 2002.
    QCOMPARE(p.a.scalar(QStringLiteral("select \"fNative\" from \"tObject\" where \"UID\" = 'AP0000000001'")), QStringLiteral("2002"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::importTakesConsecutiveAges() {
    try {
    Pair p;
    fillStation(p.a);
    const QByteArray packet = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    // Advances B's gAge by 50 so its ages differ from A's, which would expose ages copied from the
    // packet instead of drawn locally.
    p.b.exec(QStringLiteral("select gen_id(\"gAge\", 50) from single"));
    const qint64 before = p.b.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from single")).toLongLong();
    p.b.apply(packet);
    const QStringList ids = lineIds(packet);
    // The import draws exactly one age per data line.
    QCOMPARE(p.b.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from single")).toLongLong(), before + ids.size());
    // Ages follow packet line order: line i gets before + 1 + i, so if before were 60 the first
    // line gets 61 and the third gets 63.
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(p.b.scalar(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(ids[i])).toLongLong(), before + 1 + i);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::otherGroupsRowsStayHome() {
    try {
    Pair p;
    fillStation(p.a);
    // A second group with a contact and an office under it, linked to kGroup2 only through the
    // contact.
    p.a.exec(QStringLiteral("insert into \"tGroup\" values (:o, 'Чужие')"), {kGroup2});
    p.a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('AC0000000009', :g, 'Чужой')"), {kGroup2});
    p.a.exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('AO0000000009', 'AC0000000009', 'Офис')"));
    // A packet limited to kGroup1 leaves out the other group, its contact and even the office,
    // which reaches the group only through its contact.
    const QStringList own = lineIds(p.a.packetFor(QStringLiteral("B"), false, kGroup1));
    QVERIFY(own.contains(QStringLiteral("AC0000000001")));
    QVERIFY(own.contains(kGroup1));
    for (const QString &id : {kGroup2, QStringLiteral("AC0000000009"), QStringLiteral("AO0000000009")}) QVERIFY2(!own.contains(id), qPrintable(id));
    // With the fourth argument set to true, the same export includes the other group's rows.
    const QStringList all = lineIds(p.a.packetFor(QStringLiteral("B"), false, kGroup1, true));
    for (const QString &id : {kGroup2, QStringLiteral("AC0000000009"), QStringLiteral("AO0000000009")}) QVERIFY2(all.contains(id), qPrintable(id));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::referenceCycleEndsAndNullReferenceIsSkipped() {
    try {
    Pair p;
    // Two contacts with null fGroup refer to each other through fMain.
    p.a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fMain\") values ('AC0000000001', null, 'Один', 'AC0000000002')"));
    p.a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fMain\") values ('AC0000000002', null, 'Два', 'AC0000000001')"));
    const QByteArray packet = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    // The walk ends on the cycle with each object once, and the referenced AC0000000002 comes
    // first; the null fGroup adds no group line, and these group-less contacts are exported even
    // though kGroup1 was requested.
    QCOMPARE(lineIds(packet), (QStringList{QStringLiteral("AC0000000002"), QStringLiteral("AC0000000001")}));
    p.b.apply(packet);
    QCOMPARE(p.b.contents(), p.a.contents());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::packetBytesForASmallCase() {
    try {
    Station a(QStringLiteral("A"), 1001);
    // Partner B is registered with a null GID.
    a.addPartner(QStringLiteral("B"), Variant::null());
    a.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", \"fActive\") "
                          "values (:o, :n, :f, :note, :c, 42, 1)"),
           {QStringLiteral("AC0000000001"), QStringLiteral("ООО \"Ромашка\"; тест"), QStringLiteral("It's  "), QStringLiteral("строка 1\r\n#2 & <b>"),
            QStringLiteral("2024-03-05 14:07:09")});
    a.exec(QStringLiteral("insert into \"tOffice\" values ('AO0000000001', 'AC0000000001', 'Главный офис', null)"));
    const QByteArray packet = a.packetFor(QStringLiteral("B"), false, QStringLiteral("AG0000000001"));
    QFile expected(QFINDTESTDATA("data/reply_small.xml"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    // The whole packet is compared byte for byte with data/reply_small.xml, so any change to the
    // header, escaping, layout or encoding must be matched in that file.
    QCOMPARE(packet, expected.readAll());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::headerOnlyPacketUpdatesTheStation() {
    try {
    Station a(QStringLiteral("A"), 1001);
    Station b(QStringLiteral("B"), 2002);
    // The third argument is A's stored fAt for B, and it comes back as the header "at" of 7.
    a.addPartner(QStringLiteral("B"), 2002, 7, 0);
    fillStation(a);
    // With the second argument true the packet has no data lines even though A has rows.
    const QByteArray packet = a.packetFor(QStringLiteral("B"), true);
    QVERIFY(dataLines(packet).isEmpty());
    QCOMPARE(header(packet, QStringLiteral("at")), QStringLiteral("7"));
    const QString before = b.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from single"));
    b.addPartner(QStringLiteral("A"), 0);   // registered without its GID: the first packet gives it
    b.apply(packet);
    // B takes A's age as fAt, the header "at" 7 as fThink, and learns GID 1001 from the packet.
    QCOMPARE(b.scalar(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\" where \"fName\" = 'A'")),
             header(packet, QStringLiteral("age")) + QStringLiteral("|7|1001"));
    // A header-only packet draws no ages from B's generator.
    QCOMPARE(b.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from single")), before);
    // B's contact table still holds the single row it started with.
    QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\"")), QStringLiteral("1"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::refusedPacketsChangeNothing_data() {
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<QString>("partner");   // the receiver's partner row ("" none)
    QTest::addColumn<int>("knownGid");      // its stored GID for that partner
    QTest::addColumn<qint64>("knownAt");    // its stored fAt
    QTest::addColumn<QString>("line");      // a line put into the packet's data
    QTest::addColumn<QString>("message");
    // An empty line means no extra line is injected.
    const QString ok;
    // A receiver named C gets a packet addressed to B.
    QTest::newRow("another destination") << "C" << "A" << 1001 << qint64(0) << ok << "Данные предназначены не для этой базы данных";
    // B knows A under GID 3003, while the packet claims 1001.
    QTest::newRow("forged station") << "B" << "A" << 3003 << qint64(0) << ok << "идентификатор базы 1001 не совпадает с известным 3003";
    // B has no partner row at all.
    QTest::newRow("unknown station") << "B" << "" << 0 << qint64(0) << ok
                                     << "Станция \"A\" не зарегистрирована в этой базе данных: пакет не принят";
    // B knows only a station named Z.
    QTest::newRow("other station only") << "B" << "Z" << 1001 << qint64(0) << ok << "Станция \"A\" не зарегистрирована";
    // B's stored fAt for A is 1000000, above the packet's age, so the packet counts as older.
    QTest::newRow("stale packet") << "B" << "A" << 1001 << qint64(1000000) << ok
                                  << "Пакет станции \"A\" старше уже принятых от неё данных";
    // Injected lines that rewrite the reserved rows "-3" and "-7".
    QTest::newRow("reserved row") << "B" << "A" << 1001 << qint64(0) << "Group           :-3;'Администраторы';"
                                  << "Пакет станции \"A\" меняет служебную запись \"-3\"";
    QTest::newRow("reserved contact") << "B" << "A" << 1001 << qint64(0) << "Contact         :-7;null;'x';null;null;null;null;null;null;null;"
                                      << "меняет служебную запись \"-7\"";
    // An Office line that reuses an id B already holds as a contact, set up in the test body.
    QTest::newRow("row of another table") << "B" << "A" << 1001 << qint64(0)
                                          << "Office          :AC0000000001;null;'взлом';null;"
                                          << "называет объект \"AC0000000001\" строкой таблицы Office, а здесь он из таблицы Contact";
}

void TestReply::refusedPacketsChangeNothing() {
    try {
    QFETCH(QString, receiver);
    QFETCH(QString, partner);
    QFETCH(int, knownGid);
    QFETCH(qint64, knownAt);
    QFETCH(QString, line);
    QFETCH(QString, message);
    Station a(QStringLiteral("A"), 1001);
    Station b(receiver, 2002);
    a.addPartner(QStringLiteral("B"), 2002);
    // With an empty partner column B gets no partner row, which is the unknown station case.
    if (!partner.isEmpty()) b.addPartner(partner, knownGid, knownAt, 6);
    fillStation(a);
    // B holds the contact the row of another table names.
    b.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\") values ('AC0000000001', 'свой')"));
    QByteArray packet = a.packetFor(QStringLiteral("B"), false, kGroup1);
    // The injected line goes after the genuine data, so every valid line comes before it.
    if (!line.isEmpty()) {
        QStringList lines = dataLines(packet);
        lines.append(line);
        packet = replaceData(packet, lines);
    }
    // Snapshot of the data plus every tStation and tObject row, so a partly applied packet or a
    // changed station mark would show.
    const QStringList before = b.contents() << b.rows(QStringLiteral("select * from \"tStation\"")) << b.rows(QStringLiteral("select * from \"tObject\""));
    const QString error = errorOf([&] { b.apply(packet); });
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(b.contents() << b.rows(QStringLiteral("select * from \"tStation\"")) << b.rows(QStringLiteral("select * from \"tObject\"")), before);
    // A refused packet leaves fMode at 0 and fImports at 0.
    QCOMPARE(b.scalar(QStringLiteral("select \"fMode\", \"fImports\" from \"tDatabase\"")), QStringLiteral("0|0"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::stalePacketIsRefused() {
    try {
    Pair p;
    fillStation(p.a);
    // Both packets are written before B applies either; only the second carries the rename.
    const QByteArray first = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    p.a.exec(QStringLiteral("update \"tContact\" set \"fName\" = 'Ромашка-2' where \"fObject\" = 'AC0000000001'"));
    const QByteArray second = p.a.packetFor(QStringLiteral("B"), false, kGroup1);
    p.b.apply(first);
    p.b.apply(second);
    const QString station = QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\"");
    const QStringList after = p.b.contents() << p.b.rows(station);
    // The same packet again applies and changes no data.
    p.b.apply(second);
    QCOMPARE(p.b.contents() << p.b.rows(station), after);
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'AC0000000001'")), QStringLiteral("Ромашка-2"));

    const QStringList before = p.b.contents() << p.b.rows(station) << p.b.rows(QStringLiteral("select * from \"tObject\""));
    // The first packet is now older than what B holds for A, so applying it again is refused.
    const QString error = errorOf([&] { p.b.apply(first); });
    QVERIFY2(error.startsWith(QStringLiteral("Пакет станции \"A\" старше уже принятых от неё данных")), qPrintable(error));
    // Besides the opening sentence, the error must include the second sentence checked here.
    QVERIFY2(error.contains(QStringLiteral("сбросьте её в окне \"База данных\"")), qPrintable(error));
    QCOMPARE(p.b.contents() << p.b.rows(station) << p.b.rows(QStringLiteral("select * from \"tObject\"")), before);
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'AC0000000001'")), QStringLiteral("Ромашка-2"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::reservedRowsNeverTravel() {
    try {
    Pair p;
    fillStation(p.a);
    // A local change to a reserved row ages it like any other.
    p.a.exec(QStringLiteral("update \"tGroup\" set \"fName\" = 'изменено' where \"fObject\" = '-3'"));
    // Advances the reserved row's tObject age with the generator, so by age alone it would qualify
    // for export.
    p.a.exec(QStringLiteral("update \"tObject\" set \"fAge\" = gen_id(\"gAge\", 1) where \"UID\" = '-3'"));
    // The fourth argument is true, so no group limit applies.
    const QByteArray packet = p.a.packetFor(QStringLiteral("B"), false, kGroup1, true);
    // No exported line id starts with '-'.
    for (const QString &id : lineIds(packet)) QVERIFY2(!id.startsWith(u'-'), qPrintable(id));
    p.b.apply(packet);
    // B's reserved group keeps its own name, "нет".
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fName\" from \"tGroup\" where \"fObject\" = '-3'")), QStringLiteral("нет"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::brokenLineChangesNothing_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("message");
    // Each row is a malformed line and a fragment its error must contain.
    QTest::newRow("no table name") << ":AC0000000005;'x';" << "Invalid import line";
    QTest::newRow("no colon") << "Contact AC0000000005" << "Invalid import line";
    QTest::newRow("unknown table") << "Nope            :AC0000000005;" << "Table Nope not found in meta";
    // The office line has fewer fields than the table has columns.
    QTest::newRow("cut short") << "Office          :AO0000000005;'AC0000000001';" << "Invalid import line";
    // The sixth field after the id lands in the event's integer duration column.
    QTest::newRow("bad integer") << "Event           :AE0000000005;'AC0000000001';null;null;null;null;x1;null;" << "\"x1\" is not a valid integer value";
    // The office references a contact that neither station has, so the failing statement's
    // condition names the office row.
    QTest::newRow("missing referenced row") << "Office          :AO0000000005;'AC0000000077';'x';null;" << "\"fObject\" = 'AO0000000005'";
}

void TestReply::brokenLineChangesNothing() {
    try {
    QFETCH(QString, line);
    QFETCH(QString, message);
    Pair p;
    fillStation(p.a);
    QStringList lines = dataLines(p.a.packetFor(QStringLiteral("B"), false, kGroup1));
    QVERIFY(lines.size() > 4);
    // Inserting mid-packet puts valid lines before and after the bad one, and the whole packet
    // must still leave nothing behind.
    const int at = lines.size() / 2;
    lines.insert(at, line);
    const QByteArray packet = replaceData(p.a.packetFor(QStringLiteral("B"), false, kGroup1), lines);
    const QStringList before = p.b.contents() << p.b.rows(QStringLiteral("select * from \"tStation\"")) << p.b.rows(QStringLiteral("select * from \"tObject\""));
    const QString error = errorOf([&] { p.b.apply(packet); });
    QVERIFY2(error.contains(message), qPrintable(error));
    // Only the statement error is expected to start with a quote; its full text is CRLF-separated
    // parts.
    if (message.startsWith(u'"')) {
        // The composite text: line number, line, statement, condition, cause.
        const QStringList parts = error.split(QStringLiteral("\r\n"));
        // The first part equals at, the index where the line was inserted, and the second is the
        // line itself.
        QCOMPARE(parts.value(0), QString::number(at));
        QCOMPARE(parts.value(1), line);
    }
    QCOMPARE(p.b.contents() << p.b.rows(QStringLiteral("select * from \"tStation\"")) << p.b.rows(QStringLiteral("select * from \"tObject\"")), before);
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fMode\" from \"tDatabase\"")), QStringLiteral("0"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::writerErrors_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("message");
    // Z is not a partner of A.
    QTest::newRow("unknown destination") << "" << "Z" << "Неверное место назначения";
    // A tObject row naming a table the scheme lacks.
    QTest::newRow("table not in meta") << "insert into \"tObject\" values ('AX0000000001', 'Nope', null, 100, 0)" << "B"
                                       << "Table Nope not found in meta";
    // A tObject row for Office with no matching tOffice row.
    QTest::newRow("object without row") << "insert into \"tObject\" values ('AX0000000001', 'Office', null, 100, 0)" << "B"
                                        << "no row of object \"AX0000000001\"";
}

void TestReply::writerErrors() {
    try {
    QFETCH(QString, sql);
    QFETCH(QString, destination);
    QFETCH(QString, message);
    Station a(QStringLiteral("A"), 1001);
    a.addPartner(QStringLiteral("B"), 2002);
    if (!sql.isEmpty()) a.exec(sql);
    // packetFor must throw exactly this message.
    QCOMPARE(errorOf([&] { a.packetFor(destination); }), message);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// A device that takes nothing (a full disk) stops the export as the rows go
// out, with the system's reason, and the read transaction ends.
void TestReply::failedWriteStopsTheExport() {
    try {
    Station a(QStringLiteral("A"), 1001);
    a.addPartner(QStringLiteral("B"), 2002);
    // 2000 contacts with 100-character names, written straight through the database.
    a.db().executeImmediate(QStringLiteral(
        "execute block as declare i integer = 0; begin while (i < 2000) do begin "
        "insert into \"tContact\" (\"fObject\", \"fName\") values ('AC' || lpad(:i, 10, '0'), rpad('Контакт ', 100, '.')); "
        "i = i + 1; end end"));
    // On Linux every write to /dev/full fails with "no space"; Unbuffered makes each write reach
    // the device. The test is skipped where the device cannot be opened.
    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) QSKIP("no /dev/full");
    TprgReply reply(a.scheme(), false, QString(), QStringLiteral("user"), &a.db());
    const QString message = errorOf([&] { reply.WriteTo(full, QStringLiteral("B"), false); });
    // The prefix is 23 characters, so size > 23 requires a non-empty system reason after it.
    QVERIFY2(message.startsWith(QStringLiteral("Ошибка записи в поток: ")) && message.size() > 23, qPrintable(message));
    // The same object writes the packet afterwards.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    reply.WriteTo(out, QStringLiteral("B"), false);
    // Each data line ends in a CRLF written as character references, and these contacts have no
    // other CR or LF, so 2000 matches means every row was written.
    QCOMPARE(out.data().count("&#x0D;&#x0A;"), 2000);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// A device that runs something once, as the first bytes reach it.
class FirstWriteDevice : public QBuffer {
public:
    // Takes the callback to run on the first write.
    explicit FirstWriteDevice(std::function<void()> once) : m_once(std::move(once)) {}

protected:
    qint64 writeData(const char *data, qint64 len) override {
        // Clearing m_once before the call means the callback runs once, even if it causes further
        // writes to this device.
        if (m_once) std::exchange(m_once, nullptr)();
        return QBuffer::writeData(data, len);
    }

private:
    std::function<void()> m_once;
};

// What others commit while the packet is written stays out of it: the
// packet shows the rows as they were when it began.
void TestReply::packetIsOneMomentsPicture() {
    try {
    Station a(QStringLiteral("A"), 1001);
    a.addPartner(QStringLiteral("B"), 2002);
    // 20000 rows so the export is still going after its first bytes reach the device.
    const int rows = 20000;
    a.db().executeImmediate(QStringLiteral(
        "execute block as declare i integer = 0; begin while (i < %1) do begin "
        "insert into \"tContact\" (\"fObject\", \"fName\") values ('AC' || lpad(:i, 10, '0'), 'Контакт ' || :i); "
        "i = i + 1; end end").arg(rows));
    // Zero-padded like lpad in the SQL: 20000 - 1 gives AC0000019999.
    const QString last = QStringLiteral("AC%1").arg(rows - 1, 10, 10, QChar(u'0'));
    TprgReply reply(a.scheme(), false, QString(), QStringLiteral("user"), &a.db());
    // On the first write, the last row is renamed and committed through the station while the
    // reply is still reading.
    FirstWriteDevice out([&] { a.exec(QStringLiteral("update \"tContact\" set \"fName\" = 'Переименован' where \"fObject\" = :id"), {Variant(last)}); });
    out.open(QIODevice::WriteOnly);
    reply.WriteTo(out, QStringLiteral("B"), false);
    // All 20000 rows are still present.
    QCOMPARE(out.data().count("&#x0D;&#x0A;"), rows);
    // The packet text is Windows-1251, so the search uses the encoded bytes.
    const QByteArray renamed = Cp1251::encode(QStringLiteral("Переименован"));
    QVERIFY2(!out.data().contains(renamed), "a name committed after the packet began");
    // The last row keeps the name it had when the packet began.
    QVERIFY(out.data().contains(Cp1251::encode(QStringLiteral("Контакт %1").arg(rows - 1))));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

void TestReply::killedImportLeavesTheDatabaseAsItWas() {
    try {
    // A helper executable next to the test binary applies a packet file to a database path.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/vr_reply_apply");
    QVERIFY2(QFile::exists(helper), qPrintable(helper));
    Pair p;
    const int rows = 40000;   // enough that the import still runs when killed
    p.a.db().executeImmediate(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "insert into \"tContact\" (\"fObject\", \"fName\", \"fNote\", \"fRating\") "
        "values ('AK' || lpad(:i, 10, '0'), 'Контакт ' || :i, 'заметка; ' || :i, :i); i = i + 1; end end")
                                  .arg(rows));
    // Default arguments; one data line per inserted contact.
    const QByteArray packet = p.a.packetFor(QStringLiteral("B"));
    QCOMPARE(dataLines(packet).size(), rows);
    // The process id in the file name keeps concurrent runs apart.
    const QString file = QDir(QDir::tempPath()).filePath(QStringLiteral("vr-reply-kill-%1.xml").arg(QCoreApplication::applicationPid()));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(packet);
    }
    // Snapshot taken before B's database is closed for the helper.
    const QStringList before = p.b.contents() << p.b.rows(QStringLiteral("select * from \"tStation\"")) << p.b.rows(QStringLiteral("select * from \"tObject\""));
    p.b.db().close();   // the embedded engine keeps the file to one process

    QProcess proc;
    proc.start(helper, {p.b.path(), file});
    QVERIFY(proc.waitForStarted());
    // The helper prints "applying" once it starts; it gets up to 20 seconds for that.
    QVERIFY(proc.waitForReadyRead(20000));
    QCOMPARE(proc.readLine().trimmed(), QByteArray("applying"));
    // Lets the import run for a while before it is killed.
    QTest::qWait(400);
    // If the import already finished, the kill would prove nothing, so the test fails here.
    QVERIFY2(proc.state() == QProcess::Running, "the import ended before it could be killed");
    proc.kill();   // SIGKILL
    QVERIFY(proc.waitForFinished(10000));

    p.b.db().open();
    // After SIGKILL B's data, station rows and object rows equal the snapshot, and fMode is 0.
    QCOMPARE(p.b.contents() << p.b.rows(QStringLiteral("select * from \"tStation\"")) << p.b.rows(QStringLiteral("select * from \"tObject\"")), before);
    QCOMPARE(p.b.scalar(QStringLiteral("select \"fMode\" from \"tDatabase\"")), QStringLiteral("0"));

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The same file then applies in this process, so the interrupted attempt left nothing blocking
    // a later import.
    TprgReply reply(p.b.scheme(), false, QString(), QStringLiteral("user"), &p.b.db());
    reply.ReadFrom(f);
    f.close();
    QFile::remove(file);
    QCOMPARE(p.b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" starting 'AK'")), QString::number(rows));
    QCOMPARE(p.b.contents(), p.a.contents());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
