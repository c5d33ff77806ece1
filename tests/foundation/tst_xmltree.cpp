/*
 * Tests the XML tree. TqdNode holds a name, escaped Data text and children, and Content() converts
 * between Data and typed values. XmlSaveBytes and XmlSaveFile write Windows-1251 with CRLF line
 * ends, and XmlLoadBytes, XmlLoadFile and XmlReadStream parse it back, refusing nesting past
 * XmlMaxDepth and input past the given XmlLimits. FindNode and GetNodeText resolve slash-separated
 * paths with index and key filters, and ChildByName ignores case and prefers the newest child.
 * Missing nodes answer defaults, and errors arrive as Exception subclasses whose messages the
 * tests compare.
 */
#include "Cp1251.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "UqdXmlPath.h"
#include "UqdXmlUtils.h"
#include "Variant.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

class TestXmlTree : public QObject {
    Q_OBJECT

    static QByteArray crlf(const char *text) { return QByteArray(text).replace("\n", "\r\n"); }
    // Every saved document begins with this declaration, so expected bytes are built as header()
    // plus the body.
    static const QByteArray header() { return "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n"; }

private slots:
    void writerBytes_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("withChild");
        QTest::addColumn<QByteArray>("expected");
        // Empty or blank data writes a self-closing element, and leaf text is trimmed and stays on
        // the tag's line. With children, the text goes on its own unindented line, followed by the
        // children indented two spaces.
        QTest::newRow("empty leaf") << "" << false << crlf("<n/>\n");
        QTest::newRow("blank leaf") << "  \t " << false << crlf("<n/>\n");
        QTest::newRow("text leaf trimmed") << "  abc  " << false << crlf("<n>abc</n>\n");
        QTest::newRow("text with children") << "abc" << true << crlf("<n>\nabc\n  <c/>\n</n>\n");
        QTest::newRow("children only") << "" << true << crlf("<n>\n  <c/>\n</n>\n");
        // Text that holds a line break is written on lines of its own between the tags instead of
        // inline.
        QTest::newRow("raw CR in leaf") << "a\r\nb" << false << QByteArray("<n>\r\na\r\nb\r\n</n>\r\n");
    }
    void writerBytes() {
        QFETCH(QString, data);
        QFETCH(bool, withChild);
        QFETCH(QByteArray, expected);
        TqdNode root(nullptr, QStringLiteral("n"));
        root.Data = data;
        if (withChild) root.AddChild(QStringLiteral("c"));
        QCOMPARE(XmlSaveBytes(&root), header() + expected);
    }

    void cyrillicAndNamesAreWindows1251() {
        TqdNode root(nullptr, QStringLiteral("scheme.in"));
        root.AddChild(QStringLiteral("Контакт"))->Content().SetString(QStringLiteral("Иванов & <Ко>\r\n"));
        root.AddChild(QStringLiteral("a:b c"));
        const QByteArray bytes = XmlSaveBytes(&root);
        QByteArray expected = header();
        // In names, '.', ':' and ' ' become ':' plus two hex digits (":2E", ":3A", ":20") while
        // Cyrillic stays as Windows-1251 bytes. In text, '&', '<', '>', CR and LF become "&#x..;"
        // references.
        expected += "<scheme:2Ein>\r\n  <" + Cp1251::encode(u"Контакт") + ">" + Cp1251::encode(u"Иванов") +
                    " &#x26; &#x3C;" + Cp1251::encode(u"Ко") + "&#x3E;&#x0D;&#x0A;</" + Cp1251::encode(u"Контакт") +
                    ">\r\n  <a:3Ab:20c/>\r\n</scheme:2Ein>\r\n";
        QCOMPARE(bytes, expected);

        auto back = XmlLoadBytes(bytes);
        QCOMPARE(back->Name(), QStringLiteral("scheme.in"));
        // Reading restores the escaped name and text, and ChildByName ignores case, so "контакт"
        // finds "Контакт".
        QCOMPARE(back->ChildByName(QStringLiteral("контакт"))->Content().AsString(), QStringLiteral("Иванов & <Ко>\r\n"));
        QCOMPARE(back->Child(1)->Name(), QStringLiteral("a:b c"));
    }

    void escapesRoundTrip() {
        TqdNode n(nullptr, QStringLiteral("n"));
        n.Content().SetString(QStringLiteral("a<b & c"));
        // SetString stores the escaped form in Data and AsString decodes it back.
        QCOMPARE(n.Data, QStringLiteral("a&#x3C;b &#x26; c"));
        QCOMPARE(n.Content().AsString(), QStringLiteral("a<b & c"));
    }

    // Stored texts as other programs or damaged files may hold them.
    void storedTextDecoding_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("text");
        // Two hex digits name a Windows-1251 byte and four or more a Unicode code point. Named
        // entities, and references that are too long, past U+10FFFF, empty, bad or unterminated,
        // are all left as written.
        QTest::newRow("two digits are a Windows-1251 byte") << "&#xE0;&#x0D;" << "а\r";
        QTest::newRow("four digits are a code point") << "j&#x00F6;rg &#x4E2D;" << "jörg 中";
        QTest::newRow("beyond the basic plane") << "&#x1F600;" << "\U0001F600";
        QTest::newRow("named entity kept") << "&amp;x &lt;" << "&amp;x &lt;";
        QTest::newRow("long escape kept") << "&#x7FFFFFFFFFFFFFFF1;" << "&#x7FFFFFFFFFFFFFFF1;";
        QTest::newRow("beyond Unicode kept") << "&#x110000;" << "&#x110000;";
        QTest::newRow("no digits kept") << "&#x;" << "&#x;";
        QTest::newRow("bad digit kept") << "&#xZ1;a" << "&#xZ1;a";
        QTest::newRow("no semicolon kept") << "a &#x41" << "a &#x41";
        QTest::newRow("lone ampersand") << "a & b;" << "a & b;";
    }
    void storedTextDecoding() {
        QFETCH(QString, data);
        QFETCH(QString, text);
        TqdNode n(nullptr, QStringLiteral("n"));
        n.Data = data;
        QCOMPARE(n.Content().AsString(), text);
    }

    void textOutsideWindows1251RoundTrips() {
        // Characters with no Windows-1251 form, one of them beyond the basic plane, must survive a
        // save and load.
        const QString path = QStringLiteral("/home/jörg/中文/vr.gdb \U0001F600 Ключ");
        TqdNode root(nullptr, QStringLiteral("settings"));
        root.ForceChild(QStringLiteral("path"))->Content().SetString(path);
        TqdNode *raw = root.ForceChild(QStringLiteral("raw"));
        raw->Data = QStringLiteral("ö");   // set directly, not through the content
        const QByteArray bytes = XmlSaveBytes(&root);
        // The header is skipped because its "<?xml" holds a legitimate '?'; no other character may
        // turn into one.
        QVERIFY(!bytes.mid(header().size()).contains('?'));
        // Such characters are written as four-digit references.
        QVERIFY(bytes.contains("j&#x00F6;rg/&#x4E2D;&#x6587;"));
        QVERIFY(bytes.contains(Cp1251::encode(u"Ключ")));   // Windows-1251 text as before
        auto back = XmlLoadBytes(bytes);
        QCOMPARE(back->ChildByName(QStringLiteral("path"))->Content().AsString(), path);
        // Data set directly, without escaping, still reads back as the same character after a save
        // and load.
        QCOMPARE(back->ChildByName(QStringLiteral("raw"))->Content().AsString(), QStringLiteral("ö"));
    }

    void deepNestingIsRefused() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.xml"));
        QByteArray text = "<?xml?>";
        // The document is both truncated and 100000 levels deep; the expected message is the depth
        // error, named with the file's path.
        for (int i = 0; i < 100000; ++i) text += "<a>";
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        try {
            XmlLoadFile(path);
            QFAIL("no exception");
        } catch (const EqdXmlError &e) {
            QCOMPARE(e.message(), QStringLiteral("The XML file \"%1\" is nested deeper than 512 levels").arg(path));
        }
        QVERIFY_THROWS_EXCEPTION(EqdXmlError, XmlLoadBytes(text));

        // The deepest allowed nesting reads and writes; one more level is refused.
        auto nested = [](int levels) {
            QByteArray t = "<?x?>";
            for (int i = 0; i < levels; ++i) t += "<a>";
            for (int i = 0; i < levels; ++i) t += "</a>";
            return t;
        };
        auto deepest = XmlLoadBytes(nested(XmlMaxDepth));
        // A document exactly XmlMaxDepth levels deep survives load, save and load with its single
        // child; one level more is refused.
        QCOMPARE(XmlLoadBytes(XmlSaveBytes(deepest.get()))->ChildCount(), 1);
        QVERIFY_THROWS_EXCEPTION(EqdXmlError, XmlLoadBytes(nested(XmlMaxDepth + 1)));

        // A tree built deeper in memory is not written, and the old file stays.
        TqdNode root(nullptr, QStringLiteral("a"));
        TqdNode *n = &root;
        // Saving a tree of 20001 nested nodes must fail before touching the file, which still
        // holds the bytes written above.
        for (int i = 0; i < 20000; ++i) n = n->AddChild(QStringLiteral("a"));
        try {
            XmlSaveFile(&root, path);
            QFAIL("no exception");
        } catch (const EqdXmlError &e) {
            QVERIFY(e.message().contains(path));
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text);
    }

    void readerErrors_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        // Text must start with a "<?...?>" line. Attributes take only double quotes, and text
        // after a child, comments, "/ >" and a missing '=' are all invalid symbols.
        QTest::newRow("no header") << QByteArray("<a/>") << "Wrong XML file";
        QTest::newRow("single quotes") << QByteArray("<?x?><a x='1'/>") << "Invalid symbol";
        QTest::newRow("text after child") << QByteArray("<?x?><a><b/>text</a>") << "Invalid symbol";
        QTest::newRow("mismatch") << QByteArray("<?x?><a></b>") << "Tag name mismatch";
        QTest::newRow("comment") << QByteArray("<?x?><a><!-- c --></a>") << "Invalid symbol";
        QTest::newRow("slash without gt") << QByteArray("<?x?><a/ >") << "Invalid symbol";
        QTest::newRow("missing equals") << QByteArray("<?x?><a x \"1\"/>") << "Invalid symbol";
        // A ':' in a name must be followed by hex digits, and 'G' is not one.
        QTest::newRow("bad name escape") << QByteArray("<?x?><a:G1/>") << "hex digit expected";
    }
    void readerErrors() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        try {
            XmlLoadBytes(text);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void truncatedTextIsRefused_data() {
        QTest::addColumn<QByteArray>("text");
        // Each input ends before its document does, and each must throw rather than return a
        // partial tree.
        QTest::newRow("nothing after header") << QByteArray("<?x?>");
        QTest::newRow("open element") << QByteArray("<?x?><a><b>");
        QTest::newRow("open attribute") << QByteArray("<?x?><a x=\"1");
        QTest::newRow("escape at end") << QByteArray("<?x?><a:");
    }
    void truncatedTextIsRefused() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(Exception, XmlLoadBytes(text));
    }

    // The limits a reader states: the size before any byte is held (a file,
    // a stream), the element count as the tree grows; one under each reads.
    void limitsAreStatedByTheReader_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("elements");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("elements at the limit") << "bytes" << 100 << false << QString();
        QTest::newRow("one element over") << "bytes" << 101 << true << "The XML text holds more than 100 elements";
        QTest::newRow("file over the size") << "file" << 300 << true << "is larger than 1000 bytes";
        QTest::newRow("stream over the size") << "stream" << 300 << true << "The XML text is larger than 1000 bytes";
        QTest::newRow("file under the size") << "file" << 50 << false << QString();
    }
    void limitsAreStatedByTheReader() {
        QFETCH(QString, how);
        QFETCH(int, elements);
        QFETCH(bool, refused);
        QFETCH(QString, message);
        // The root is one of the elements.
        QByteArray text = "<?xml version=\"1.0\"?>\r\n<r>" + QByteArray("<a/>").repeated(elements - 1) + "</r>";
        // The "bytes" rows get a size cap of 1 MiB, so only the limit of 100 elements can trip.
        // File and stream rows cap at 1000 bytes, which 300 elements pass and 50 do not.
        const XmlLimits limits{how == u"bytes" ? qint64(1) << 20 : 1000, 100};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("many.xml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        // The buffer reads the same bytes as the file; only the reader named by the row is used.
        QBuffer stream(&text);
        stream.open(QIODevice::ReadOnly);
        try {
            const std::unique_ptr<TqdNode> root = how == u"file"     ? XmlLoadFile(path, limits)
                                                  : how == u"stream" ? XmlReadStream(stream, limits)
                                                                     : XmlLoadBytes(text, limits);
            QVERIFY(!refused);
            QCOMPARE(root->ChildCount(), elements - 1);
            QCOMPARE(root->Child(elements - 2)->Name(), QStringLiteral("a"));
        } catch (const EqdXmlLimit &e) {
            QVERIFY2(refused, qPrintable(e.message()));
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    // Names are shared among elements, never mixed up: ones that meet in the
    // reader's table keep their own text.
    void sharedNamesStayApart() {
        QByteArray text = "<?xml version=\"1.0\"?>\r\n<r>";
        QStringList names;
        // 500 names with only 137 distinct values, plus Cyrillic, "ab" and "ba", a repeat and a
        // 200-character name: any mix-up in the shared names shows up as a wrong name at its
        // index.
        for (int i = 0; i < 500; ++i) names << QStringLiteral("n%1x").arg(i % 137);
        names << QStringLiteral("Имя") << QStringLiteral("ab") << QStringLiteral("ba") << QStringLiteral("ab") << QString(200, u'z');
        for (const QString &n : names) text += "<" + Cp1251::encode(n) + "/>";
        text += "</r>";
        const auto root = XmlLoadBytes(text);
        QCOMPARE(root->ChildCount(), names.size());
        for (int i = 0; i < names.size(); ++i) QCOMPARE(root->Child(i)->Name(), names[i]);
    }

    void readerDropsAttributesAndKeepsDataStored() {
        // Attributes are parsed, with spaces around '=' and a doubled quote, and then dropped.
        // Text is trimmed but kept escaped in Data, and bytes after the root's end are ignored.
        auto root = XmlLoadBytes("<?xml?>\n<a x=\"1\" y = \"q\"\"q\">\n  tx &#x3C; \n<b/></a> trailing garbage");
        QCOMPARE(root->Name(), QStringLiteral("a"));
        QCOMPARE(root->ChildCount(), 1);
        QCOMPARE(root->Data, QStringLiteral("tx &#x3C;"));
        QCOMPARE(root->Content().AsString(), QStringLiteral("tx <"));
    }

    void childLookupTakesNewestAmongEquals() {
        TqdNode root(nullptr, QStringLiteral("r"));
        TqdNode *first = root.AddChild(QStringLiteral("Item"));
        TqdNode *second = root.AddChild(QStringLiteral("item"));
        first->AddChild(QStringLiteral("k"))->Data = QStringLiteral("1");
        // Among children equal ignoring case, ChildByName returns the newest.
        QCOMPARE(root.ChildByName(QStringLiteral("ITEM")), second);
        QCOMPARE(FindNode(&root, QStringLiteral("item")), second);
        // Path steps match names exactly: "Item" reaches the first child, whose k is 1, while
        // "item" reaches only the second, which has no k.
        QCOMPARE(FindNode(&root, QStringLiteral("Item[k='1']")), first);
        QCOMPARE(FindNode(&root, QStringLiteral("item[k='1']")), nullptr);
        // ForceChild returns an existing match ignoring case and adds nothing.
        QCOMPARE(root.ForceChild(QStringLiteral("ITEM")), second);
        // After the newest child is deleted, lookup falls back to the older one.
        delete second;
        QCOMPARE(root.ChildByName(QStringLiteral("item")), first);
        first->Rename(QStringLiteral("other"));
        // A failed lookup returns a node that reports it does not exist instead of null, so
        // chained calls stay valid.
        QVERIFY(!root.ChildByName(QStringLiteral("item"))->Exists());
        QCOMPARE(root.ChildByName(QStringLiteral("OTHER")), first);
    }

    void readTreeIndexesLazily() {
        // Duplicates read from text follow the same newest-wins rule, and a child added after a
        // lookup is found by the next lookup.
        auto root = XmlLoadBytes("<?x?><r><a>1</a><b>2</b><a>3</a></r>");
        QCOMPARE(root->ChildByName(QStringLiteral("A"))->Data, QStringLiteral("3"));
        QCOMPARE(root->ChildByName(QStringLiteral("b"))->Data, QStringLiteral("2"));
        root->AddChild(QStringLiteral("a"))->Data = QStringLiteral("4");
        QCOMPARE(root->ChildByName(QStringLiteral("a"))->Data, QStringLiteral("4"));
    }

    void emptyNodeAnswersDefaults() {
        TqdNode root(nullptr, QStringLiteral("r"));
        // Lookups under a missing node keep returning the empty node, whose content gives the
        // caller's defaults and refuses any write.
        TqdContent c = root.ChildByName(QStringLiteral("a"))->ChildByName(QStringLiteral("b"))->Content();
        QCOMPARE(c.AsInteger(5), 5);
        QCOMPARE(c.AsString(QStringLiteral("d")), QStringLiteral("d"));
        try {
            c.SetInteger(1);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("setting value for not exists node"));
        }
        QCOMPARE(EmptyNode()->ChildCount(), 0);
        QVERIFY_THROWS_EXCEPTION(Exception, EmptyNode()->AddChild(QStringLiteral("x")));
    }

    void contentReaders_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<int>("asInt");
        QTest::addColumn<bool>("asBoolDefTrue");
        QTest::newRow("zero") << "0" << 0 << false;
        QTest::newRow("empty") << "" << -1 << true;
        QTest::newRow("yes") << "yes" << -1 << false;
        QTest::newRow("true word") << "true" << -1 << false;
        QTest::newRow("one") << "1" << 1 << true;
        QTest::newRow("hex dollar") << "$FF" << 255 << false;
        QTest::newRow("hex 0x") << "0x10" << 16 << false;
        QTest::newRow("leading blanks") << "  -12" << -12 << false;
        QTest::newRow("trailing chars") << "12a" << -1 << true;
        QTest::newRow("overflow") << "99999999999" << -1 << false;
        QTest::newRow("hex wraps to 32 bits") << "$FFFFFFFF" << -1 << false;
        // Integers accept leading blanks, a sign, and hex with '$' or "0x"; trailing characters
        // and values outside int give the default. -0x80000000 still fits as INT_MIN, but
        // -0x80000001 does not.
        QTest::newRow("lowest negated hex") << "-0x80000000" << INT_MIN << false;
        QTest::newRow("negated hex below int") << "-0x80000001" << -1 << false;
        QTest::newRow("negated full hex") << "-$FFFFFFFF" << -1 << false;
    }
    void contentReaders() {
        QFETCH(QString, data);
        QFETCH(int, asInt);
        QFETCH(bool, asBoolDefTrue);
        TqdNode n(nullptr, QStringLiteral("n"));
        n.Data = data;
        QCOMPARE(n.Content().AsInteger(-1), asInt);
        QCOMPARE(n.Content().AsBoolean(true), asBoolDefTrue);
    }

    void assignCopiesDeep() {
        auto src = XmlLoadBytes("<?x?><s>t<a><b>1</b></a><a/></s>");
        TqdNode dst(nullptr, QStringLiteral("d"));
        dst.AddChild(QStringLiteral("old"));
        dst.Assign(src.get());
        // Assign replaces the target's name, data and children with copies of the source's,
        // dropping "old", so both trees write identical bytes.
        QCOMPARE(XmlSaveBytes(&dst), XmlSaveBytes(src.get()));
    }

    void pathLookup_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");   // "<none>" when no node
        QTest::newRow("leaf") << "items/x" << "X";
        // An index counts the children of the step from zero whatever their names, so "items[1]"
        // is <b>.
        QTest::newRow("index") << "items[1]" << "2";
        QTest::newRow("index past end") << "items[3]" << "<none>";
        QTest::newRow("index then step") << "items[0]/sub" << "S";
        // A filter compares a child's text with the quoted value, spaces around the parts allowed,
        // and a missing key child matches an empty value.
        QTest::newRow("filter") << "rows/row[ k = 'b' ]/v" << "vb";
        QTest::newRow("filter matches missing key") << "rows/row[z='']/v" << "va";
        QTest::newRow("missing step") << "nothere/x" << "<none>";
        QTest::newRow("cyrillic") << "Поле" << "п";
    }
    void pathLookup() {
        QFETCH(QString, path);
        QFETCH(QString, text);
        auto root = XmlLoadBytes(Cp1251::encode(QStringLiteral(
            "<?x?><r><items><a>1<sub>S</sub></a><b>2</b><x>X</x></items>"
            "<rows><row><k>a</k><v>va</v></row><row><k>b</k><v>vb</v></row></rows><Поле>п</Поле></r>")));
        TqdNode *n = FindNode(root.get(), path);
        if (text == QLatin1String("<none>")) {
            QVERIFY(!n);
            // Where FindNode gives null, GetNodeText gives an empty string.
            QCOMPARE(GetNodeText(root.get(), path), QString());
        } else {
            QVERIFY(n);
            QCOMPARE(n->Data, text);
        }
    }

    void pathErrors_data() {
        QTest::addColumn<QString>("path");
        // The paths are empty, with a trailing slash, a leading digit, a blank, an unclosed or
        // '='-less filter, an unquoted value, text after an index, or a leading slash.
        for (const char *p : {"", "a/", "1a", "a b", "a[k='1'", "a[k'1']", "a[k=1]", "a[1]x", "/a"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }
    void pathErrors() {
        QFETCH(QString, path);
        TqdNode root(nullptr, QStringLiteral("r"));
        root.AddChild(QStringLiteral("a"))->AddChild(QStringLiteral("k"));
        try {
            FindNode(&root, path);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Path \"%1\" invalid").arg(path));
        }
    }

    void dateText() {
        const double d = DateValue::fromDate(QDate(2024, 2, 29));
        QCOMPARE(DateToXmlText(d), QStringLiteral("2024.02.29"));
        QCOMPARE(XmlTextToDate(QStringLiteral("2024-02-29")), d);   // separators are not looked at
        // Empty text gives the date value 0.
        QCOMPARE(XmlTextToDate(QString()), 0.0);
        // 2023 is not a leap year, so 29 February is refused, as are non-digit parts.
        QVERIFY_THROWS_EXCEPTION(EConvertError, XmlTextToDate(QStringLiteral("2023.02.29")));
        QVERIFY_THROWS_EXCEPTION(EConvertError, XmlTextToDate(QStringLiteral("abcd.ef.gh")));
    }

    void saveFileIsReadBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.xml"));
        TqdNode root(nullptr, QStringLiteral("params"));
        root.ForceChild(QStringLiteral("connection"))->ForceChild(QStringLiteral("path"))->Content().SetString(QStringLiteral("/tmp/база.gdb"));
        XmlSaveFile(&root, path);
        auto back = XmlLoadFile(path);
        QCOMPARE(back->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(),
                 QStringLiteral("/tmp/база.gdb"));
        // Loading a file that does not exist throws an Exception.
        QVERIFY_THROWS_EXCEPTION(Exception, XmlLoadFile(dir.filePath(QStringLiteral("missing.xml"))));
    }
};

QTEST_APPLESS_MAIN(TestXmlTree)
#include "tst_xmltree.moc"
