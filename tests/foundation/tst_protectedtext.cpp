/*
 * Tests ProtectText and UnprotectText against a key file whose path comes from the VR_KEY_FILE
 * variable, set once in initTestCase to a path inside a fresh temporary directory. The cases check
 * four things: a round trip restores the text, and values without the protected form pass through
 * unchanged. The key file carries no group or other read or write permission. An altered value, or
 * a different key file, makes UnprotectText throw.
 */
#include "ProtectedText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestProtectedText : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // The path points into a "k" subdirectory that the new temporary directory does not hold yet,
    // and every test reads and writes the key through this variable.
    void initTestCase() { qputenv("VR_KEY_FILE", m_dir.filePath(QStringLiteral("k/secret.key")).toLocal8Bit()); }

    void roundTripAndPlainValues() {
        const QString stored = ProtectText(QStringLiteral("пароль masterkey"));
        QVERIFY(IsProtectedText(stored));
        QVERIFY(!stored.contains(QStringLiteral("masterkey")));
        QCOMPARE(UnprotectText(stored), QStringLiteral("пароль masterkey"));
        QVERIFY(ProtectText(QStringLiteral("x")) != ProtectText(QStringLiteral("x")));   // fresh IV each time
        QCOMPARE(UnprotectText(QStringLiteral("plain")), QStringLiteral("plain"));
        QCOMPARE(UnprotectText(ProtectText(QString())), QString());
    }

    void keyFileIsPrivate() {
        ProtectText(QStringLiteral("x"));
        const QFile::Permissions p = QFile::permissions(m_dir.filePath(QStringLiteral("k/secret.key")));
        QCOMPARE(p & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), QFile::Permissions());
    }

    void tamperedOrForeignValuesFail() {
        QString stored = ProtectText(QStringLiteral("secret"));
        // Swapping between 'A' and 'B' always changes the character, so the stored bytes no longer
        // match what ProtectText produced.
        const qsizetype at = stored.size() / 2;   // well inside the Base64, clear of padding bits
        stored[at] = stored[at] == u'A' ? u'B' : u'A';
        QVERIFY_THROWS_EXCEPTION(std::exception, UnprotectText(stored));
        const QString good = ProtectText(QStringLiteral("secret"));
        // Pointing the variable at another file must make decryption fail; the last line restores
        // the original path so the shared key stays in use.
        qputenv("VR_KEY_FILE", m_dir.filePath(QStringLiteral("other.key")).toLocal8Bit());
        QVERIFY_THROWS_EXCEPTION(std::exception, UnprotectText(good));
        qputenv("VR_KEY_FILE", m_dir.filePath(QStringLiteral("k/secret.key")).toLocal8Bit());
    }
};

QTEST_GUILESS_MAIN(TestProtectedText)
#include "tst_protectedtext.moc"
