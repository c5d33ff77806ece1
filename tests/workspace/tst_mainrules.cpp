/*
 * Tests two window-free rules of the main window. `MainWindowPlacement` turns a saved settings
 * node into either a maximized window or a window rectangle. `PollDue` decides from the tick
 * count, the last polled tick and the interval whether the clock tick should poll. Both are driven
 * through data-driven Qt tests. Each row states the input and the expected outcome, so the rows
 * double as the specification of the rules.
 */
#include "UfrmMain.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QtTest>

// The main window's rules that need no window: where it opens, when the clock polls.
class TestMainRules : public QObject {
    Q_OBJECT

private slots:
    void placement_data() {
        QTest::addColumn<QString>("node");   // the w<width> node's children, "" for none
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("rect");
        // (1280 - 1000) / 2 = 140 and (1024 - 700) / 2 = 162. Right and bottom are exclusive, so
        // this rectangle spans 140..1140 by 162..862.
        const QRect centred(140, 162, 1000, 700);   // on 1280 x 1024
        QTest::newRow("no node") << QString() << true << centred;
        QTest::newRow("state 1") << "<state>1</state><left>0</left>" << true << centred;
        QTest::newRow("state not a number") << "<state>x</state>" << true << centred;
        QTest::newRow("normal") << "<state>0</state><left>10</left><top>20</top><right>810</right><bottom>620</bottom>"
                                << false << QRect(10, 20, 800, 600);
        // Only left is given, so the other sides come from the centred rectangle: top 162, right
        // 1140, bottom 862. Left 100 to right 1140 gives width 1040 and height 700.
        QTest::newRow("missing sides take the centred ones") << "<state>0</state><left>100</left>" << false
                                                             << QRect(100, 162, 1040, 700);
        // A 1000-wide window with 501 pixels left of the screen is more than half off and falls
        // back to centred. The next row, exactly 500 off, is kept.
        QTest::newRow("left more than half off") << "<state>0</state><left>-501</left><top>0</top><right>499</right><bottom>700</bottom>"
                                                 << false << centred;
        QTest::newRow("left just half off") << "<state>0</state><left>-500</left><top>0</top><right>500</right><bottom>700</bottom>"
                                            << false << QRect(-500, 0, 1000, 700);
        // Width 981, and 1781 - 1280 = 501 pixels lie past the right edge, more than half of 981.
        QTest::newRow("right more than half off") << "<state>0</state><left>800</left><top>0</top><right>1781</right><bottom>700</bottom>"
                                                  << false << centred;
        QTest::newRow("top more than half off") << "<state>0</state><left>0</left><top>-351</top><right>1000</right><bottom>349</bottom>"
                                                << false << centred;
        // Height 675, and 1375 - 1024 = 351 pixels lie below the screen, more than half of 675.
        QTest::newRow("bottom more than half off") << "<state>0</state><left>0</left><top>700</top><right>1000</right><bottom>1375</bottom>"
                                                   << false << centred;
        // Left equals right, so the rectangle has zero width and the centred one is used instead.
        QTest::newRow("no area") << "<state>0</state><left>300</left><top>0</top><right>300</right><bottom>700</bottom>"
                                 << false << centred;
    }
    void placement() {
        QFETCH(QString, node);
        QFETCH(bool, maximized);
        QFETCH(QRect, rect);
        // Owns the parsed tree for the duration of the call. For the "no node" row it stays empty
        // and the shared empty node is passed instead.
        std::unique_ptr<TqdNode> root;
        TqdNode *n = EmptyNode();
        if (!node.isEmpty()) {
            // The wrapper element is named after the screen width that the call receives.
            root = XmlLoadString(QStringLiteral("<w1280>") + node + QStringLiteral("</w1280>"));
            n = root.get();
        }
        const TMainPlacement p = MainWindowPlacement(n, QSize(1280, 1024), QSize(1000, 700));
        QCOMPARE(p.Maximized, maximized);
        QCOMPARE(p.Rect, rect);
    }

    void pollTicks_data() {
        QTest::addColumn<int>("interval");
        // With 131 ticks, 300 s is expected to poll every 60 ticks, 7 s every second tick, and 5 s
        // or 1 s on every tick.
        QTest::addColumn<QList<int>>("polls");   // ticks 0..130 that poll
        QList<int> every60{0, 60, 120};
        QList<int> everySecond;
        for (int t = 0; t <= 130; t += 2) everySecond << t;
        QList<int> every;
        for (int t = 0; t <= 130; ++t) every << t;
        QTest::newRow("300 s") << 300 << every60;
        QTest::newRow("7 s") << 7 << everySecond;
        QTest::newRow("5 s") << 5 << every;
        QTest::newRow("1 s") << 1 << every;
    }
    void pollTicks() {
        QFETCH(int, interval);
        QFETCH(QList<int>, polls);
        QList<int> got;
        // -1 means nothing has polled yet. The expectations start with tick 0 polling for every
        // interval.
        int last = -1;
        for (int tick = 0; tick <= 130; ++tick)
            if (PollDue(tick, last, interval)) {
                got << tick;
                // Like the window does, the caller records the tick that polled so the next
                // decision counts from it.
                last = tick;
            }
        QCOMPARE(got, polls);
    }
};

// Runs without widgets shown, since both rules are plain functions.
QTEST_GUILESS_MAIN(TestMainRules)
#include "tst_mainrules.moc"
