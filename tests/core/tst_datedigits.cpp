#include "UdtmMain.h"

#include <QtTest>

// Today's day number drawn into the date edit's icon.
class TestDateDigits : public QObject {
    Q_OBJECT

    // The 3 x 7 block at x as a string of 0/1 (1 = black).
    static QString block(const QImage &img, int x) {
        QString s;
        for (int y = 2; y < 9; ++y)
            for (int dx = 0; dx < 3; ++dx) s += img.pixel(x + dx, y) == qRgb(0, 0, 0) ? u'1' : u'0';
        return s;
    }

private slots:
    void glyphPlaces() {
        TdtmMain blank;
        const QImage base = blank.imlDateEdit[0];

        TdtmMain one;
        one.DrawDateDigits(7);
        const QImage seven = one.imlDateEdit[0];
        QCOMPARE(seven.size(), QSize(12, 12));
        const QString glyph7 = block(seven, 4);
        QVERIFY(glyph7.contains(u'1'));
        QCOMPARE(block(seven, 1), block(base, 1));   // nothing left of the single digit

        TdtmMain two;
        two.DrawDateDigits(17);
        const QImage seventeen = two.imlDateEdit[0];
        QCOMPARE(block(seventeen, 6), glyph7);
        QVERIFY(block(seventeen, 2) != glyph7);
        QVERIFY(block(seventeen, 2).contains(u'1'));
        QCOMPARE(seventeen.pixel(0, 11), base.pixel(0, 11));   // the frame is kept
    }
};

QTEST_GUILESS_MAIN(TestDateDigits)
#include "tst_datedigits.moc"
