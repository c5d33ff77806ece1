/*
 * Exercises TZipFile and TZipStream end to end: archives are written entry by entry with
 * writeArchive into a temporary folder, then read back through FirstEntry/NextEntry and OpenEntry,
 * or checked with minizip and Python's zipfile. Failures are compared by the text of the EZipError
 * that ErrorOf catches, so the exact wording of each message is part of what is tested. Other
 * cases cover ASCII-only case folding of entry names, the DOS date of an entry, damaged and
 * unreadable archives, what each mode allows and TZipReadBudget's limits over a whole archive.
 */
#include "UclsZipStream.h"
#include "ZipBomb.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <minizip/unzip.h>

namespace {
// Seeded with a fixed value, so equal sizes always give equal bytes across runs; random bytes
// hardly compress, unlike the repeated texts and zero entries used elsewhere.
QByteArray Noise(int size) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (char &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Returns the message of an EZipError thrown by f, or an empty string when f returns normally;
// other exceptions pass through. An empty result therefore means "no error" in the comparisons.
template <class F>
QString ErrorOf(F &&f) {
    try {
        f();
    } catch (const EZipError &e) {
        return e.message();
    }
    return QString();
}
} // namespace

// m_dir is created with the test object and shared by all slots, so each test gives its archive
// its own file name.
class TestZipStream : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString path(const QString &name) { return m_dir.filePath(name); }

    // Each entry gets its own TZipStream, closed before the next one is opened on the same
    // archive; Position after WriteAll must equal the data length, and zip.Close() ends the
    // archive before anyone reads it.
    void writeArchive(const QString &file, const QList<QPair<QString, QByteArray>> &entries) {
        TZipFile zip(file, TZipFile::zfWrite);
        for (const auto &[name, data] : entries) {
            TZipStream s(zip, TZipStream::zsWrite, name);
            s.WriteAll(data);
            QCOMPARE(s.Position(), data.size());
            s.Close();
        }
        zip.Close();
    }

private slots:
    void roundTrip() {
        // The entries mix compressible XML, incompressible noise, a Cyrillic name with a folder
        // part and an empty entry.
        const QByteArray text = QByteArray("<?xml version=\"1.0\"?><office:document/>").repeated(500);
        const QByteArray noise = Noise(200000);
        const QList<QPair<QString, QByteArray>> entries = {
            {"mimetype", "application/vnd.oasis.opendocument.text"},
            {"Content.XML", text},
            {"Документы/счёт №1.bin", noise},
            {"empty", QByteArray()},
        };
        const QString file = path("round.odt");
        writeArchive(file, entries);

        TZipFile zip(file, TZipFile::zfRead);
        QStringList names;
        QString name;
        // After the last entry NextEntry returns false and leaves name empty, which the check
        // below relies on.
        for (bool more = zip.FirstEntry(name); more; more = zip.NextEntry(name))
            names.append(name);
        // Entries must come back in the order they were written.
        QCOMPARE(names, (QStringList{"mimetype", "Content.XML", "Документы/счёт №1.bin", "empty"}));
        QVERIFY(name.isEmpty());
        for (const auto &[entryName, data] : entries) {
            // OpenEntry hands over a new stream that the caller owns, hence unique_ptr.
            std::unique_ptr<TZipStream> s(zip.OpenEntry(entryName));
            QCOMPARE(s->Size(), data.size());
            QCOMPARE(s->ReadAll(), data);
            QCOMPARE(s->Position(), data.size());
            s->Close();
        }
        zip.Close();
    }

    void archiveIsReadableByOtherTools() {
        const QString file = path("other.zip");
        writeArchive(file, {{"a.txt", "hello"}, {"Папка/б.txt", "привет"}});
        QProcess unzip;
        // zipfile decodes a name as UTF-8 only when the entry's UTF-8 flag is set, so the Cyrillic
        // name checks that flag; testzip returns a bad entry's name, which turns into exit code 3.
        unzip.start(QStringLiteral("/usr/bin/python3"),
                    {"-c", "import sys,zipfile;z=zipfile.ZipFile(sys.argv[1]);"
                           "sys.stdout.buffer.write('|'.join(z.namelist()).encode()+b'|'+z.read('a.txt'));"
                           "z.testzip() and sys.exit(3)",
                     file});
        QVERIFY(unzip.waitForFinished(10000));
        QCOMPARE(unzip.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(unzip.readAllStandardOutput()), QStringLiteral("a.txt|Папка/б.txt|hello"));
    }

    void entryNamesMatchIgnoringAsciiCase() {
        const QString file = path("case.zip");
        writeArchive(file, {{"Content.XML", "x"}, {"Отчёт.txt", "y"}});
        TZipFile zip(file, TZipFile::zfRead);
        // The lowercase name still finds "Content.XML".
        std::unique_ptr<TZipStream> s(zip.OpenEntry(QStringLiteral("content.xml")));
        QCOMPARE(s->ReadAll(), QByteArray("x"));
        s.reset();
        // Only ASCII letters fold: Cyrillic ones compare exactly.
        QCOMPARE(ErrorOf([&] { delete zip.OpenEntry(QStringLiteral("отчёт.txt")); }),
                 QStringLiteral("file отчёт.txt not found in zipfile"));
    }

    void entryDateCarriesTheMonth() {
        const QString file = path("december.zip");
        {
            TZipFile zip(file, TZipFile::zfWrite);
            // A stream made from a name and a date, without a mode, writes an entry stamped with
            // that date.
            TZipStream s(zip, QStringLiteral("a"), QDateTime(QDate(2023, 12, 31), QTime(23, 58, 10)));
            s.WriteAll("a");
            s.Close();
            zip.Close();
        }
        unzFile h = unzOpen64(QFile::encodeName(file).constData());
        QVERIFY(h);
        QCOMPARE(unzGoToFirstFile(h), UNZ_OK);
        unz_file_info64 info{};
        QCOMPARE(unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
        unzClose(h);
        // A DOS date packs year - 1980 into bits 25..31, the month into bits 21..24 and the day
        // into bits 16..20; 2023-12-31 stores 43, 12 and 31. The entry must also be deflated and
        // have no extra field.
        QCOMPARE((info.dosDate >> 21) & 0x0F, 12ul);          // month
        QCOMPARE((info.dosDate >> 16) & 0x1F, 31ul);          // day
        QCOMPARE(((info.dosDate >> 25) & 0x7F) + 1980, 2023ul);
        QCOMPARE(info.compression_method, ulong(Z_DEFLATED));
        QCOMPARE(info.size_file_extra, 0ul);
    }

    void damagedEntryRaisesInsteadOfEndingEarly() {
        const QString file = path("damaged.zip");
        // The repeated text compresses to many bytes, so the flipped positions 200, 203, … 389
        // fall after the 41-byte local header of content.xml, inside the compressed data.
        const QByteArray data = QByteArray("Строка текста для сжатия. ").repeated(4000);
        writeArchive(file, {{"content.xml", data}});
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // Flip bytes in the middle of the compressed data (local header is 30 + name).
        for (int i = 0; i < 64; ++i)
            bytes[200 + i * 3] = char(bytes[200 + i * 3] ^ 0x5A);
        f.seek(0);
        f.write(bytes);
        f.close();

        TZipFile zip(file, TZipFile::zfRead);
        std::unique_ptr<TZipStream> s(zip.OpenEntry(QStringLiteral("content.xml")));
        // ReadAll must throw rather than return a shorter array.
        QCOMPARE(ErrorOf([&] { s->ReadAll(); }), QStringLiteral("error in reading content.xml in zipfile"));
    }

    void unreadableArchiveHasNoEntries() {
        const QString file = path("garbage.zip");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(Noise(1000));
        f.close();
        // Random bytes and a missing file behave alike: no entries, the entry name cleared,
        // OpenEntry reports not found and Close throws.
        for (const QString &name : {file, path("missing.zip")}) {
            TZipFile zip(name, TZipFile::zfRead);
            QString entry = QStringLiteral("x");
            QVERIFY(!zip.FirstEntry(entry));
            QVERIFY(entry.isEmpty());
            QVERIFY(!zip.NextEntry(entry));
            QCOMPARE(ErrorOf([&] { delete zip.OpenEntry(QStringLiteral("a")); }),
                     QStringLiteral("file a not found in zipfile"));
            QCOMPARE(ErrorOf([&] { zip.Close(); }), QStringLiteral("error in closing unzip file \"%1\"").arg(name));
        }
    }

    void modeAndSeekRules() {
        const QString file = path("modes.zip");
        TZipFile zip(file, TZipFile::zfWrite);
        QString name;
        // An archive opened for writing refuses every reading call.
        QCOMPARE(ErrorOf([&] { zip.FirstEntry(name); }), QStringLiteral("Invalid zip file mode"));
        QCOMPARE(ErrorOf([&] { zip.OpenEntry(QStringLiteral("a")); }), QStringLiteral("Invalid zip file mode"));
        // A stream mode value of 1 is refused.
        QCOMPARE(ErrorOf([&] { TZipStream s(zip, 1, QStringLiteral("a")); }), QStringLiteral("Not yet implemented"));
        {
            TZipStream s(zip, TZipStream::zsWrite, QStringLiteral("a"));
            QCOMPARE(s.Write("abc", 3), 3);
            // A zero move from the current position just reports it; any other seek or resize on a
            // writing stream throws.
            QCOMPARE(s.Seek(0, TZipStream::soCurrent), 3);
            QCOMPARE(ErrorOf([&] { s.Seek(1, TZipStream::soBeginning); }), QStringLiteral("Not yet implemented"));
            QCOMPARE(ErrorOf([&] { s.SetSize(0); }), QStringLiteral("Not yet implemented"));
            s.Close();
        }
        zip.Close();

        TZipFile in(file, TZipFile::zfRead);
        std::unique_ptr<TZipStream> s(in.OpenEntry(QStringLiteral("a")));
        // The platform's size query at position 0.
        QCOMPARE(s->Seek(0, TZipStream::soCurrent), 0);
        // On a reading stream, seeking to the end returns the entry size, and seeking back to the
        // start still lets ReadAll get every byte.
        QCOMPARE(s->Seek(0, TZipStream::soEnd), 3);
        QCOMPARE(s->Seek(0, TZipStream::soBeginning), 0);
        QCOMPARE(s->ReadAll(), QByteArray("abc"));
    }

    // One budget over an archive: the declared sizes of all its entries are
    // checked before any is read, and every entry read counts, a second read
    // of the same entry too.
    void budgetOfTheWholeArchive_data() {
        // Row numbers: 33 × 8 MiB = 264 MiB is over the 256 MiB total; 30 × 8 = 240 MiB passes
        // that but compresses over a hundredfold; 32 reads of 8 MiB reach 256 MiB, so the 33rd
        // raises with 256 MiB counted; 30 reads stay at 240 MiB.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("reads");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("inflated");   // counted when the error came (or at the end)
        const qint64 mib = qint64(1) << 20;
        QTest::newRow("33 entries of 8 MiB declared") << "zeros33" << 0 << "части после распаковки вместе больше 256 МБ" << qint64(0);
        QTest::newRow("30 entries of 8 MiB packed a thousandfold") << "zeros30" << 0 << "части сжаты вместе больше чем в 100 раз" << qint64(0);
        QTest::newRow("an 8 MiB entry read 40 times") << "noise" << 40 << "части после распаковки вместе больше 256 МБ" << 32 * 8 * mib;
        QTest::newRow("an 8 MiB entry read 30 times") << "noise" << 30 << "" << 30 * 8 * mib;
        QTest::newRow("one entry too large alone") << "zeros65" << 1 << "часть «big.bin» после распаковки больше 64 МБ" << qint64(0);
    }
    void budgetOfTheWholeArchive() {
        QFETCH(QString, kind);
        QFETCH(int, reads);
        QFETCH(QString, error);
        QFETCH(qint64, inflated);
        const QString file = path(kind + QStringLiteral(".zip"));
        const qint64 mib = qint64(1) << 20;
        // "zeros33" and "zeros30" give their entry count through mid(5).
        if (kind == u"noise") {
            writeArchive(file, {{QStringLiteral("big.bin"), Noise(int(8 * mib))}});
        } else if (kind == u"zeros65") {
            writeZipWithBomb(file, {}, QStringLiteral("big.bin"), 65 * mib);
        } else {
            writeZipWithBombs(file, {}, numberedNames(QStringLiteral("z"), kind.mid(5).toInt(), QStringLiteral(".bin")), 8 * mib);
        }
        TZipFile zip(file, TZipFile::zfRead);
        std::unique_ptr<TZipReadBudget> budget;
        // The constructor may already raise, leaving budget null; reads are then skipped and
        // Inflated is not checked.
        QString raised = ErrorOf([&] { budget = std::make_unique<TZipReadBudget>(zip); });
        for (int i = 0; budget && raised.isEmpty() && i < reads; ++i)
            raised = ErrorOf([&] { budget->Read(QStringLiteral("big.bin")); });
        QCOMPARE(raised, error);
        if (budget) QCOMPARE(budget->Inflated(), inflated);
    }

    void writingToAnUncreatableArchiveFails() {
        const QString file = path("no/such/folder/x.zip");
        // The folder does not exist, so opening the first entry throws, and Close throws as well.
        TZipFile zip(file, TZipFile::zfWrite);
        QCOMPARE(ErrorOf([&] { TZipStream s(zip, TZipStream::zsWrite, QStringLiteral("a")); }),
                 QStringLiteral("error in opening a in zipfile"));
        QCOMPARE(ErrorOf([&] { zip.Close(); }), QStringLiteral("error in closing zip file \"%1\"").arg(file));
    }
};

QTEST_GUILESS_MAIN(TestZipStream)
#include "tst_zipstream.moc"
