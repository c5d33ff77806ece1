/*
 * Tests for program utility routines: MD5 over streams and the letter form of password digests,
 * the rights-string flags, conversion between day fractions and time text, the choice of event
 * images from record fields, reading version markers from executables, recursive folder deletion
 * and a few small guards. Most tests are data-driven, each _data row giving the input and the
 * expected result for one case. The version tests need the test executable and a vr_ipc_peer
 * executable beside it, both stamped with the version from vr_version.h.
 */
#include "MD5.h"
#include "UprgUtils.h"
#include "UqdXmlDom.h"
#include "vr_version.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A device whose reads fail after the first block.
class FailingDevice : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Counts readData calls so that only the first one succeeds.
    int reads = 0;

protected:
    // From the second call on it returns -1, which QIODevice treats as a read error.
    qint64 readData(char *data, qint64 maxSize) override {
        if (++reads > 1)
            return -1;
        return QBuffer::readData(data, maxSize);
    }
};

class TestPrgUtils : public QObject {
    Q_OBJECT
private slots:
    void md5OfKnownStreams_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("hex");
        QTest::newRow("empty") << QByteArray() << "D41D8CD98F00B204E9800998ECF8427E";
        QTest::newRow("abc") << QByteArray("abc") << "900150983CD24FB0D6963F7D28E17F72";
        // Longer than one 4096-byte block.
        QTest::newRow("5000 a") << QByteArray(5000, 'a') << "7AAA7DEC709FA4FA82F3746ABFD80BDB";
    }
    void md5OfKnownStreams() {
        QFETCH(QByteArray, data);
        QFETCH(QString, hex);
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        // Starts mid-stream so that the check below shows MD5Stream gives the caller's position
        // back; the empty row starts at 0.
        buf.seek(data.size() / 2);
        QCOMPARE(MD5Hex(MD5Stream(buf)), hex);
        QCOMPARE(buf.pos(), data.size() / 2);   // position given back
    }

    void md5StreamRestoresPositionAfterReadError() {
        // 10000 bytes need more than one read, so the failing second read is reached.
        QByteArray data(10000, 'x');
        FailingDevice dev(&data);
        dev.open(QIODevice::ReadOnly);
        dev.seek(123);
        QVERIFY_THROWS_EXCEPTION(EFileError, MD5Stream(dev));
        // The position is restored even though the digest was aborted.
        QCOMPARE(dev.pos(), 123);
    }

    void passwordDigest_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("letters");
        // Full results are 32 letters, two per digest byte.
        QTest::newRow("empty") << "" << "EEPFHJFDGPFGKOBOPBADPAELIPFHIIKH";
        QTest::newRow("cyrillic name") << "Иванов" << "ILCDFAGBAEBBINCPMLIIPIJHOKOGOHLI";
        QTest::newRow("name and password") << "Петровпароль" << "EAIPKKHKNIJICCHADIICPAJFEOECBFFP";
        // Digests holding a zero byte are cut before it: 2 x (k - 1) letters.
        QTest::newRow("zero at byte 1") << "Пользователь290" << "";
        // With the zero at byte 2 only byte 1 is kept, giving 2 x (2 - 1) = 2 letters; the zero at
        // byte 6 leaves 2 x 5 = 10.
        QTest::newRow("zero at byte 2") << "Пользователь64" << "CD";
        QTest::newRow("zero at byte 2 latin") << "user" << "HP";
        QTest::newRow("zero at byte 6") << "Пользователь94" << "NDGDJIOMFL";
    }
    void passwordDigest() {
        QFETCH(QString, text);
        QFETCH(QString, letters);
        QCOMPARE(PasswordDigest(text), letters);
    }

    void digestToLettersLowNibbleFirst() {
        // Each byte gives its low nibble and then its high nibble as a letter from 'A' for 0 to
        // 'P' for 15: 0x1F gives "PB", 0x00 gives "AA" and 0xFF gives "PP", so here a zero byte is
        // converted rather than ending the output.
        QCOMPARE(DigestToLetters(QByteArray("\x1F\x00\xFF", 3)), QStringLiteral("PBAAPP"));
    }

    void rights_data() {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("viewAll");
        QTest::addColumn<bool>("canViewAll");
        QTest::newRow("empty") << "" << false << false << false;
        // Only the first character marks admin and only the second marks view-all; CanViewAll
        // holds when either flag is set.
        QTest::newRow("A") << "A" << true << false << true;
        QTest::newRow("NV") << "NV" << false << true << true;
        // "N" in either place leaves that flag unset.
        QTest::newRow("NN") << "NN" << false << false << false;
        QTest::newRow("AVxyz") << "AVxyz" << true << true << true;
        // The flag letters are case-sensitive, so lowercase "av" grants nothing.
        QTest::newRow("lower a") << "av" << false << false << false;
    }
    void rights() {
        QFETCH(QString, rights);
        QFETCH(bool, admin);
        QFETCH(bool, viewAll);
        QFETCH(bool, canViewAll);
        QCOMPARE(IsAdminRights(rights), admin);
        QCOMPARE(IsViewAllRights(rights), viewAll);
        QCOMPARE(CanViewAll(rights), canViewAll);
    }

    void setRightsFlags() {
        QString r;
        // An empty string is grown to two characters.
        SetRightsFlags(r, true, true);
        QCOMPARE(r, QStringLiteral("AV"));
        r = QStringLiteral("AVtail");
        SetRightsFlags(r, false, false);
        // Only the first two characters are overwritten; the tail is kept.
        QCOMPARE(r, QStringLiteral("NNtail"));
        r = QStringLiteral("A");
        SetRightsFlags(r, true, false);
        // A one-character string gains the second flag.
        QCOMPARE(r, QStringLiteral("AN"));
    }

    void timeToText_data() {
        QTest::addColumn<bool>("shortForm");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Values are in days, so 0.5 is noon; the short form shows hours and minutes and drops
        // whole days.
        QTest::newRow("noon short") << true << 0.5 << "12:00";
        // The long form puts whole days in front: 2.0 gives "02:00:00", and 1.75 gives 1 day plus
        // 0.75 x 24 = 18 hours.
        QTest::newRow("two days long") << false << 2.0 << "02:00:00";
        QTest::newRow("days dropped in short") << true << 1.75 << "18:00";
        QTest::newRow("1.75 long") << false << 1.75 << "01:18:00";
        QTest::newRow("zero") << true << 0.0 << "00:00";
        // Minutes are rounded, not truncated: 0.9999 of a minute shows as one minute.
        QTest::newRow("just below a minute rounds up") << true << 0.9999 / 1440 << "00:01";
        // Ties go to the even minute: 0.5 becomes 0 and 1.5 becomes 2.
        QTest::newRow("half a minute to even 0") << true << 0.5 / 1440 << "00:00";
        QTest::newRow("one and a half minutes to even 2") << true << 1.5 / 1440 << "00:02";
        // 1439.5 minutes rounds to the even 1440, a full day, which carries into the day field.
        QTest::newRow("23:59 plus half a minute") << false << (1439.5 / 1440) << "01:00:00";
        // The day field widens beyond two digits.
        QTest::newRow("over 99 days") << false << 123.0 << "123:00:00";
    }
    void timeToText() {
        QFETCH(bool, shortForm);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(TimeToText(shortForm, value), text);
    }

    void textToTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value");
        // Eight characters are read as days:hours:minutes and five as hours:minutes; the result is
        // in days.
        QTest::newRow("long") << "01:02:30" << 1 + 2 / 24.0 + 30 / 1440.0;
        QTest::newRow("short") << "12:30" << 12 / 24.0 + 30 / 1440.0;
        // A group that is not a number counts as 0 instead of failing.
        QTest::newRow("non-number group is 0") << "xx:30" << 30 / 1440.0;
        QTest::newRow("ranges not tested") << "00:99" << 99 / 1440.0;
    }
    void textToTime() {
        QFETCH(QString, text);
        QFETCH(double, value);
        QCOMPARE(TextToTime(text), value);
    }

    void textToTimeRefusesOtherForms_data() {
        QTest::addColumn<QString>("text");
        // Each row breaks the 5- or 8-character layout or puts a colon out of place; the error
        // message quotes the text.
        QTest::newRow("12:3") << "12:3";
        QTest::newRow("empty") << "";
        QTest::newRow("colon misplaced") << "1:230";
        QTest::newRow("nine chars") << "01:02:300";
    }
    void textToTimeRefusesOtherForms() {
        QFETCH(QString, text);
        try {
            TextToTime(text);
            QFAIL("no exception");
        } catch (const EConvertError &e) {
            QCOMPARE(e.message(), QStringLiteral("string \"%1\" is not a time").arg(text));
        }
    }

    void eventImages_data() {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QList<int>>("images");
        // Each row lists only the fields present; any other field reads as null, and the expected
        // list is ordered State, Remind, Attach, Form.
        auto row = [](const char *name, QVariantMap m, QList<int> images) {
            QTest::newRow(name) << m << images;
        };
        row("all null", {}, {-1, -1, -1, -1});
        // Kinds 0 to 2 without fDone take their open image.
        row("kind 0 open", {{"fKind", 0}}, {1, -1, -1, -1});
        // fDone 0 gives the same result as no fDone.
        row("kind 1 open", {{"fKind", 1}, {"fDone", 0}}, {2, -1, -1, -1});
        row("kind 2 open", {{"fKind", 2}}, {0, -1, -1, -1});
        // fDone 1 switches kinds 0 to 2 to their done images.
        row("kind 0 done", {{"fKind", 0}, {"fDone", 1}}, {15, -1, -1, -1});
        row("kind 1 done", {{"fKind", 1}, {"fDone", 1}}, {16, -1, -1, -1});
        row("kind 2 done", {{"fKind", 2}, {"fDone", 1}}, {14, -1, -1, -1});
        // Kind 3 looks at fClose instead: 1 gives the closed image, while 0 or null give the open
        // one.
        row("kind 3 closed", {{"fKind", 3}, {"fClose", 1}}, {12, -1, -1, -1});
        row("kind 3 open", {{"fKind", 3}, {"fClose", 0}}, {8, -1, -1, -1});
        row("kind 3 close null", {{"fKind", 3}}, {8, -1, -1, -1});
        row("kind 4", {{"fKind", 4}}, {10, -1, -1, -1});
        // A kind with no mapping gives -1.
        row("kind 5", {{"fKind", 5}}, {-1, -1, -1, -1});
        // fRemindInfo 0 gives no reminder image.
        row("remind 0", {{"fRemindInfo", 0}}, {-1, -1, -1, -1});
        row("remind 1", {{"fRemindInfo", 1}}, {-1, 4, -1, -1});
        row("remind 2", {{"fRemindInfo", 2}}, {-1, 3, -1, -1});
        row("remind 7", {{"fRemindInfo", 7}}, {-1, 0, -1, -1});
        // Only the presence of fAttachExists matters: a value of 0 still shows the attachment
        // image.
        row("attachment", {{"fAttachExists", 0}}, {-1, -1, 11, -1});
        // The form image needs both fDatForm and fDatDone; fDatDone 0 and 1 choose between two
        // images, and any other value gives -1.
        row("form not done", {{"fDatForm", "X"}, {"fDatDone", 0}}, {-1, -1, -1, 5});
        row("form done", {{"fDatForm", "X"}, {"fDatDone", 1}}, {-1, -1, -1, 6});
        row("form done unknown", {{"fDatForm", "X"}, {"fDatDone", 2}}, {-1, -1, -1, -1});
        row("form without done", {{"fDatForm", "X"}}, {-1, -1, -1, -1});
        row("done without form", {{"fDatDone", 1}}, {-1, -1, -1, -1});
    }
    void eventImages() {
        QFETCH(QVariantMap, fields);
        QFETCH(QList<int>, images);
        // Adapts the row's map to the field reader that GetEventImages calls: a missing name gives
        // a null Variant, strings stay strings and everything else is read as an int.
        const TEventImages r = GetEventImages([&](const QString &name) -> Variant {
            if (!fields.contains(name))
                return Variant::null();
            const QVariant v = fields.value(name);
            if (v.typeId() == QMetaType::QString)
                return Variant(v.toString());
            return Variant(v.toInt());
        });
        QCOMPARE((QList<int>{r.State, r.Remind, r.Attach, r.Form}), images);
    }

    void fileVersionOfOwnExecutables() {
        // Packs the four version parts into 16-bit fields, with major in the top bits and build in
        // the lowest.
        const quint64 expected = (quint64(VR_VERSION_MAJOR) << 48) | (quint64(VR_VERSION_MINOR) << 32) |
                                 (quint64(VR_VERSION_PATCH) << 16) | quint64(VR_VERSION_BUILD);
        QCOMPARE(GetFileVersion(QCoreApplication::applicationFilePath()), expected);
        QCOMPARE(FileVersionText(expected), QStringLiteral(VR_VERSION_TEXT));
        // The peer executable beside this one must carry the same version.
        const QString peer = QCoreApplication::applicationDirPath() + QStringLiteral("/vr_ipc_peer");
        QCOMPARE(GetFileVersion(peer), expected);
    }

    void fileVersionAbsent() {
        QTemporaryDir dir;
        const QString plain = dir.filePath(QStringLiteral("plain.bin"));
        QFile f(plain);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Built here so that this test's own file holds no marker but the real one.
        const QByteArray key = QByteArray("VRSL-FILE") + "VERSION ";
        // Malformed markers are passed over.
        f.write(key + "1.2" + '\0' + key + "1.2.3.70000" + '\0' + key + "x");
        f.close();
        // A file holding only malformed markers ("1.2" has too few parts, 70000 does not fit a
        // 16-bit field), a missing file and a directory all give the same error.
        for (const QString &name : {plain, dir.filePath(QStringLiteral("missing.exe")), dir.path()}) {
            try {
                GetFileVersion(name);
                QFAIL("no exception");
            } catch (const Exception &e) {
                QCOMPARE(e.message(), QStringLiteral("Absent version info"));
            }
        }
        // Appending one well-formed marker after the malformed ones makes the file readable.
        QVERIFY(f.open(QIODevice::Append));
        f.write(key + "6.5.27.9" + '\0');
        f.close();
        QCOMPARE(FileVersionText(GetFileVersion(plain)), QStringLiteral("6.5.27.9"));
        QCOMPARE((GetFileVersion(plain) >> 16) & 0xFFFF, 27u);   // the release number
    }

    void deleteFolderRemovesEverything() {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("WKM0001"));
        // Builds a nested tree, including a non-ASCII file name, under a root that is passed to
        // DeleteFolder with a trailing slash.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub/deeper")));
        for (const QString &p : {root + QStringLiteral("/a.txt"), root + QStringLiteral("/sub/б.txt"),
                                 root + QStringLiteral("/sub/deeper/c")}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // A link out of the folder is removed, not followed.
        const QString outside = dir.filePath(QStringLiteral("keep.txt"));
        { QFile f(outside); QVERIFY(f.open(QIODevice::WriteOnly)); }
        // "up" points at root's own parent, so following it would reach keep.txt and the whole
        // temporary directory.
        QVERIFY(QFile::link(dir.path(), root + QStringLiteral("/up")));
        DeleteFolder(root + QLatin1Char('/'));
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(QFileInfo::exists(outside));
        DeleteFolder(root + QLatin1Char('/'));   // a missing folder is no failure
    }

    void checkNoAutoCommit() {
        // false must pass without an exception.
        CheckNoAutoCommit(false);
        try {
            CheckNoAutoCommit(true);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("AutoCommit not allowed where"));
        }
    }

    void captionVisibility_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("visible");
        // Visible only when a caption child holds text that does not start with "*".
        QTest::newRow("text") << "Название" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("starred") << "*служебное" << false;
        QTest::newRow("star later") << "a*" << true;
    }
    void captionVisibility() {
        QFETCH(QString, caption);
        QFETCH(bool, visible);
        TqdNode root(nullptr, QStringLiteral("field"));
        // The empty row adds no caption child at all, so a missing caption counts as not visible.
        if (!caption.isEmpty())
            root.AddChild(QStringLiteral("caption"))->Content().SetString(caption);
        QCOMPARE(IsCaptionVisible(&root), visible);
    }

    void strOrDefault() {
        // A null string is replaced by the default; any other is returned as it is.
        QCOMPARE(StrOrDefault(QString(), QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(StrOrDefault(QStringLiteral("x"), QStringLiteral("d")), QStringLiteral("x"));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestPrgUtils)
#include "tst_prgutils.moc"
