// Peak memory of reading hostile files: templates holding a 3 GiB entry in
// 3 MB or 400 entries of 8 MiB, and 168 MB exchange files, one a packet and one not. Each case runs
// in a child process of its own; the figure is the child's peak resident size
// above an idle child's, beside the file's size (and, for the packet, the
// peak of reading it into a node tree and a list of its lines).
#include "MailQueue.h"
#include "ReplyPacket.h"
#include "UqdOdtPrint.h"
#include "ChildPeak.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "WordDocument.h"
#include "ZipBomb.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {
// Peak resident size of a child running body, in MB.
double childPeak(const std::function<void()> &body) {
    // The body is wrapped to return 0 for ChildPeak's callable, and only peakMb of its result is
    // used.
    return ChildPeak([&] {
        body();
        return 0;
    }).peakMb;
}

// Bytes over 1048576, so a file of 168 << 20 bytes gives 168.0.
double fileMb(const QString &path) { return QFile(path).size() / 1048576.0; }

// Prints the peak above the idle floor against the anchor. For example, a peak of 50, a floor of
// 10 and an anchor of 168 print 40.0 MB and a ratio of 0.238x.
void figure(const char *what, double peak, double floor, double anchor, const char *anchorWhat) {
    std::printf("%-44s %8.1f MB  anchor %8.1f MB (%s)  ratio %6.3fx\n", what, peak - floor, anchor, anchorWhat,
                (peak - floor) / anchor);
}

// Writes a header, then repeats a block of 16384 copies of one line until the file reaches size,
// so the file ends at or past size by less than one block plus the closing tags. A packet gets the
// XML header, the opening data tag and the closing tags; the other kind is bare log lines and has
// no XML at all.
void writePacket(const QString &path, qint64 size, bool packet) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    if (packet)
        f.write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<reply>\r\n  <station>B</station>\r\n  <gid>2002</gid>\r\n"
                "  <destination>hub</destination>\r\n  <age>12</age>\r\n  <at>3</at>\r\n  <data>\r\n");
    const QByteArray line = packet ? QByteArray("Contact         :B00000000C77;'ЗАО';null;5;\r\n").repeated(1 << 14)
                                   : QByteArray("2026.12.16 10:00:00.000 form login try connect\r\n").repeated(1 << 14);
    while (f.size() < size) f.write(line);
    if (packet) f.write("  </data>\r\n  <user>u</user>\r\n  <group>g</group>\r\n  <syncall>0</syncall>\r\n</reply>\r\n");
}
// Templates of many entries, each within the limit of one: 400 of 8 MiB
// zeros, 3.2 GiB in all, in a 3.3 MB file.
void manyEntryTemplates(const QTemporaryDir &dir, double floor) {
    // Gives the names media/zeros1.bin to media/zeros400.bin, used by both templates.
    const std::vector<QString> zeros = [] {
        std::vector<QString> names;
        for (int i = 1; i <= 400; ++i) names.push_back(QStringLiteral("media/zeros%1.bin").arg(i));
        return names;
    }();
    const QString docx = dir.filePath(QStringLiteral("many.docx"));
    // Each named entry is 8 << 20 = 8,388,608 bytes of zeros, 400 of them, next to a single small
    // rels entry.
    writeZipWithBombs(docx, {{QStringLiteral("_rels/.rels"), "<Relationships/>"}}, zeros, qint64(8) << 20);
    figure("docx of 400 entries of 8 MiB zeros", childPeak([&] { WordDocument::Add(docx); }), floor, fileMb(docx), "file");

    const QString odt = dir.filePath(QStringLiteral("many.odt"));
    writeZipWithBombs(odt, {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"}}, zeros, qint64(8) << 20);
    // Creates an empty many.sql beside the template before the build runs.
    QFile(dir.filePath(QStringLiteral("many.sql"))).open(QIODevice::WriteOnly);
    const QString out = dir.filePath(QStringLiteral("many-out.odt"));
    figure("odt of 400 entries of 8 MiB zeros", childPeak([&] {
               TqdOdtPrint print;
               print.SetTemplate(odt);
               print.OutputPath = out;
               print.Build();
           }),
           floor, fileMb(odt), "file");
    // Checked in the parent after the child has ended. It prints the output's size, or "none" if
    // the build wrote no file.
    std::printf("  (its output: %s)\n", QFile::exists(out) ? qPrintable(QStringLiteral("%1 MB").arg(fileMb(out), 0, 'f', 1)) : "none");
}

// Writes the same header as writePacket, but the caller's body stands in place of the data
// section, and the file ends with the reply's closing tag.
void writeHostilePacket(const QString &path, const QByteArray &body) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<reply>\r\n  <station>B</station>\r\n  <gid>2002</gid>\r\n"
            "  <destination>hub</destination>\r\n  <age>12</age>\r\n  <at>3</at>\r\n");
    f.write(body);
    f.write("</reply>\r\n");
}

// Loads the packet and then cuts every line with NextLine, carrying pos from call to call, so the
// peak covers both the load and the walk over the lines.
double readPacketPeak(const QString &path) {
    return childPeak([&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const TReplyPacket p = ReadReplyPacket(f);
        qsizetype pos = 0;
        for (qint64 i = 0, n = p.LineCount(); i < n; ++i) p.NextLine(pos);
    });
}

// Exchange files and a mailing queue at and over their limits, each read the
// way the program reads it.
void exchangeAndQueueFigures(QTemporaryDir &dir, double floor) {
    const QString packet = dir.filePath(QStringLiteral("packet200.xml"));
    // 200 << 20 = 209,715,200 bytes.
    writePacket(packet, qint64(200) << 20, true);
    figure("200 MB packet read, its lines cut", readPacketPeak(packet), floor, fileMb(packet), "file");
    QFile::remove(packet);

    const QString field = dir.filePath(QStringLiteral("field100.xml"));
    // A single field of 100 << 20 x's sits inside one contact line.
    writeHostilePacket(field, "  <data>\r\nContact         :B00000000C77;'" + QByteArray(100 << 20, 'x') + "';null;5;\r\n  </data>\r\n");
    figure("100 MB field (refused over 64 M)", readPacketPeak(field), floor, fileMb(field), "file");
    QFile::remove(field);

    const QString elements = dir.filePath(QStringLiteral("elements.xml"));
    // Each repeat is 10 bytes, so 3,000,000 of them make 30,000,000 bytes, which fileMb prints as
    // about 28.6.
    writeHostilePacket(elements, QByteArray("<a/>\r\n    ").repeated(3000000) + "<data/>\r\n");
    figure("30 MB packet of 3 million empty elements", readPacketPeak(elements), floor, fileMb(elements), "file");
    QFile::remove(elements);

    const QString over = dir.filePath(QStringLiteral("over.xml"));
    writeHostilePacket(over, QByteArray());
    // Extends the header-only file past ReplyMaxPacketBytes by one byte, which leaves a hole
    // rather than written data. The anchor is then a fixed 1 MB instead of the file's size.
    QFile(over).resize(ReplyMaxPacketBytes + 1);
    figure("packet over 1024 MB (sparse)", readPacketPeak(over), floor, 1, "1 MB");
    QFile::remove(over);

    for (const qint64 mb : {qint64(15), qint64(200)}) {
        const QString queue = dir.filePath(QStringLiteral("line.que"));
        {
            // The inner block closes the file before the child reads it.
            QFile f(queue);
            f.open(QIODevice::WriteOnly);
            // Two short lines, then an address, followed by one line of mb << 20 x's, e.g.
            // 15,728,640 for 15.
            f.write("Big\r\nText\r\n0a@mail.ru ");
            f.write(QByteArray(mb << 20, 'x'));
            f.write("\r\n");
        }
        const double peak = childPeak([&] {
            mailer::TmailQueue q(nullptr);
            q.LoadFromFile(queue);
        });
        // Only the 200 MB case is over 16 and gets the "refused" label.
        figure(mb > 16 ? "queue of one 200 MB line (refused over 16 M)" : "queue of one 15 MB line", peak, floor, fileMb(queue), "file");
        QFile::remove(queue);
    }
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The directory and every file made in it are removed when dir is destroyed.
    QTemporaryDir dir;
    const qint64 big = qint64(168) << 20;
    // Measures a child that does nothing; this is subtracted from every figure as the floor.
    const double floor = childPeak([] {});

    const QString docx = dir.filePath(QStringLiteral("bomb.docx"));
    // The single XML entry holds 3 << 30 bytes.
    writeZipWithBomb(docx, {{QStringLiteral("_rels/.rels"), "<Relationships/>"}}, QStringLiteral("word/document.xml"), qint64(3) << 30);
    figure("docx holding a 3 GiB document.xml", childPeak([&] { WordDocument::Add(docx); }), floor, fileMb(docx), "file");

    const QString odt = dir.filePath(QStringLiteral("bomb.odt"));
    writeZipWithBomb(odt, {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"}}, QStringLiteral("content.xml"),
                     qint64(3) << 30);
    // Creates an empty bomb.sql beside the template, as in manyEntryTemplates.
    QFile(dir.filePath(QStringLiteral("bomb.sql"))).open(QIODevice::WriteOnly);
    figure("odt holding a 3 GiB content.xml", childPeak([&] {
               TqdOdtPrint print;
               print.SetTemplate(odt);
               print.OutputPath = dir.filePath(QStringLiteral("out.odt"));
               print.Build();
           }),
           floor, fileMb(odt), "file");

    manyEntryTemplates(dir, floor);

    const QString junk = dir.filePath(QStringLiteral("junk.xml"));
    writePacket(junk, big, false);
    figure("168 MB file that is no packet", childPeak([&] {
               QFile f(junk);
               f.open(QIODevice::ReadOnly);
               // The result is discarded; only the peak of the read counts.
               ReadReplyPacket(f);
           }),
           floor, fileMb(junk), "file");

    const QString packet = dir.filePath(QStringLiteral("packet.xml"));
    writePacket(packet, big, true);
    qint64 lines = 0;
    const double ours = childPeak([&] {
        QFile f(packet);
        f.open(QIODevice::ReadOnly);
        const TReplyPacket p = ReadReplyPacket(f);
        qsizetype pos = 0;
        for (qint64 i = 0, n = p.LineCount(); i < n; ++i) p.NextLine(pos);
    });
    figure("168 MB packet read, its lines cut", ours, floor, fileMb(packet), "file");
    const double tree = childPeak([&] {
        QFile f(packet);
        f.open(QIODevice::ReadOnly);
        // Builds the whole document as a node tree, then splits the data element's text at each
        // newline, which gives the usual way of reading it.
        std::unique_ptr<TqdNode> root = XmlReadStream(f);
        QStringList all = root->ChildByName(QStringLiteral("data"))->Content().AsString().split(u'\n');
        root.reset();
        lines = all.size();
    });
    figure("  the same, as a tree and a list of lines", tree, floor, fileMb(packet), "file");
    exchangeAndQueueFigures(dir, floor);
    std::printf("(peak resident size above an idle child's; the packet has %lld lines)\n", static_cast<long long>(lines));
    return 0;
}
