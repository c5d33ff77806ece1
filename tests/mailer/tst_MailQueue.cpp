/*
 * Tests the queue file format: how text is escaped with '#' and two hex digits, how a queue file
 * loads into a name, a common text, a lock flag and address entries, and how it saves back. Each
 * test writes raw bytes into a temporary folder shared by the whole object. It loads them through
 * a TmailQueue from TmailTask::AddQueue, checks the parsed fields and often saves and compares the
 * bytes. SaveToFile writes to the path the queue was loaded from, or to the one set in FileName.
 * Expected non-ASCII bytes are built with Cp1251::encode.
 */
#include "Cp1251.h"
#include "Exceptions.h"
#include "MailQueue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mailer;

// m_dir lives for the whole run, so tests that reuse a file name (b.que) overwrite the same file;
// write opens it write-only, which truncates it.
class TestMailQueue : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Aborts the whole run with qFatal if the file cannot be opened. It returns the path so
    // callers can hand it straight to LoadFromFile.
    QString write(const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }
    // Gives an empty array when the file cannot be opened, so a missing file fails a comparison
    // with non-empty expected bytes instead of crashing.
    static QByteArray read(const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    // CR, LF, tab and the seven characters " # & ' ; < > become '#' plus two uppercase hex digits
    // of their code: ';' is 0x3B, so it becomes "#3B". Plain blanks and Cyrillic letters pass
    // through unchanged.
    void escape_data() {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("line break, semicolon, quote") << QStringLiteral("a\r\nb;\"c") << QStringLiteral("a#0D#0Ab#3B#22c");
        QTest::newRow("the seven") << QStringLiteral("\"#&';<>") << QStringLiteral("#22#23#26#27#3B#3C#3E");
        QTest::newRow("blank and tab") << QStringLiteral(" \t ") << QStringLiteral(" #09 ");
        QTest::newRow("cyrillic stands") << QStringLiteral("Привет, мир!") << QStringLiteral("Привет, мир!");
        QTest::newRow("empty") << QString() << QString();
    }
    // Checks both directions on every row, so encoding and decoding stay exact inverses, empty
    // text included.
    void escape() {
        QFETCH(QString, plain);
        QFETCH(QString, escaped);
        QCOMPARE(EncodeQueueText(plain), escaped);
        QCOMPARE(DecodeQueueText(escaped), plain);
    }

    // Decoding replaces '#' only when two hex digits follow; otherwise the hash and what follows
    // stay as written. A code stands for a byte of the single-byte Cyrillic code page, so "#C0"
    // decodes to a Cyrillic capital A, not a Latin-1 letter.
    void decodeKeepsStrayHashes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("at the end") << QStringLiteral("a#") << QStringLiteral("a#");
        QTest::newRow("one digit") << QStringLiteral("a#4") << QStringLiteral("a#4");
        // The unreadable "#ZZ" is kept, yet the following "#41" still decodes to 'A': a stray hash
        // does not stop later codes from being read.
        QTest::newRow("not hex") << QStringLiteral("#ZZ#41") << QStringLiteral("#ZZA");
        QTest::newRow("cp1251 byte") << QStringLiteral("#C0") << QStringLiteral("А");
    }
    void decodeKeepsStrayHashes() {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        QCOMPARE(DecodeQueueText(text), decoded);
    }

    // The first line is the name, the second the common text, then one line per address: a mark
    // character followed by the address. A first line without a leading tab loads unlocked, mark
    // '0' loads unsent, and an address with nothing after it has empty own text.
    void plainFileRoundTripsByteForByte() {
        const QByteArray bytes = "Subject\r\nHello\r\n0abcdef\r\n";
        const QString path = write(QStringLiteral("a.que"), bytes);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(path);
        QCOMPARE(q->Name, QStringLiteral("Subject"));
        QCOMPARE(q->Text, QStringLiteral("Hello"));
        QVERIFY(!q->Locked);
        QCOMPARE(q->Count(), 1);
        QCOMPARE(q->Address(0)->Address, QStringLiteral("abcdef"));
        QVERIFY(q->Address(0)->Text.isEmpty());
        QVERIFY(!q->Address(0)->Sent);
        // Saving must give back the exact bytes, including the CR LF after the last line.
        q->SaveToFile();
        QCOMPARE(read(path), bytes);
    }

    // A leading tab locks the queue and is not part of Name. '#' codes in the common text and own
    // texts are decoded, own text follows the address after a blank, and '1' marks a sent address.
    // "bad-address" still loads as a third entry, and only the '1' line counts toward SentCount.
    void fullFileRoundTripsByteForByte() {
        const QByteArray bytes = Cp1251::encode(
            QStringLiteral("\tРассылка\r\nДобрый день, [People.Name]#0D#0AС уважением#3B #22Фирма#22\r\n"
                           "0ivan@mail.ru Добрый день, Иван#0D#0AС уважением#3B #22Фирма#22\r\n"
                           "1petr@mail.ru Пётр\r\n"
                           "0bad-address\r\n"));
        const QString path = write(QStringLiteral("b.que"), bytes);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(path);
        QVERIFY(q->Locked);
        QCOMPARE(q->Name, QStringLiteral("Рассылка"));
        QCOMPARE(q->Text, QStringLiteral("Добрый день, [People.Name]\r\nС уважением; \"Фирма\""));
        QCOMPARE(q->Count(), 3);
        QCOMPARE(q->SentCount, 1);
        QCOMPARE(q->Address(0)->Text, QStringLiteral("Добрый день, Иван\r\nС уважением; \"Фирма\""));
        QCOMPARE(q->Address(1)->Text, QStringLiteral("Пётр"));
        q->SaveToFile();
        QCOMPARE(read(path), bytes);
    }

    // An empty first line also loads as locked with an empty name and is saved as a lone tab. A
    // trailing blank in the name is kept on load but dropped on save: "\tName " is saved as
    // "\tName".
    void lockedFirstLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("single tab") << QByteArray("\t\r\nText\r\n") << QString() << QByteArray("\t\r\nText\r\n");
        QTest::newRow("empty line") << QByteArray("\r\nText\r\n") << QString() << QByteArray("\t\r\nText\r\n");
        QTest::newRow("tab and name") << QByteArray("\tName \r\nText\r\n") << QStringLiteral("Name ")
                                      << QByteArray("\tName\r\nText\r\n");
    }
    void lockedFirstLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QByteArray, saved);
        const QString path = write(QStringLiteral("c.que"), bytes);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(path);
        QVERIFY(q->Locked);
        QCOMPARE(q->Name, name);
        q->SaveToFile();
        QCOMPARE(read(path), saved);
    }

    // A queue named only by blanks is not locked, and stays so once saved.
    void blankNameStaysUnlocked_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("one blank") << QByteArray(" \r\nText\r\n0a@b.ru\r\n") << QByteArray(" \r\nText\r\n0a@b.ru\r\n");
        // Three blanks are saved as a single blank. The first line stays non-empty, so reloading
        // does not turn it into a locked queue, as an empty first line would be.
        QTest::newRow("blanks") << QByteArray("   \r\nText\r\n0a@b.ru\r\n") << QByteArray(" \r\nText\r\n0a@b.ru\r\n");
    }
    void blankNameStaysUnlocked() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, saved);
        const QString path = write(QStringLiteral("b.que"), bytes);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(path);
        QVERIFY(!q->Locked);
        q->SaveToFile();
        QCOMPARE(read(path), saved);
        // Reloading the saved file checks that the saved form keeps both the unlocked state and
        // the address.
        q->LoadFromFile(path);
        QVERIFY(!q->Locked);
        QCOMPARE(q->Count(), 1);
    }

    // Address lines shorter than six characters (the mark plus five) are skipped entirely. Only
    // the mark '1' means sent; any other mark, such as 'x', loads unsent. Blanks and tabs between
    // the address and its own text are dropped and escapes in that text are decoded, so "hi #3B"
    // becomes "hi ;". A single trailing blank leaves the own text empty.
    void addressLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("four characters skipped") << QByteArray("1abc") << 0 << false << QString() << QString();
        QTest::newRow("five characters skipped") << QByteArray("1abcd") << 0 << false << QString() << QString();
        QTest::newRow("six characters read") << QByteArray("1abcde") << 1 << true << QStringLiteral("abcde") << QString();
        QTest::newRow("other mark unsent") << QByteArray("xabcde") << 1 << false << QStringLiteral("abcde") << QString();
        QTest::newRow("leading blanks of own text") << QByteArray("0a@b.ru \t  hi #3B") << 1 << false
                                                    << QStringLiteral("a@b.ru") << QStringLiteral("hi ;");
        QTest::newRow("trailing blank only") << QByteArray("0a@b.ru ") << 1 << false << QStringLiteral("a@b.ru") << QString();
    }
    void addressLines() {
        QFETCH(QByteArray, line);
        QFETCH(int, count);
        QFETCH(bool, sent);
        QFETCH(QString, address);
        QFETCH(QString, text);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        // "N" and "T" fill the name and common text lines, so the row's line is read as the first
        // address line.
        q->LoadFromFile(write(QStringLiteral("d.que"), "N\r\nT\r\n" + line + "\r\n"));
        QCOMPARE(q->Count(), count);
        QCOMPARE(q->SentCount, sent ? 1 : 0);
        if (count) {
            QCOMPARE(q->Address(0)->Sent, sent);
            QCOMPARE(q->Address(0)->Address, address);
            QCOMPARE(q->Address(0)->Text, text);
        }
    }

    // LF, CR and CR LF each end a line, and a last line without any line end is still read:
    // "1bbbbbb" counts as a second, sent address.
    void lineEndsOfEveryKind() {
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(write(QStringLiteral("e.que"), "N\nT\r0aaaaaa\r\n1bbbbbb"));
        QCOMPARE(q->Name, QStringLiteral("N"));
        QCOMPARE(q->Text, QStringLiteral("T"));
        QCOMPARE(q->Count(), 2);
        QCOMPARE(q->SentCount, 1);
    }

    // The file is read in pieces of 1 MiB: a line end across the border
    // between two pieces is still one line end, an empty line still a line.
    void lineEndsAcrossPieces_data() {
        QTest::addColumn<QByteArray>("ends");
        QTest::addColumn<int>("endAt");   // the end's first byte, from the piece border
        QTest::addColumn<QString>("text");   // the second line
        QTest::newRow("CR LF split") << QByteArray("\r\n") << -1 << "T";
        QTest::newRow("CR LF before the border") << QByteArray("\r\n") << -2 << "T";
        QTest::newRow("CR LF after the border") << QByteArray("\r\n") << 0 << "T";
        // "\r\n\n" is a CR LF followed by a separate LF, so there are two line ends. The common
        // text becomes the empty line between them, and "T" becomes an address line too short to
        // keep. The same happens for "\r\r" and "\n\r", which are two ends, not one pair.
        QTest::newRow("CR LF, LF split") << QByteArray("\r\n\n") << -2 << "";
        QTest::newRow("CR, LF LF split") << QByteArray("\r\n\n") << -1 << "";
        QTest::newRow("CR CR split") << QByteArray("\r\r") << -1 << "";
        QTest::newRow("LF CR split") << QByteArray("\n\r") << -1 << "";
        QTest::newRow("LF split") << QByteArray("\n") << -1 << "T";
    }
    void lineEndsAcrossPieces() {
        QFETCH(QByteArray, ends);
        QFETCH(int, endAt);
        QFETCH(QString, text);
        // The name is 1 MiB plus endAt bytes long, so the line end starts endAt bytes from the
        // piece border. With -1, the first byte of "\r\n" is the last byte of the first piece.
        // Comparing Name's size proves that no byte of the line end was taken into the name.
        const QByteArray name((1 << 20) + endAt, 'x');
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(write(QStringLiteral("p.que"), name + ends + "T\r\n0second@a.ru\r\n"));
        QCOMPARE(q->Name.size(), name.size());
        QCOMPARE(q->Text, text);
        QCOMPARE(q->Count(), 1);
        QCOMPARE(q->Address(0)->Address, QStringLiteral("second@a.ru"));
    }

    // A file with fewer than two lines loads as an unlocked placeholder queue named "Empty" with
    // the text "Nothing" and no addresses. Saving then replaces the file with exactly those two
    // lines.
    void shortFileIsEmptyQueue_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("one line") << QByteArray("Subject\r\n");
    }
    void shortFileIsEmptyQueue() {
        QFETCH(QByteArray, bytes);
        const QString path = write(QStringLiteral("f.que"), bytes);
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(path);
        QCOMPARE(q->Name, QStringLiteral("Empty"));
        QCOMPARE(q->Text, QStringLiteral("Nothing"));
        QCOMPARE(q->Count(), 0);
        QVERIFY(!q->Locked);
        q->SaveToFile();
        QCOMPARE(read(path), QByteArray("Empty\r\nNothing\r\n"));
    }

    // RemoveAddress lowers SentCount only when the removed entry was sent. With marks 1, 0, 1 the
    // count is 2; removing the unsent index 1 keeps 2, and removing the sent index 0 gives 1.
    // Changing Sent directly does not update the count until RecountSent is called.
    void removeAddressKeepsSentCount() {
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->LoadFromFile(write(QStringLiteral("g.que"), "N\r\nT\r\n1aaaaaa\r\n0bbbbbb\r\n1cccccc\r\n"));
        QCOMPARE(q->SentCount, 2);
        q->RemoveAddress(q->Address(1));
        QCOMPARE(q->SentCount, 2);
        q->RemoveAddress(q->Address(0));
        QCOMPARE(q->SentCount, 1);
        QCOMPARE(q->Count(), 1);
        q->Address(0)->Sent = false;
        q->RecountSent();
        QCOMPARE(q->SentCount, 0);
    }

    // LoadQueues takes entries ending in ".que" and orders them by file name, not by the order
    // they were written. notes.txt is skipped, and so is a folder that is named like a queue file.
    // The folder path is passed with a trailing slash, and each loaded queue's Task() points back
    // at the task.
    void loadQueuesTakesQueueFilesInNameOrder() {
        QTemporaryDir dir;
        auto put = [&](const QString &name, const QByteArray &bytes) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        put(QStringLiteral("2024-01-02-10-00-00-000.que"), "Second\r\nT\r\n");
        put(QStringLiteral("2024-01-01-10-00-00-000.que"), "First\r\nT\r\n");
        put(QStringLiteral("notes.txt"), "Other\r\nT\r\n");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.que")));
        TmailTask task;
        task.LoadQueues(dir.path() + u'/');
        QCOMPARE(task.Count(), 2);
        QCOMPARE(task.Queue(0)->Name, QStringLiteral("First"));
        QCOMPARE(task.Queue(1)->Name, QStringLiteral("Second"));
        QCOMPARE(task.Queue(0)->Task(), &task);
    }

    // A missing file raises EFileError, unlike a short file, which loads as the placeholder queue.
    void missingFileRaisesFileError() {
        TmailTask task;
        QVERIFY_THROWS_EXCEPTION(EFileError, task.AddQueue()->LoadFromFile(m_dir.filePath(QStringLiteral("none.que"))));
    }

    // FileName can be set without loading anything first. Saving into a folder that does not exist
    // raises EFileError.
    void saveIntoMissingFolderRaisesFileError() {
        TmailTask task;
        TmailQueue *q = task.AddQueue();
        q->FileName = m_dir.filePath(QStringLiteral("no/such/folder/x.que"));
        QVERIFY_THROWS_EXCEPTION(EFileError, q->SaveToFile());
    }
};

QTEST_GUILESS_MAIN(TestMailQueue)
#include "tst_MailQueue.moc"
