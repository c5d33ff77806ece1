/*
 * Turns a stream into a TReplyPacket in stages: a size check and a peek at the head refuse
 * non-packets before parsing, the XML is parsed under ReplyPacketLimits, and the header values are
 * copied out. The row text is kept whole and checked for over-long values, and LineCount and
 * NextLine then walk it line by line through a position the caller holds.
 */
#include "ReplyPacket.h"

#include "UqdXmlParser.h"

namespace {
// Only this much is peeked, so the XML declaration and the reply root must start within these
// bytes.
constexpr qint64 PacketHeadSize = 4096;

bool LooksLikePacket(const QByteArray &head) {
    const QByteArray text = head.trimmed();
    if (!text.startsWith("<?xml")) return false;
    const qsizetype headerEnd = text.indexOf("?>");
    if (headerEnd < 0) return false;
    const QByteArray rest = text.mid(headerEnd + 2).trimmed();
    if (!rest.startsWith("<reply")) return false;
    // The character after "<reply" must end the name: "<reply>", "<reply/>", a blank or the head's
    // end pass, but "<replyx" does not.
    return rest.size() == 6 || rest[6] == '>' || rest[6] == '/' || static_cast<unsigned char>(rest[6]) <= 32;
}

QString ChildText(TqdNode *node, const QString &name) { return node->ChildByName(name)->Content().AsString(); }

// Whole megabytes, rounded down: 1 << 30 gives "1024" and 64 << 20 gives "64".
QString Megabytes(qint64 bytes) { return QString::number(bytes >> 20); }

[[noreturn]] void PacketTooLarge() {
    throw EprgReply(QStringLiteral("Пакет обмена больше %1 МБ и не принят").arg(Megabytes(ReplyMaxPacketBytes)));
}

// Values are cut at ";" and rows at line ends; an escaped ";" is "#3B".
void CheckFields(const QString &data) {
    const QChar *p = data.constData();
    const QChar *const end = p + data.size();
    const QChar *start = p;
    // start is where the current value begins; each separator closes one value, and the first
    // value longer than the limit stops the scan.
    for (; p < end; ++p) {
        const char16_t c = p->unicode();
        if (c != u';' && c != u'\n' && c != u'\r') continue;
        if (p - start > ReplyMaxFieldChars) break;
        start = p + 1;
    }
    // Checked again after the loop, for the value that stopped the scan and for the last value,
    // which no separator closes.
    if (p - start > ReplyMaxFieldChars)
        throw EprgReply(QStringLiteral("Поле пакета обмена длиннее %1 МБ: пакет не принят").arg(Megabytes(ReplyMaxFieldChars)));
}

qint64 HeaderNumber(TqdNode *root, const QString &name) {
    const QString text = ChildText(root, name).trimmed();
    // An empty text reads as 0; any other text must be a whole number.
    if (text.isEmpty()) return 0;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok) throw EprgReply(QStringLiteral("incomplete data stream"));
    return v;
}
} // namespace

qint64 TReplyPacket::LineCount() const {
    qint64 n = Data.count(u'\n') + 1;
    const QStringView last = QStringView(Data).mid(Data.lastIndexOf(u'\n') + 1);
    // Example: "a\r\nb\r\n" has two line feeds, so three pieces; the empty last one is not
    // counted, giving 2. Empty data gives 0.
    if (last.isEmpty() || last == u"\r") --n;
    return n;
}

QString TReplyPacket::NextLine(qsizetype &pos) const {
    qsizetype end = Data.indexOf(u'\n', pos);
    if (end < 0) end = Data.size();
    QString line = Data.mid(pos, end - pos);
    // pos lands just past the line feed, or one past the end after the last line.
    pos = end + 1;
    if (line.endsWith(u'\r')) line.chop(1);
    return line;
}

XmlLimits ReplyPacketLimits() { return XmlLimits{ReplyMaxPacketBytes, ReplyMaxElements}; }

TReplyPacket ReadReplyPacket(QIODevice &stream) {
    // A seekable stream is refused by its remaining size before any byte is read.
    if (!stream.isSequential() && stream.size() - stream.pos() > ReplyMaxPacketBytes) PacketTooLarge();
    if (!LooksLikePacket(stream.peek(PacketHeadSize))) throw EprgReply(QStringLiteral("Данные не являются пакетом обмена"));
    std::unique_ptr<TqdNode> root;
    try {
        root = XmlReadStream(stream, ReplyPacketLimits());
    } catch (const EqdXmlLimit &) {
        // A sequential stream has no known size, so any limit it hits is reported as the size
        // limit.
        if (stream.isSequential() || stream.size() > ReplyMaxPacketBytes) PacketTooLarge();
        throw EprgReply(QStringLiteral("Пакет обмена содержит больше %1 элементов и не принят").arg(ReplyMaxElements));
    }
    if (!root || !root->ChildByName(QStringLiteral("gid"))->Exists()) throw EprgReply(QStringLiteral("incomplete data stream"));
    TReplyPacket p;
    p.Gid = HeaderNumber(root.get(), QStringLiteral("gid"));
    p.Station = ChildText(root.get(), QStringLiteral("station"));
    p.Destination = ChildText(root.get(), QStringLiteral("destination"));
    p.Age = HeaderNumber(root.get(), QStringLiteral("age"));
    p.At = HeaderNumber(root.get(), QStringLiteral("at"));
    p.Part = root->ChildByName(QStringLiteral("think"))->Exists();
    if (p.Part) p.Think = HeaderNumber(root.get(), QStringLiteral("think"));
    if (TqdNode *aside = root->ChildByName(QStringLiteral("aside")); aside->Exists())
        p.Aside = aside->Content().AsString().split(u' ', Qt::SkipEmptyParts);
    // The rows stay in the one text and are cut out a line at a time; the
    // tree lets go of its copy, so the text is held once.
    TqdNode *data = root->ChildByName(QStringLiteral("data"));
    p.Data = data->Content().AsString();
    data->Data.clear();
    root.reset();
    CheckFields(p.Data);
    return p;
}
