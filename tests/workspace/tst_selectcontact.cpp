#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UfrmSelectContact.h"

#include <QPushButton>
#include <QtTest>

// "Выбор контакта" reads the contacts whose names share a word with the
// firm's through the name fragments, puts them first by likeness and lists
// the others after them by name as the list reads them: the same rows in
// the same order as reading and scoring every contact. On a database made
// from the system's templates, through the real dialog.
class TestSelectContact : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    int m_contacts = 0;

    QString contact(const QString &name, const QString &group) {
        ++m_contacts;
        return m_fix.add("TC", QStringLiteral("Contact"),
                         QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('{id}', '%1', %2, '-3')")
                             .arg(group, name.isNull() ? QStringLiteral("null") : u'\'' + QString(name).replace(u'\'', QStringLiteral("''")) + u'\''));
    }

    struct Listed {
        QStringList rows;            // key|name|likeness, in the list's order
        bool byIndex = false;
        QString first, last;         // the rows Ctrl+Home and Ctrl+End land on
    };
    // The dialog's whole list for a firm, and where the keys take the cursor.
    static Listed list(const QString &firm, bool byIndex) {
        Listed out;
        TfrmSelectContact::UseNameIndex = byIndex;
        TfrmSelectContact::ModalHook = [&out](TfrmSelectContact &d) {
            out.byIndex = d.ListedByIndex;
            DataSetModel *m = d.grdContact->DataSource();
            const int last = m->lastRow();
            for (int r = 0; r <= last; ++r) {
                QStringList row;
                for (const char *f : {"fObject", "fName", "fRel"}) row << m->index(r, m->fieldIndex(QLatin1String(f))).data().toString().trimmed();
                out.rows << row.join(u'|');
            }
            const auto key = [&d] { return d.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed(); };
            d.grdContact->setFocus();
            QTest::keyClick(d.grdContact, Qt::Key_Home, Qt::ControlModifier);
            out.first = key();
            QTest::keyClick(d.grdContact, Qt::Key_End, Qt::ControlModifier);
            out.last = key();
            d.btnCancel->click();
        };
        QString type, contact;
        TfrmSelectContact::Execute(firm, type, contact, QStringLiteral("Счет № 1"));
        TfrmSelectContact::ModalHook = nullptr;
        TfrmSelectContact::UseNameIndex = true;
        return out;
    }
    // Names alike but for the case of their letters (or ё for е) and alike in
    // likeness may come in either order: such runs are put in key order.
    static QStringList tiesByKey(QStringList rows) {
        const auto tie = [](const QString &row) {
            return row.section(u'|', 2) + u'|' + row.section(u'|', 1, 1).toUpper().replace(u'Ё', u'Е');
        };
        for (qsizetype i = 0; i < rows.size();) {
            qsizetype j = i + 1;
            while (j < rows.size() && tie(rows[j]) == tie(rows[i])) ++j;
            std::sort(rows.begin() + i, rows.begin() + j);
            i = j;
        }
        return rows;
    }

private slots:
    void initTestCase() {
        m_fix.secondConnection = true;
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const char *name : {"Ромашка", "ООО Ромашка-Плюс", "РОМАШКА ЛТД", "ромашка малая", "Торговый дом «Ромашковое поле»", "Рома и сыновья",
                                 "Промашкин и К", "Машка", "Рома Шка", "Королёв и партнёры", "Королев-Авто", "КОРОЛЁВСКИЙ двор", "Ёлочный базар",
                                 "ООО ёлочный рай", "Елочные игрушки", "Д'Артаньян и К", "O'Brien Ltd", "Кафе 'У Палыча'", "Ро", "Alpha Trade",
                                 "ALPHA-2", "alphabet", "Бета", "аргон", "Альфа Строй", "Торговый дом Лютик", "Дом", "Яблоко", "№ 5", "«Кавычки»", "їжак", "Їжачок", "ґанок", "Ґава", "єнот", "Ўзбек", "іней", "Ірга"})
            contact(QString::fromUtf8(name), m_fix.group());
        contact(QString(), m_fix.group());   // a contact without a name
        contact(QString(), m_fix.group());
        contact(QStringLiteral("Ромашка"), m_fix.group());   // a name twice
        // Another group's contacts: listed only where the user may view all.
        contact(QStringLiteral("Ромашка чужая"), QStringLiteral("-3"));
        contact(QStringLiteral("Чужой дом"), QStringLiteral("-3"));
    }

    void cleanupTestCase() { m_fix.stop(); }

    void sameRowsAsTheScan_data() {
        QTest::addColumn<QString>("firm");
        QTest::addColumn<bool>("viewAll");
        QTest::addColumn<QString>("likest");
        const auto row = [](const char *tag, const char *firm, bool viewAll, const char *likest) {
            QTest::newRow(tag) << QString::fromUtf8(firm) << viewAll << QString::fromUtf8(likest);
        };
        row("a word several names hold", "Ромашка ООО, торговый дом", true, "ООО Ромашка-Плюс");
        row("capitals", "РОМАШКА", true, "РОМАШКА ЛТД");
        row("a word of four letters", "Рома", true, "Рома и сыновья");
        row("ё in the firm's name", "Королёв", true, "Королёв и партнёры");
        row("е where names have ё", "Королев", true, "Королев-Авто");
        row("ё first", "Ёлочный", true, "Ёлочный базар");
        row("an apostrophe", "Д'Артаньян", true, "Д'Артаньян и К");
        row("Latin", "Alpha Company", true, "Alpha Trade");
        row("words shorter than four letters only", "ООО Ро и К", true, "");
        row("a word no name holds", "Ландыш", true, "");
        row("one group only", "Ромашка, торговый дом", false, "ООО Ромашка-Плюс");
    }
    void sameRowsAsTheScan() {
        QFETCH(QString, firm);
        QFETCH(bool, viewAll);
        QFETCH(QString, likest);
        const QString rights = dtmMain->CurrentUserRights;
        if (!viewAll) dtmMain->CurrentUserRights = QStringLiteral("--");
        const auto restore = qScopeGuard([&] { dtmMain->CurrentUserRights = rights; });
        QCOMPARE(dtmMain->CanViewAll(), viewAll);
        const Listed byIndex = list(firm, true), byScan = list(firm, false);
        QVERIFY(byIndex.byIndex);
        QVERIFY(!byScan.byIndex);
        QVERIFY2(m_fix.errors.isEmpty(), qPrintable(m_fix.errors.join(u'\n')));
        QCOMPARE(tiesByKey(byIndex.rows).join(u'\n'), tiesByKey(byScan.rows).join(u'\n'));
        // Every contact the user may see, each once.
        QCOMPARE(byIndex.rows.size(), m_contacts - (viewAll ? 0 : 2));
        QCOMPARE(QSet<QString>(byIndex.rows.begin(), byIndex.rows.end()).size(), byIndex.rows.size());
        // The likest first, then all names with no word in common.
        if (likest.isEmpty()) {
            QVERIFY(byIndex.rows.first().endsWith(QStringLiteral("|0")));
        } else {
            QCOMPARE(byIndex.rows.first().section(u'|', 1, 1), likest);
            QVERIFY(!byIndex.rows.first().endsWith(QStringLiteral("|0")));
        }
        bool unlike = false;
        for (const QString &r : byIndex.rows) {
            if (r.endsWith(QStringLiteral("|0"))) unlike = true;
            else QVERIFY2(!unlike, qPrintable(r));
        }
        QCOMPARE(byIndex.first, byIndex.rows.first().section(u'|', 0, 0));
        QCOMPARE(byIndex.last, byIndex.rows.last().section(u'|', 0, 0));
    }

    // The others come in name order whatever the letters' case, ё with е.
    void othersInNameOrder() {
        const QStringList rows = list(QStringLiteral("Ландыш"), true).rows;
        QStringList names;
        for (const QString &r : rows) names << r.section(u'|', 1, 1);
        const auto before = [&names](const char *a, const char *b) {
            return names.indexOf(QString::fromUtf8(a)) >= 0 && names.indexOf(QString::fromUtf8(a)) < names.indexOf(QString::fromUtf8(b));
        };
        QVERIFY2(before("Альфа Строй", "аргон"), qPrintable(names.join(u',')));
        QVERIFY2(before("аргон", "Бета"), qPrintable(names.join(u',')));
        QVERIFY2(before("Елочные игрушки", "Ёлочный базар"), qPrintable(names.join(u',')));
        QVERIFY2(before("Ёлочный базар", "Ромашка"), qPrintable(names.join(u',')));
        QVERIFY2(before("Alpha Trade", "Альфа Строй"), qPrintable(names.join(u',')));
        QVERIFY2(names.first().isEmpty(), qPrintable(names.join(u',')));   // no name first
    }
};

QTEST_MAIN(TestSelectContact)
#include "tst_selectcontact.moc"
