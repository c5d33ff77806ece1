/*
 * Checks how a switch value is read from an argument list. CommandLineParam finds "--name=value".
 * The name is trimmed and matched case-sensitively, and the first match wins.
 * CommandLineConnection replaces path, user and password only when all three switches are present.
 */
#include "UqdCommandLine.h"

#include <QtTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void commandLineParam_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QStringList{"--path=/data/vr.fdb"} << true << "/data/vr.fdb";
        // An empty value after '=' still counts as found.
        QTest::newRow("empty value counts") << QStringList{"--path="} << true << "";
        QTest::newRow("first wins") << QStringList{"--path=a", "--path=b"} << true << "a";
        // Only the name is trimmed. The value keeps its blanks, and everything after the first '='
        // belongs to it.
        QTest::newRow("value keeps = and blanks") << QStringList{"--path= a=b "} << true << " a=b ";
        QTest::newRow("name trimmed") << QStringList{"-- path =x"} << true << "x";
        QTest::newRow("one hyphen") << QStringList{"-path=x"} << false << "";
        QTest::newRow("no equals") << QStringList{"--path"} << false << "";
        QTest::newRow("capitalised") << QStringList{"--Path=x"} << false << "";
        // "--=" has no name at all and is rejected.
        QTest::newRow("too short") << QStringList{"--="} << false << "";
        QTest::newRow("other name") << QStringList{"--fbuser=x", "--path=y"} << true << "y";
    }
    void commandLineParam() {
        QFETCH(QStringList, args);
        QFETCH(bool, found);
        QFETCH(QString, value);
        // When nothing is found, the test expects v to come back as an empty string.
        QString v;
        QCOMPARE(CommandLineParam("path", v, args), found);
        QCOMPARE(v, value);
    }

    // With --fbpwd missing, no output changes. Once all three are present, in any order, every
    // output is replaced, and an empty --fbpwd= clears the password.
    void connectionSwitchesOnlyAllThree() {
        QString p = "old", u = "olduser", w = "oldpwd";
        QVERIFY(!CommandLineConnection(p, u, w, {"--path=x", "--fbuser=SYSDBA"}));
        QCOMPARE(p, QStringLiteral("old"));
        QCOMPARE(u, QStringLiteral("olduser"));
        QVERIFY(CommandLineConnection(p, u, w, {"--fbpwd=", "--path=x", "--fbuser=SYSDBA"}));
        QCOMPARE(p, QStringLiteral("x"));
        QCOMPARE(u, QStringLiteral("SYSDBA"));
        QCOMPARE(w, QString());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
