#include "MailQueue.h"

#include "Cp1251.h"
#include "Exceptions.h"
#include "UqdUtils.h"
#include "UqdTextUtils.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace mailer {

namespace {

bool needsEscape(ushort u) {
    return u < 32 || u == '"' || u == '#' || u == '&' || u == '\'' || u == ';' || u == '<' || u == '>';
}


// Lines end at CR LF, CR or LF; a final break does not start another line.
// Windows-1251 is one byte a character: the file is read in pieces and each
// line decoded alone, so a line over the limit is refused once that much is
// read, and the file is held once, as its lines.
QStringList readLines(QFile &file) {
    QStringList lines;
    QByteArray pending;   // the line not yet ended
    bool afterCr = false;
    auto take = [&](QByteArrayView bytes) {
        if (pending.size() + bytes.size() > MailQueueMaxLine)
            throw EFileError(QStringLiteral("Строка %1 файла очереди \"%2\" длиннее %3 МБ: очередь не открыта")
                                 .arg(lines.size() + 1)
                                 .arg(file.fileName())
                                 .arg(MailQueueMaxLine >> 20));
        pending += bytes;
    };
    for (;;) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty()) break;
        const char *const p = chunk.constData();
        const qsizetype n = chunk.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const char c = p[i];
            if (c != '\r' && c != '\n') {
                afterCr = false;
                continue;
            }
            if (c == '\n' && afterCr && i == start && pending.isEmpty()) {
                // the LF of a CR LF split between pieces
                afterCr = false;
                start = i + 1;
                continue;
            }
            take(QByteArrayView(p + start, i - start));
            lines.append(Cp1251::decode(pending));
            pending.clear();
            const bool crlf = c == '\r' && i + 1 < n && p[i + 1] == '\n';
            if (crlf) ++i;
            afterCr = c == '\r' && !crlf && i + 1 == n;
            start = i + 1;
        }
        take(QByteArrayView(p + start, n - start));
    }
    if (!pending.isEmpty()) lines.append(Cp1251::decode(pending));
    return lines;
}

} // namespace

QString EncodeQueueText(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (needsEscape(u)) {
            out += u'#';
            out += QChar(hex[u >> 4]);
            out += QChar(hex[u & 15]);
        } else {
            out += c;
        }
    }
    return out;
}

namespace {
QString decodeQueueView(QStringView text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'#' && i + 2 < n) {
            const int h = HexDigitValue(text[i + 1].unicode()), l = HexDigitValue(text[i + 2].unicode());
            if (h >= 0 && l >= 0) {
                out += Cp1251::decodeChar(static_cast<unsigned char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        // Never written by us: a "#" without two digits stays as it is.
        out += c;
    }
    return out;
}
} // namespace

QString DecodeQueueText(const QString &text) {
    if (!text.contains(u'#')) return text;
    return decodeQueueView(text);
}

int TmailQueue::IndexOf(const TmailAddress *address) const {
    for (int i = 0; i < Count(); ++i)
        if (m_addresses[i].get() == address) return i;
    return -1;
}

TmailAddress *TmailQueue::AddAddress(const QString &address, const QString &text, bool sent) {
    auto a = std::make_unique<TmailAddress>();
    a->Address = address;
    a->Text = text;
    a->Sent = sent;
    if (sent) ++SentCount;
    m_addresses.push_back(std::move(a));
    return m_addresses.back().get();
}

void TmailQueue::LoadFromFile(const QString &fileName) {
    FileName = fileName;
    SentCount = 0;
    m_addresses.clear();
    Locked = false;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFileError(QStringLiteral("Не удалось открыть файл \"%1\". %2").arg(fileName, f.errorString()));
    if (f.size() > MailQueueMaxBytes)
        throw EFileError(QStringLiteral("Файл очереди \"%1\" больше %2 МБ: очередь не открыта").arg(fileName).arg(MailQueueMaxBytes >> 20));
    QStringList lines = readLines(f);
    if (lines.size() < 2) {
        Name = QStringLiteral("Empty");
        Text = QStringLiteral("Nothing");
        return;
    }
    QString name = lines[0];
    if (name.isEmpty()) {
        Locked = true;
    } else if (name.startsWith(u'\t')) {
        Locked = true;
        name.remove(0, 1);
    }
    Name = name;
    Text = DecodeQueueText(lines[1]);
    m_addresses.reserve(lines.size() - 2);
    for (qsizetype i = 2; i < lines.size(); ++i) {
        // Each line goes once it is read: the file is not held twice over.
        QString line = std::exchange(lines[i], QString());
        if (line.size() <= 5) continue;
        const bool sent = line[0] == u'1';
        const qsizetype blank = line.indexOf(u' ', 1);
        QString address, own;
        if (blank < 0) {
            address = line.mid(1);
        } else {
            address = line.mid(1, blank - 1);
            // The own text is what is left of the line, cut in place.
            const QStringView rest = QStringView(line).mid(blank + 1);
            line.remove(0, line.size() - TrimLowLeft(rest).size());
            own = DecodeQueueText(line);
        }
        AddAddress(address, own, sent);
    }
}

void TmailQueue::SaveToFile() {
    QString out;
    out.reserve(64 + Text.size() + Count() * 64);
    if (Locked) out += u'\t';
    const QString name = TrimLow(Name);
    // An empty first line reads back as locked: an unlocked queue without a
    // name keeps one blank.
    out += name.isEmpty() && !Locked ? QStringLiteral(" ") : name;
    out += QLatin1String("\r\n");
    out += EncodeQueueText(Text);
    out += QLatin1String("\r\n");
    for (const auto &a : m_addresses) {
        out += a->Sent ? u'1' : u'0';
        out += a->Address;
        if (!a->Text.isEmpty()) {
            out += u' ';
            out += EncodeQueueText(a->Text);
        }
        out += QLatin1String("\r\n");
    }
    // Written beside and renamed over: a crash never leaves half a queue.
    QSaveFile f(FileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(FileName, f.errorString()));
    const QByteArray bytes = Cp1251::encode(out);
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(FileName, f.errorString()));
}

void TmailQueue::RecountSent() {
    SentCount = static_cast<int>(std::count_if(m_addresses.begin(), m_addresses.end(),
                                               [](const auto &a) { return a->Sent; }));
}

void TmailQueue::RemoveAddress(TmailAddress *address) {
    const int i = IndexOf(address);
    if (i < 0) return;
    if (address->Sent) --SentCount;
    m_addresses.erase(m_addresses.begin() + i);
}

int TmailTask::IndexOf(const TmailQueue *queue) const {
    for (int i = 0; i < Count(); ++i)
        if (m_queues[i].get() == queue) return i;
    return -1;
}

TmailQueue *TmailTask::AddQueue() {
    m_queues.push_back(std::make_unique<TmailQueue>(this));
    return m_queues.back().get();
}

void TmailTask::RemoveQueue(TmailQueue *queue) {
    const int i = IndexOf(queue);
    if (i >= 0) m_queues.erase(m_queues.begin() + i);
}

QStringList TmailTask::LoadQueues(const QString &folder) {
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.que")}, QDir::Files, QDir::Name);
    QStringList refused;
    for (const QString &name : names) {
        TmailQueue *queue = AddQueue();
        try {
            queue->LoadFromFile(dir.filePath(name));
        } catch (const EFileError &e) {
            // The file stays as it is: a queue not read is neither shown nor saved.
            RemoveQueue(queue);
            refused << e.message();
        }
    }
    return refused;
}

} // namespace mailer
