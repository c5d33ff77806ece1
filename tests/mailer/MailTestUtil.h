/*
 * Test helpers for the mailer: UTF-8/KOI8-R conversion through iconv, reading and writing whole
 * files, queue files written in CP1251, and a small parser that splits a raw message at its first
 * blank line, unfolds its header and decodes KOI8-R base64 encoded words.
 */
#pragma once
// Helpers shared by the mailing program's tests.
#include "Cp1251.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <iconv.h>

namespace mailtest {

// The output has room for four bytes per input byte plus 16. iconv's result is ignored, so on an
// invalid or unconvertible byte the bytes converted so far are returned; a converter that cannot
// be opened gives an empty array.
inline QByteArray iconvBytes(const QByteArray &in, const char *to, const char *from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return {};
    QByteArray src = in, out(in.size() * 4 + 16, '\0');
    char *pi = src.data(), *po = out.data();
    size_t ni = size_t(src.size()), no = size_t(out.size());
    iconv(cd, &pi, &ni, &po, &no);
    iconv_close(cd);
    out.resize(po - out.data());
    return out;
}

inline QByteArray koi8(const QString &s) { return iconvBytes(s.toUtf8(), "KOI8-R", "UTF-8"); }
inline QString fromKoi8(const QByteArray &b) { return QString::fromUtf8(iconvBytes(b, "UTF-8", "KOI8-R")); }

inline void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // qFatal aborts the whole test run.
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}
inline QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
inline void writeQueue(const QString &path, const QString &text) { writeFile(path, Cp1251::encode(text)); }

struct ParsedMail {
    QByteArray Head;   // unfolded
    QByteArray Body;
    // Returns the trimmed value of the first line whose name matches without regard to case and is
    // followed at once by a colon; empty when there is none.
    QByteArray Header(const QByteArray &name) const {
        for (const QByteArray &line : Head.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith(name.toLower() + ':')) return l.mid(name.size() + 1).trimmed();
        }
        return {};
    }
    // A header with its RFC 2047 words decoded from KOI8-R.
    QString Decoded(const QByteArray &name) const {
        QString value = QString::fromLatin1(Header(name));
        // The optional tail eats whitespace only when another encoded word follows, so adjacent
        // words join without a space: "=?KOI8-R?B?x?= =?KOI8-R?B?y?=" decodes to both texts run
        // together.
        static const QRegularExpression word(QStringLiteral("=\\?KOI8-R\\?B\\?([^?]*)\\?=(?:\\s+(?==\\?))?"),
                                             QRegularExpression::CaseInsensitiveOption);
        QString out;
        qsizetype pos = 0;
        auto it = word.globalMatch(value);
        while (it.hasNext()) {
            const auto m = it.next();
            out += value.mid(pos, m.capturedStart() - pos);
            out += fromKoi8(QByteArray::fromBase64(m.captured(1).toLatin1()));
            pos = m.capturedEnd();
        }
        return out + value.mid(pos);
    }
};

inline ParsedMail parseMail(const QByteArray &data) {
    ParsedMail m;
    const qsizetype split = data.indexOf("\r\n\r\n");
    QByteArray head = data.left(split);
    // A CRLF followed by a space or tab is a folded continuation and becomes one space; the
    // remaining CRLFs become \n, so Header sees one line per field.
    head.replace("\r\n ", " ").replace("\r\n\t", " ").replace("\r\n", "\n");
    m.Head = head;
    m.Body = data.mid(split + 4);
    return m;
}

} // namespace mailtest
