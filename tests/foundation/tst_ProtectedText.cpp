/*
 * Checks text protection through the VR_KEY_FILE setting, which each case points at a key path
 * under a temporary directory. A case protects values and checks the marker, the round trip, the
 * key file's mode and size, and the errors raised for damaged values, a missing key, a replaced
 * key, another key file and a key others can read. Protecting writes a key; unprotecting a plain
 * value writes none.
 */
#include "ProtectedText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestProtectedText : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_key;

private slots:
    // Runs before every test function, so each case starts with no key at the same path and its
    // first ProtectText writes a new one. The sub directory is not made here, so ProtectText must
    // create it when it is missing.
    void init() {
        m_key = m_dir.filePath(QStringLiteral("sub/key"));
        QFile::remove(m_key);
        qputenv("VR_KEY_FILE", QFile::encodeName(m_key));
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("plain");
        QTest::newRow("latin") << QStringLiteral("secret");
        QTest::newRow("cyrillic and signs") << QStringLiteral("Пароль;<>\"&#1");
        QTest::newRow("cyrillic and latin") << QStringLiteral("пароль masterkey");
        // An empty value must still come out marked and must still unprotect to an empty string.
        QTest::newRow("empty") << QString();
    }
    void roundTrip() {
        QFETCH(QString, plain);
        const QString stored = ProtectText(plain);
        QVERIFY(IsProtectedText(stored));
        // The containment check is skipped for the empty row, because every string contains the
        // empty one.
        QVERIFY(!plain.isEmpty() ? !stored.contains(plain) : true);
        QCOMPARE(UnprotectText(stored), plain);
        // A fresh nonce each time: equal passwords do not look equal.
        QVERIFY(ProtectText(plain) != stored);
    }

    void keyFileIsPrivate() {
        ProtectText(QStringLiteral("x"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_key).constData(), &st), 0);
        // The 0777 mask drops the file type bits, so only the permission bits are compared: owner
        // read and write, nothing for group or others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(QFileInfo(m_key).size(), qint64(32));
    }

    void plainValuePassesAsItStands() {
        QCOMPARE(UnprotectText(QStringLiteral("old plain")), QStringLiteral("old plain"));
        QVERIFY(!QFile::exists(m_key));   // reading plain values makes no key
    }

    void otherKeyOrDamageRaises() {
        const QString stored = ProtectText(QStringLiteral("secret"));
        QString damaged = stored;
        const qsizetype at = damaged.size() / 2;   // inside the Base64, clear of the padding bits
        // Swapping one Base64 character between 'A' and 'B' changes a decoded byte, and
        // UnprotectText must raise rather than return altered text.
        damaged[at] = damaged[at] == u'A' ? u'B' : u'A';
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(damaged));
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(QStringLiteral("{VRP1}!!notbase64")));
        QFile::remove(m_key);
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(stored));   // missing key
        // A new key does not open a value made with the old one, so a value stays bound to the key
        // that made it.
        ProtectText(QStringLiteral("y"));                                  // a new key
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(stored));
        // A value made with another key file.
        const QString good = ProtectText(QStringLiteral("secret"));
        // No file is ever written at this path, so the value cannot be unprotected under this
        // setting.
        qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("other.key"))));
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(good));
    }

    void keyReadableByOthersIsRefused() {
        const QString stored = ProtectText(QStringLiteral("secret"));
        // The mode becomes 0604; the key bytes are unchanged, yet the key is refused.
        QVERIFY(QFile::setPermissions(m_key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        QVERIFY_THROWS_EXCEPTION(EProtectedText, UnprotectText(stored));
    }
};

QTEST_GUILESS_MAIN(TestProtectedText)
#include "tst_ProtectedText.moc"
