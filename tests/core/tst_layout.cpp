/*
 * Tests the form layout engine. F, Alias and Table build a table description as XML text,
 * XmlLoadString parses it, and TqdLayout receives it with a field filter, a unit u of 8 pixels,
 * font metrics and optional extra fields. Expected positions are built from units and from label,
 * which measures captions with the same metrics, so they follow the font rather than fixed pixels.
 * Other tests cover the xtype kinds table, CapitalizeFirst, row lookups and accessors, and the
 * messages raised for malformed layouts.
 */
#include "UqdLayout.h"
#include "UqdXmlParser.h"

#include <QFont>
#include <QFontMetrics>
#include <QtTest>

namespace {
// Builds one field element. layout holds the position text, and more is appended as is, for
// example an enum's items or an acl element.
QString F(const QString &name, const QString &type, const QString &caption, const QString &layout = QString(),
          const QString &more = QString()) {
    return QStringLiteral("<field><name>%1</name><type>%2</type><caption>%3</caption><layout>%4</layout>%5</field>")
        .arg(name, type, caption, layout, more);
}

QString Alias(const QString &name, const QString &layout, const QString &constraints = QString()) {
    return QStringLiteral("<alias><name>%1</name><layout>%2</layout>%3</alias>").arg(name, layout, constraints);
}

// Wraps the fields in a table named T. When aliases is null the layout element stays empty;
// otherwise it holds an aliases block.
std::unique_ptr<TqdNode> Table(const QString &fields, const QString &aliases = QString()) {
    QString layout = aliases.isNull() ? QString() : QStringLiteral("<aliases>%1</aliases>").arg(aliases);
    return XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><table><name>T</name><fields>%1</fields>"
                                        "<layout>%2</layout></table>")
                             .arg(fields, layout));
}

// Produces n items named v0 to v(n-1) as an enum field's data.
QString items(int n) {
    QString s = QStringLiteral("<data><items>");
    for (int i = 0; i < n; ++i) s += QStringLiteral("<item><name>v%1</name></item>").arg(i);
    return s + QStringLiteral("</items></data>");
}

using Points = QVector<QPoint>;
} // namespace

class TestLayout : public QObject {
    Q_OBJECT
    QFont m_font;
    std::unique_ptr<QFontMetrics> m_fm;
    // Layout unit in pixels; every expected coordinate below is built from multiples of it plus
    // label widths.
    const int u = 8;

    // Expected width of the label column. Each caption is capitalized first and its characters'
    // advances are summed, which can differ from the advance of the whole string. The widest
    // caption wins, with a floor of 10 pixels: a caption of "." gives 10.
    int label(const QStringList &captions) const {
        int w = 10;
        for (const QString &c : captions) {
            int sum = 0;
            for (QChar ch : CapitalizeFirst(c)) sum += m_fm->horizontalAdvance(ch);
            w = std::max(w, sum);
        }
        return w;
    }
    // Collects a row's control positions in index order so a whole row compares as one list.
    static Points points(const TqdRow *row) {
        Points p;
        for (int i = 0; i < row->ControlPosCount(); ++i) p << row->ControlPos(i);
        return p;
    }
    // The filter is moved into the layout; tests that do not need one pass an empty filter.
    std::unique_ptr<TqdLayout> make(TqdNode *table, TqdNode *extra = nullptr, TqdFieldFilter filter = {}) {
        return std::make_unique<TqdLayout>(table, std::move(filter), u, *m_fm, extra);
    }

private slots:
    void initTestCase() {
        // Pixel size rather than point size, so the metrics, and with them the expected label
        // widths, do not depend on screen resolution.
        m_font = QFont(QStringLiteral("DejaVu Sans"));
        m_font.setPixelSize(12);
        m_fm = std::make_unique<QFontMetrics>(m_font);
    }

    void xtypeKinds_data() {
        QTest::addColumn<QString>("xtype");
        QTest::addColumn<int>("kind");
        // Each xtype name with its expected kind number. pwd, rights and class share kind 0 with
        // string_s, and weakref shares kind 5 with ref.
        const QList<QPair<const char *, int>> all = {
            {"string_s", 0}, {"string_m", 1}, {"string_l", 2}, {"datetime", 3}, {"refstr", 4}, {"ref", 5},
            {"blob", 6}, {"time", 7}, {"time_s", 8}, {"integer", 9}, {"color", 10}, {"boolean", 11},
            {"pwd", 0}, {"rights", 0}, {"year_month", 12}, {"table", 13}, {"enum_radio", 14}, {"enum_combo", 15},
            {"enum_combo_edit", 16}, {"multi_case", 17}, {"class", 0}, {"weakref", 5}, {"refhier", 18}, {"float", 19}};
        for (const auto &[name, kind] : all) QTest::newRow(name) << QString::fromLatin1(name) << kind;
    }
    void xtypeKinds() {
        QFETCH(QString, xtype);
        QFETCH(int, kind);
        QCOMPARE(int(XTypeKind(xtype)), kind);
    }

    // The kinds' table answers for a name and for its aliases alike; an alias
    // is never the kind's own name, and the exchange carries it as that name.
    void xtypeNamesFindTheirKindsRow_data() { xtypeKinds_data(); }
    void xtypeNamesFindTheirKindsRow() {
        QFETCH(QString, xtype);
        QFETCH(int, kind);
        const TqdXKindInfo *info = FindXType(xtype);
        QVERIFY(info);
        QCOMPARE(int(info->kind), kind);
        QCOMPARE(&XKindInfo(kind), info);
        // own is true only when the name is the kind's own name. For an alias such as weakref, own
        // is false and CanonicalXType must return info->name instead of the alias.
        const bool own = QString(info->name) == xtype;
        QCOMPARE(IsXKindName(xtype, info->kind), own);
        QCOMPARE(CanonicalXType(xtype), QString(info->name));
        // Only the exact text weakref counts as a weak reference, although ref has the same kind.
        QCOMPARE(IsWeakRefType(xtype), xtype == QLatin1String("weakref"));
    }

    // For every k from 0 to xkKindCount-1, the table's k-th entry must have kind k and its name
    // must parse back to k. One past the end throws EqdXTypeError.
    void kindsTableHoldsEveryKindInOrder() {
        for (int k = 0; k < xkKindCount; ++k) {
            QCOMPARE(int(XKindInfo(k).kind), k);
            QCOMPARE(int(XTypeKind(XKindName(TqdXKind(k)))), k);
        }
        QVERIFY_THROWS_EXCEPTION(EqdXTypeError, XKindInfo(xkKindCount));
        QVERIFY(!FindXType(QStringLiteral("money")));
        // An unknown name makes FindXType return null, and CanonicalXType passes it through
        // unchanged.
        QCOMPARE(CanonicalXType(QStringLiteral("money")), QStringLiteral("money"));
    }

    void unknownXtypeNamesTheType_data() {
        QTest::addColumn<QString>("xtype");
        // Lookup is case-sensitive, so a known name with a capital first letter is rejected.
        QTest::newRow("case counts") << "String_s";
        QTest::newRow("empty") << "";
        QTest::newRow("other") << "money";
    }
    void unknownXtypeNamesTheType() {
        QFETCH(QString, xtype);
        try {
            XTypeKind(xtype);
            QFAIL("no exception");
        } catch (const Exception &e) {
            // The message quotes the rejected text exactly as it was given.
            QCOMPARE(e.message(), QStringLiteral("unknown Xtype \"%1\"").arg(xtype));
        }
    }

    void capitalizeFirst_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("cyrillic") << "контакт" << "Контакт";
        QTest::newRow("empty") << "" << "";
        // Only the first character changes: the rest keeps its case, and a leading digit is left
        // as it is.
        QTest::newRow("rest kept") << "eMail адрес" << "EMail адрес";
        QTest::newRow("already") << "Имя" << "Имя";
        QTest::newRow("digit") << "1 день" << "1 день";
    }
    void capitalizeFirst() {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(CapitalizeFirst(in), out);
    }

    void oneColumnAdvancesSixUnitsPerLine() {
        // Of nine fields, Bl (a blob), Hid (caption starting with *), Nc (empty caption) and None
        // (layout none) get no row, leaving the five rows A, B, C, E and Y.
        auto t = Table(F("A", "string_s", "имя") + F("B", "datetime", "дата") + F("Bl", "blob", "данные")
                       + F("Hid", "string_s", "*скрытое") + F("Nc", "string_s", "") + F("C", "boolean", "флаг")
                       + F("None", "integer", "число", "none") + F("E", "color", "цвет") + F("Y", "year_month", "месяц"));
        auto lay = make(t.get());
        // L is where editors start: one unit of margin plus the widest caption among the visible
        // rows.
        const int L = u + label({"имя", "дата", "флаг", "цвет", "месяц"});
        QCOMPARE(lay->RowCount(), 5);
        // In row i the first point, the label, sits at y = 6i+1 units and the second, the editor,
        // at y = 6i units, so each line advances six units. The remaining points depend on the
        // kind: a string_s editor ends at L + 47 units, a datetime at L + 25.
        const QList<QPair<QString, Points>> expected = {
            {"A", {{0, 8}, {L, 0}, {L + 47 * u, 5 * u}}},
            {"B", {{0, 7 * u}, {L, 6 * u}, {L + 25 * u, 0}}},
            {"C", {{0, 13 * u}, {L, 12 * u}, {L + 3 * u, 0}}},
            {"E", {{0, 19 * u}, {L, 18 * u}, {L + 29 * u, 23 * u}, {L + 30 * u, 18 * u}, {L + 47 * u, 23 * u}}},
            {"Y", {{0, 25 * u}, {L, 24 * u}, {L + 8 * u, 0}, {L + 9 * u, 0}, {L + 28 * u, 0}}},
        };
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(lay->Rows(i)->Name(), expected[i].first);
            QCOMPARE(points(lay->Rows(i)), expected[i].second);
        }
        // Five lines of six units give a height of 30 units; the widest editors end at L + 47
        // units.
        QCOMPARE(lay->Height(), 30 * u);
        QCOMPARE(lay->Width(), L + 47 * u);
        // The filtered-out fields have no rows at all.
        QVERIFY(!lay->HasRow("Bl"));
        QVERIFY(!lay->HasRow("None"));
        QVERIFY(!lay->HasRow("Hid"));
    }

    void radioEnumAndLongTextStretchToTheCell() {
        // The root's alias widens the cell to 80 units.
        auto t = Table(F("R", "enum_radio", "выбор", QString(), items(3)) + F("M", "string_l", "примечание"),
                       Alias("default", "", "<constraints><min_width>80</min_width></constraints>"));
        auto lay = make(t.get());
        TqdRow *r = lay->RowByName("R");
        // Lookup by name ignores case, so "m" finds field M.
        TqdRow *m = lay->RowByName("m");
        // The radio group is 20 units tall and reaches the 80-unit cell edge. The memo starts two
        // units below it and also spans the full width.
        QCOMPARE(points(r), (Points{{0, 0}, {80 * u, 20 * u}}));
        QCOMPARE(points(m), (Points{{0, 22 * u}, {0, 26 * u}, {80 * u, 55 * u}}));
        QCOMPARE(lay->Height(), 56 * u);   // 21 + 35 units
        QCOMPARE(lay->Width(), 80 * u);
    }

    void radioEnumWithoutConstraintEndsAtCellWidth() {
        // Without min_width the cell is 64 units wide, and the radio group ends at that edge; the
        // height is 21 units.
        auto t = Table(F("R", "enum_radio", "выбор", QString(), items(3)));
        auto lay = make(t.get());
        QCOMPARE(lay->Height(), 21 * u);
        QCOMPARE(lay->RowByName("R")->ControlPos(1), QPoint(64 * u, 20 * u));
        QCOMPARE(lay->Width(), 64 * u);
    }

    void shortFieldsShareOneRow() {
        // A caption long enough that its own cell, rather than the 66-unit minimum, may decide the
        // width of column 0.
        const QString longCaption = QStringLiteral("очень длинное наименование организации");
        auto t = Table(F("N", "string_s", longCaption, "0:0") + F("D", "datetime", "дата", "0:1")
                       + F("Tm", "time", "время", "0:2") + F("X", "string_l", "текст", "1:0"));
        auto lay = make(t.get());
        QCOMPARE(lay->RowCount(), 4);
        QStringList order;
        for (int i = 0; i < lay->RowCount(); ++i) order << lay->Rows(i)->Name();
        QCOMPARE(order, (QStringList{"N", "D", "Tm", "X"}));

        // A cell is as wide as the margin plus its label plus its editor plus two units of
        // padding. For the datetime cell this gives c01 = u + label(дата) + 25u + 2u.
        const int c00 = u + label({longCaption}) + 47 * u + 2 * u;
        const int c01 = u + label({"дата"}) + 25 * u + 2 * u;
        const int c02 = u + label({"время"}) + 13 * u + 2 * u;
        // Column 0 takes whichever is wider: its own cell or the 66-unit minimum.
        const int col0 = std::max(c00, 66 * u);
        // D's editor starts after column 0, one unit of margin and D's own label.
        QCOMPARE(lay->RowByName("D")->ControlPos(1), QPoint(col0 + u + label({"дата"}), 0));
        // Cells of one grid row sit side by side, so Tm's label starts at col0 + c01, one unit
        // down.
        QCOMPARE(lay->RowByName("Tm")->ControlPos(0), QPoint(col0 + c01, u));
        // The memo's cell spreads to its column and the memo follows.
        QCOMPARE(lay->RowByName("X")->ControlPos(0), QPoint(0, 7 * u));
        // X's last point lies 40 units down, at col0 minus the two padding units.
        QCOMPARE(lay->RowByName("X")->ControlPos(2), QPoint(col0 - 2 * u, 40 * u));
        // The width is the sum of the three columns, less the last cell's two padding units.
        QCOMPARE(lay->Width(), col0 + c01 + c02 - 2 * u);
        QCOMPARE(lay->Height(), 41 * u);
    }

    void tallerCellMakesItsNeighbourAsTall() {
        // A and B share cell 0:0, which makes it two lines tall. C, alone in 0:1, is stretched to
        // the same 12-unit height.
        auto t = Table(F("A", "string_s", "а", "0:0") + F("B", "string_s", "б", "0:0") + F("C", "integer", "в", "0:1"));
        auto lay = make(t.get());
        const auto &cells = lay->Root()->Children();
        QCOMPARE(cells.size(), 2);
        for (TqdGrid *cell : cells) QCOMPARE(cell->Height, 12 * u);
        // Cells are keyed by zero-padded text, so 0:0 and 0:1 become 00000000 and 00000001 and
        // sort in grid order.
        QCOMPARE(cells.firstKey(), QStringLiteral("00000000"));
        QCOMPARE(cells.lastKey(), QStringLiteral("00000001"));
    }

    void horizontalExpandStretchesOneLineEditor() {
        // B and C share cell 1:0 and one label column. B asks for horizontal expand and stretches
        // to the 64-unit cell edge; C keeps its 19-unit integer editor after the labels.
        auto t = Table(F("A", "string_l", "а", "0:0") + F("B", "integer", "б", "1:0", "<expand>horizontal</expand>")
                       + F("C", "integer", "в", "1:0"));
        auto lay = make(t.get());
        const int L = u + label({"б", "в"});
        QCOMPARE(lay->RowByName("B")->ControlPos(2).x(), 64 * u);
        QCOMPARE(lay->RowByName("C")->ControlPos(2).x(), L + 19 * u);
    }

    void aliasOrderIsReplacedByFieldOrder() {
        // Late takes alias side, but its own @5 replaces the alias's @2. Within cell 0:1 the rows
        // therefore sort as Early (2), Mid (3), Late (5), after Root in 0:0 and before Nested in
        // 0:2, whatever the field order.
        auto t = Table(F("Late", "string_s", "а", "side@5") + F("Mid", "string_s", "б", "0:1@3")
                           + F("Early", "string_s", "в", "side") + F("Root", "string_s", "г", "0:0")
                           + F("Nested", "integer", "д", "0:2.1:0"),
                       Alias("side", "0:1@2"));
        auto lay = make(t.get());
        QStringList order;
        for (int i = 0; i < lay->RowCount(); ++i) order << lay->Rows(i)->Name();
        QCOMPARE(order, (QStringList{"Root", "Early", "Mid", "Late", "Nested"}));
        // CellKey gives the same key as the root's children map. Nested's box belongs to the inner
        // grid 1:0 of cell 0:2, written with a dot.
        QCOMPARE(lay->Root()->Children().value(TqdLayout::CellKey(0, 2))->Path(), QStringLiteral("0:2"));
        QCOMPARE(lay->RowByName("Nested")->Box()->Grid()->Path(), QStringLiteral("0:2.1:0"));
    }

    void unknownAliasFallsBackToDefault() {
        // A names an alias that does not exist, so, like B with no layout at all, it lands in the
        // default alias's cell 0:1. The other alias's cell 0:0 is never created.
        auto t = Table(F("A", "string_s", "а", "nowhere") + F("B", "string_s", "б"),
                       Alias("default", "0:1") + Alias("other", "0:0"));
        auto lay = make(t.get());
        QCOMPARE(lay->RowByName("A")->Box()->Grid()->Path(), QStringLiteral("0:1"));
        QCOMPARE(lay->RowByName("B")->Box()->Grid()->Path(), QStringLiteral("0:1"));
        QCOMPARE(lay->Root()->Children().size(), 1);
    }

    void filterDecidesOnlyFieldsWithAccessList() {
        auto t = Table(F("Open", "string_s", "а") + F("Shut", "string_s", "б", QString(), "<acl/>")
                       + F("Let", "string_s", "в", QString(), "<acl><allow/></acl>"));
        QStringList asked;
        // The filter is asked only about fields that carry an acl element, in field order. Open
        // has none and is kept without asking; Shut is refused and Let accepted.
        auto lay = make(t.get(), nullptr, [&asked](TqdNode *f) {
            asked << f->ChildByName("name")->Content().AsString();
            return f->ChildByName("name")->Content().AsString() == "Let";
        });
        QCOMPARE(asked, (QStringList{"Shut", "Let"}));
        QVERIFY(lay->HasRow("Open"));
        QVERIFY(!lay->HasRow("Shut"));
        QVERIFY(lay->HasRow("Let"));
    }

    void extraFieldsFollowTableFields() {
        // Of the table fields only A gets a row, because B is none. Extra rows follow the table
        // rows, so the order is A, X, Y.
        auto t = Table(F("A", "string_s", "а") + F("B", "string_s", "б", "none"));
        auto extra = XmlLoadString("<?xml version=\"1.0\"?><fields>" + F("X", "integer", "икс") + F("Y", "string_s", "игрек", "none")
                                   + "</fields>");
        auto lay = make(t.get(), extra.get());
        QCOMPARE(lay->RowCount(), 3);
        QCOMPARE(lay->Rows(1)->Name(), QStringLiteral("X"));
        QVERIFY(lay->Rows(1)->Extra());
        QVERIFY(!lay->Rows(0)->Extra());
        // "none" is not tested for extra fields.
        QCOMPARE(lay->Rows(2)->Name(), QStringLiteral("Y"));
        TqdFieldNameList names;
        // The names list pairs each row's name with its source node; for X that node is the first
        // child of the extra element.
        GetLayoutFieldNames(names, *lay);
        QCOMPARE(names.size(), 3);
        QCOMPARE(names[1].first, QStringLiteral("X"));
        QCOMPARE(names[1].second, extra->Child(0));
    }

    void labelColumnIsAtLeastTenPixels() {
        auto t = Table(F("A", "integer", ".")
                       + F("B", "enum_combo", "очень длинная подпись списка"));
        auto lay = make(t.get());
        // A one-character caption is narrower than the ten-pixel floor, so L is u + 10.
        const int L = u + label({"."});
        QCOMPARE(L, u + 10);
        QCOMPARE(lay->RowByName("A")->ControlPos(1), QPoint(L, 0));
        // The enum_combo editor ends 39 units after L, however long its caption.
        QCOMPARE(lay->RowByName("B")->ControlPos(2), QPoint(L + 39 * u, 0));
    }

    void rowLookupsAndAccessors() {
        auto t = Table(F("Name", "string_s", "имя"));
        auto lay = make(t.get());
        // HasRow and RowByName ignore case.
        QVERIFY(lay->HasRow("NAME"));
        QVERIFY(!lay->HasRow("Other"));
        TqdRow *row = lay->RowByName("name");
        try {
            lay->RowByName("Other");
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("row with field name \"Other\" not found"));
        }
        try {
            row->ControlPos(3);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("not control pos at index 3"));
        }
        QObject a, b;
        // Setting link 2 grows the list to three links, and the unset ones read as null. Reading
        // past the end throws.
        row->SetLink(2, &a);
        QCOMPARE(row->LinkCount(), 3);
        QCOMPARE(row->Link(2), &a);
        QCOMPARE(row->Link(0), nullptr);
        try {
            row->Link(3);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("not link at index 3"));
        }
        // The editor and the outer control are stored separately.
        row->SetControls(&a, &b);
        QCOMPARE(row->Editor(), &a);
        QCOMPARE(row->OuterControl(), &b);
    }

    void malformedLayoutsFail_data() {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("aliases");
        QTest::addColumn<QString>("message");
        // Every segment after a dot must have the form row:col. Row and order must fit the key
        // range, so 65536 and 70000 are refused as invalid positions. A segment that is not a
        // number fails in the integer conversion, with that conversion's own message.
        QTest::newRow("segment without colon") << F("A", "string_s", "а", "0:1.2") << QString() << "position \"2\" invalid";
        QTest::newRow("row above key range") << F("A", "string_s", "а", "65536:0") << QString() << "position \"65536:0\" invalid";
        QTest::newRow("negative column") << F("A", "string_s", "а", "0:-1") << QString() << "position \"0:-1\" invalid";
        QTest::newRow("order above key range") << F("A", "string_s", "а", "0:0@70000") << QString() << "position \"0:0@70000\" invalid";
        QTest::newRow("row not a number") << F("A", "string_s", "а", "0x:0") << QString() << "'0x' is not a valid integer value";
        QTest::newRow("order not a number") << F("A", "string_s", "а", "0:0@z") << QString() << "'z' is not a valid integer value";
        // A grid holds either controls or child grids, never both, whichever of the two appears
        // first.
        QTest::newRow("child under rows") << F("A", "string_s", "а", "0:0") + F("B", "string_s", "б", "0:0.1:1") << QString()
                                          << "grid contain controls";
        QTest::newRow("rows beside children") << F("A", "string_s", "а", "0:0.1:1") + F("B", "string_s", "б", "0:0") << QString()
                                              << "grid contain childs";
        QTest::newRow("unknown type") << F("A", "money", "а") << QString() << "unknown Xtype \"money\"";
        // Field names must be unique regardless of case, and no two aliases may name the same
        // cell.
        QTest::newRow("same name twice") << F("A", "string_s", "а") + F("a", "integer", "б") << QString()
                                         << "String list does not allow duplicates";
        QTest::newRow("two aliases on one cell") << F("A", "string_s", "а") << Alias("x", "0:0") + Alias("y", "0:0") << "String list does not allow duplicates";
    }
    void malformedLayoutsFail() {
        QFETCH(QString, fields);
        QFETCH(QString, aliases);
        QFETCH(QString, message);
        auto t = Table(fields, aliases);
        try {
            // The layout is built and thrown away; only the exception matters.
            make(t.get());
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void tableWithoutFieldsHasEmptyLayout() {
        // A null fields string gives a fields element with no fields.
        auto t = Table(QString());
        auto lay = make(t.get());
        QCOMPARE(lay->RowCount(), 0);
        QCOMPARE(lay->Width(), 0);
        QCOMPARE(lay->Height(), 0);
    }
};

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
