/*
 * Reads and writes the TqdNode tree as a Windows-1251 XML text. Reader walks the bytes once with a
 * pointer, skips everything up to the first "?>", and builds nodes with AppendBulk. It skips
 * attributes, keeps only text that comes before an element's first child, and enforces the size,
 * element-count and depth limits. Writer does the reverse with two-space indentation and CRLF line
 * ends. Name bytes outside the name set become ':' plus two hex digits, and text Windows-1251
 * cannot hold becomes character references. The public functions differ only in the source or
 * target: bytes, a string, a stream, or a file saved through QSaveFile.
 */
#include "UqdXmlParser.h"

#include "Cp1251.h"
#include "UqdClasses.h"
#include "UqdUtils.h"
#include "UqdTextUtils.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <array>

namespace {
// Lookup tables indexed by byte: the names the writer leaves raw, the names the reader accepts,
// and the blanks 1..32.
struct CharSets {
    std::array<bool, 256> writerName{};
    std::array<bool, 256> readerName{};
    std::array<bool, 256> blank{};   // 1..32
    CharSets() {
        auto set = [this](int from, int to) {
            for (int c = from; c <= to; ++c) writerName[c] = true;
        };
        set('-', '-');
        set('0', '9');
        set('A', 'Z');
        set('_', '_');
        set('a', 'z');
        set('{', '{');
        set('}', '}');
        set(192, 255);
        // ':' is accepted in read names but never written raw, because the writer uses it to start
        // an escape.
        readerName = writerName;
        readerName[':'] = true;
        for (int c = 1; c <= 32; ++c) blank[c] = true;
    }
};
const CharSets &sets() {
    static const CharSets s;
    return s;
}

const char kHex[] = "0123456789ABCDEF";

// Example: a space, byte 0x20, becomes ":20", and '.' becomes ":2E". Letters, digits, '-', '_',
// braces and bytes 192..255 pass as they are.
QByteArray encodeNameBytes(const QByteArray &in) {
    const auto &ws = sets().writerName;
    QByteArray out;
    out.reserve(in.size());
    for (char ch : in) {
        const auto b = static_cast<unsigned char>(ch);
        if (ws[b]) {
            out += ch;
        } else {
            out += ':';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

int hexDigit(char c) { return HexDigitValue(static_cast<unsigned char>(c)); }

[[noreturn]] void tooDeep(const QString &source, const char *what) {
    const QString text = source.isEmpty()
                             ? QStringLiteral("The XML %1 is nested deeper than %2 levels").arg(QLatin1String(what)).arg(XmlMaxDepth)
                             : QStringLiteral("The XML file \"%1\" is nested deeper than %2 levels").arg(source).arg(XmlMaxDepth);
    throw EqdXmlError(text);
}

// Node text in Windows-1251; a character it cannot hold becomes a character
// reference rather than "?".
QByteArray encodeText(QStringView text) {
    // Fast path: if the plain encoding holds no '?', every character fit. Otherwise each character
    // is redone, since a '?' may be a real question mark or a replacement.
    QByteArray out = Cp1251::encode(text);
    if (!out.contains('?')) return out;
    out.clear();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (Cp1251::canEncode(c)) {
            out += Cp1251::encodeChar(c);
            continue;
        }
        char32_t code = c.unicode();
        // A surrogate pair becomes one reference to the full code point.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) code = QChar::surrogateToUcs4(c, text[++i]);
        // Markup characters are not escaped here; text set through TqdContent::SetString already
        // holds them as references.
        out += "&#x" + QByteArray::number(uint(code), 16).toUpper().rightJustified(4, '0') + ';';
    }
    return out;
}

QByteArray decodeNameBytes(const char *p, qsizetype n) {
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != ':') {
            out += p[i];
            continue;
        }
        // A ':' needs two following characters; a trailing ':' or a non-hex digit raises.
        if (i + 2 >= n) throw EqdXmlError(QStringLiteral("hex digit expected"));
        const int hi = hexDigit(p[i + 1]), lo = hexDigit(p[i + 2]);
        if (hi < 0 || lo < 0) throw EqdXmlError(QStringLiteral("hex digit expected"));
        // Example: ":20" gives byte 0x20.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

[[noreturn]] void tooLarge(const QString &source, qint64 limit) {
    const QString text = source.isEmpty()
                             ? QStringLiteral("The XML text is larger than %1 bytes").arg(limit)
                             : QStringLiteral("The XML file \"%1\" is larger than %2 bytes").arg(source).arg(limit);
    throw EqdXmlLimit(text);
}

[[noreturn]] void tooManyElements(const QString &source, qint64 limit) {
    const QString text = source.isEmpty()
                             ? QStringLiteral("The XML text holds more than %1 elements").arg(limit)
                             : QStringLiteral("The XML file \"%1\" holds more than %2 elements").arg(source).arg(limit);
    throw EqdXmlLimit(text);
}

class Reader {
public:
    Reader(const QByteArray &text, const QString &source, const XmlLimits &limits)
        : m_p(text.constData()), m_end(text.constData() + text.size()), m_source(source), m_limits(limits) {
        // The size limit is checked before any parsing.
        if (text.size() > limits.bytes) tooLarge(source, limits.bytes);
    }

    std::unique_ptr<TqdNode> Parse() {
        const QByteArrayView all(m_p, m_end - m_p);
        // The text must contain "?>"; what comes before it is skipped unchecked, and the next
        // non-blank must open the root.
        const qsizetype hdr = all.indexOf(QByteArrayView("?>"));
        if (hdr < 0) throw EqdXmlError(QStringLiteral("Wrong XML file"));
        m_p += hdr + 2;
        SkipBlanks();
        Expect('<');
        SkipBlanks();
        QString name = ReadName();
        SkipBlanks();
        CountElement();
        auto root = std::make_unique<TqdNode>(nullptr, name);
        // The root counts as depth 1 and as the first element.
        ReadBody(root.get(), 1);
        return root;
    }

private:
    [[noreturn]] void Invalid() const {
        // Running off the end is reported apart from a bad character.
        if (m_p >= m_end) throw EqdXmlError(QStringLiteral("Unexpected end of XML text"));
        throw EqdXmlError(QStringLiteral("Invalid symbol"));
    }
    // Gives 0 at the end, a byte in none of the sets, so loops testing Cur stop there.
    unsigned char Cur() const { return m_p < m_end ? static_cast<unsigned char>(*m_p) : 0; }
    void SkipBlanks() {
        const auto &b = sets().blank;
        while (m_p < m_end && b[static_cast<unsigned char>(*m_p)]) ++m_p;
    }
    void Expect(char c) {
        if (m_p >= m_end || *m_p != c) Invalid();
        ++m_p;
    }
    QString ReadName() {
        const auto &rn = sets().readerName;
        const char *start = m_p;
        while (m_p < m_end && rn[static_cast<unsigned char>(*m_p)]) ++m_p;
        if (m_p == start) Invalid();
        const qsizetype n = m_p - start;
        // Escaped names take the slow path and are not interned.
        if (memchr(start, ':', n)) return Cp1251::decode(decodeNameBytes(start, n));
        // Elements of one name share its text: a file of many small elements
        // pays for each name once.
        const QByteArrayView bytes(start, n);
        if (n <= 64) {
            // 64 slots hashed on the first byte, the last byte and the length. A collision simply
            // replaces the slot, and the byte comparison keeps a hit exact.
            Interned &slot = m_names[(static_cast<unsigned char>(start[0]) * 31u + static_cast<unsigned char>(start[n - 1]) + n) & 63];
            if (slot.bytes == bytes) return slot.name;
            slot.bytes = bytes.toByteArray();
            slot.name = Cp1251::decode(bytes);
            return slot.name;
        }
        // Longer names are decoded each time.
        return Cp1251::decode(bytes);
    }
    void CountElement() {
        if (++m_elements > m_limits.elements) tooManyElements(m_source, m_limits.elements);
    }
    // Skips the name, '=' and a quoted value in which "" stands for a quote; the value is not
    // kept.
    void SkipAttribute() {
        const auto &rn = sets().readerName;
        while (m_p < m_end && rn[static_cast<unsigned char>(*m_p)]) ++m_p;
        SkipBlanks();
        Expect('=');
        SkipBlanks();
        Expect('"');
        for (;;) {
            if (m_p >= m_end) Invalid();
            if (*m_p == '"') {
                if (m_p + 1 < m_end && m_p[1] == '"') {
                    m_p += 2;
                    continue;
                }
                ++m_p;
                break;
            }
            ++m_p;
        }
        SkipBlanks();
    }
    void ReadBody(TqdNode *node, int depth) {
        // The reader recurses: a hostile nesting must not exhaust the stack.
        if (depth > XmlMaxDepth) tooDeep(m_source, "text");
        const auto &rn = sets().readerName;
        while (m_p < m_end && rn[Cur()]) SkipAttribute();
        // "/>" closes an element with no text or children.
        if (Cur() == '/') {
            ++m_p;
            Expect('>');
            SkipBlanks();
            return;
        }
        Expect('>');
        const char *textStart = m_p;
        while (m_p < m_end && *m_p != '<') ++m_p;
        if (m_p >= m_end) Invalid();
        const QByteArrayView text = TrimLow(QByteArrayView(textStart, m_p - textStart));
        // Data is set only when the text is non-empty after TrimLow, so a blank node keeps an
        // empty Data.
        if (!text.isEmpty()) node->Data = Cp1251::decode(text);
        SkipBlanks();
        // Each '<' not followed by '/' opens a child one level deeper.
        while (Cur() == '<' && (m_p + 1 < m_end && m_p[1] != '/')) {
            ++m_p;
            SkipBlanks();
            QString name = ReadName();
            SkipBlanks();
            CountElement();
            ReadBody(node->AppendBulk(name), depth + 1);
        }
        // After the children only the end tag may follow; any text there raises.
        if (m_p + 1 >= m_end) Invalid();
        if (m_p[0] != '<' || m_p[1] != '/') Invalid();
        m_p += 2;
        SkipBlanks();
        const QString endName = ReadName();
        // The decoded names must match exactly.
        if (endName != node->Name()) throw EqdXmlError(QStringLiteral("Tag name mismatch"));
        SkipBlanks();
        Expect('>');
        SkipBlanks();
    }

    struct Interned {
        QByteArray bytes;
        QString name;
    };

    const char *m_p;
    const char *m_end;
    QString m_source;
    XmlLimits m_limits;
    qint64 m_elements = 0;
    Interned m_names[64];
};

class Writer {
public:
    QByteArray out;
    QString source;
    // The writer's root is depth 0 and refuses depth >= XmlMaxDepth; the reader's root is depth 1
    // and refuses depth > XmlMaxDepth. Both therefore accept XmlMaxDepth levels.
    void Node(TqdNode *n, int depth) {
        if (depth >= XmlMaxDepth) tooDeep(source, "tree");
        const QByteArray indent(2 * depth, ' ');
        const QByteArray name = encodeNameBytes(Cp1251::encode(n->Name()));
        const QByteArray t = encodeText(n->Data);
        // Emptiness is judged after encoding and TrimLow, the same trim the reader applies.
        const QByteArrayView text = TrimLow(t);
        const int count = n->ChildCount();
        out += indent;
        out += '<';
        out += name;
        // No text and no children gives a self-closing tag.
        if (text.isEmpty() && count == 0) {
            out += "/>\r\n";
            return;
        }
        // With children, any text stands on its own line after the start tag, then each child
        // follows one level deeper.
        if (count > 0) {
            out += ">\r\n";
            if (!text.isEmpty()) {
                out += text;
                out += "\r\n";
            }
            for (int i = 0; i < count; ++i) Node(n->Child(i), depth + 1);
            out += indent;
        } else if (!text.contains('\r')) {
            // Single-line text stays inline; text holding a CR goes on lines of its own.
            out += '>';
            out += text;
        } else {
            out += ">\r\n";
            out += text;
            out += "\r\n";
            out += indent;
        }
        out += "</";
        out += name;
        out += ">\r\n";
    }
};
} // namespace

// The same escaping as encodeNameBytes, but as text: each byte that passes is decoded back through
// Windows-1251.
QString XmlEncodeName(const QString &name) {
    // The writer escapes the bytes directly; this is the same rule on text.
    const auto &ws = sets().writerName;
    const IqdStringBufferPtr out = NewStringBuffer();
    for (const char ch : Cp1251::encode(name)) {
        const auto u = static_cast<unsigned char>(ch);
        if (ws[u]) {
            out->AppendChar(Cp1251::decodeChar(u));
        } else {
            out->AppendChar(QLatin1Char(':'));
            out->AppendChar(QLatin1Char(kHex[u >> 4]));
            out->AppendChar(QLatin1Char(kHex[u & 15]));
        }
    }
    return out->GetText();
}

QString XmlDecodeName(const QString &name) {
    const QByteArray b = Cp1251::encode(name);
    // Inverse of XmlEncodeName; a bad escape raises "hex digit expected".
    return Cp1251::decode(decodeNameBytes(b.constData(), b.size()));
}

std::unique_ptr<TqdNode> XmlLoadBytes(const QByteArray &bytes, const XmlLimits &limits) {
    // Errors name no file, since the source is empty.
    return Reader(bytes, QString(), limits).Parse();
}

namespace {
// Reads no more than the limit and a byte: a larger stream is refused
// before its bytes are held.
QByteArray readLimited(QIODevice &stream, const XmlLimits &limits, const QString &source) {
    // A seekable device is sized first, so an over-large input raises before anything is read.
    if (!stream.isSequential()) {
        const qint64 left = stream.size() - stream.pos();
        if (left > limits.bytes) tooLarge(source, limits.bytes);
        return stream.read(left);
    }
    QByteArray bytes;
    for (;;) {
        // Sequential devices are read in 1 MiB chunks until read gives nothing. The size is
        // checked after each chunk, so at most one chunk past the limit is held.
        const QByteArray chunk = stream.read(1 << 20);
        if (chunk.isEmpty()) break;
        bytes += chunk;
        if (bytes.size() > limits.bytes) tooLarge(source, limits.bytes);
    }
    return bytes;
}
} // namespace

std::unique_ptr<TqdNode> XmlReadStream(QIODevice &stream, const XmlLimits &limits) {
    return XmlLoadBytes(readLimited(stream, limits, QString()), limits);
}

std::unique_ptr<TqdNode> XmlLoadFile(const QString &fileName, const XmlLimits &limits) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    // The file name becomes the source for every error message, the size check included.
    return Reader(readLimited(f, limits, fileName), fileName, limits).Parse();
}

std::unique_ptr<TqdNode> XmlLoadString(const QString &text, const XmlLimits &limits) {
    // Encodes to Windows-1251 and goes through the same byte reader.
    return XmlLoadBytes(Cp1251::encode(text), limits);
}

namespace {
QByteArray saveBytes(TqdNode *root, const QString &source) {
    Writer w;
    w.source = source;
    // The declared encoding matches the bytes Writer produces.
    w.out = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n";
    w.Node(root, 0);
    return w.out;
}

void writeStream(TqdNode *root, QIODevice &stream, const QString &source) {
    const QByteArray bytes = saveBytes(root, source);
    // A short write raises with the device's error text.
    if (stream.write(bytes) != bytes.size())
        throw EFileError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
}
} // namespace

QByteArray XmlSaveBytes(TqdNode *root) { return saveBytes(root, QString()); }

void XmlWriteStream(TqdNode *root, QIODevice &stream) { writeStream(root, stream, QString()); }

void XmlSaveFile(TqdNode *root, const QString &fileName) {
    // Written beside and renamed over: a crash never leaves half a file.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(fileName, f.errorString()));
    writeStream(root, f, fileName);   // a refused tree leaves the old file as it was
    // Commit renames the written file over the target; if it fails, the old file stays.
    if (!f.commit())
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(fileName, f.errorString()));
}

QString XmlSaveString(TqdNode *root) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriteStream(root, buffer);
    // The bytes are Windows-1251, so decoding here mirrors the encoding in XmlLoadString and the
    // two round-trip.
    return Cp1251::decode(buffer.data());
}
