/*
 * Helpers for text cleanup, lenient number input, splitting, and Windows-1251 file reads. Trimming
 * is one template shared by QString views and byte views.
 */
#include "UqdUtils.h"

#include "Cp1251.h"
#include "Exceptions.h"

#include <QFile>
#include <QLocale>

namespace {
// The code function turns each element into an unsigned value. Through byteCode, Windows-1251
// bytes above 127 are never treated as codes up to 32, which a signed char would be.
template <typename View, typename Code>
View trimLowView(View text, Code code, bool right) {
    qsizetype a = 0, b = text.size();
    while (a < b && code(text[a]) <= 32) ++a;
    while (right && b > a && code(text[b - 1]) <= 32) --b;
    // An all-blank input gives an empty result. The view overloads return a slice of the caller's
    // storage, so the text must outlive the result.
    return text.sliced(a, b - a);
}
ushort charCode(QChar c) { return c.unicode(); }
uchar byteCode(char c) { return static_cast<uchar>(c); }
} // namespace

QString TrimLow(QStringView text) { return trimLowView(text, charCode, true).toString(); }
QStringView TrimLowLeft(QStringView text) { return trimLowView(text, charCode, false); }
QByteArrayView TrimLow(QByteArrayView bytes) { return trimLowView(bytes, byteCode, true); }

void ReplaceLineBreaks(QString &text) {
    for (QChar &c : text)
        if (c == u'\r' || c == u'\n') c = u' ';
}

void ReplaceLineBreaks(char *text) {
    // A null pointer is tolerated and nothing is changed.
    for (char *p = text; p && *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
}

QString OneLineText(const QString &text) {
    QString s = text;
    ReplaceLineBreaks(s);
    return s;
}

double LenientStrToFloat(const QString &text) {
    // The first character of the locale's decimal point is used, or '.' when the locale gives
    // none.
    const QChar localePoint = QLocale().decimalPoint().isEmpty() ? QChar(u'.') : QLocale().decimalPoint().at(0);
    QString cleaned;
    bool sign = false, point = false, digit = false;
    // The scan runs from right to left, so the first sign and separator it meets are the
    // rightmost. Trace of "1 234,56 р.": '.' comes before any digit and is skipped, 'р' and the
    // blank are dropped, and ',' becomes '.', giving "1234.56".
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            cleaned.prepend(c);
            digit = true;
        } else if (c == u'-' || c == u'+') {
            if (!sign) {
                cleaned.prepend(c);
                sign = true;
            }
        } else if (c == u'.' || c == u',' || c == localePoint) {
            // A separator right of every digit ("р." of "1 234,56 р.") is no decimal point.
            if (!point && digit) {
                cleaned.prepend(u'.');
                point = true;
            }
        }
    }
    if (cleaned.isEmpty()) return 0.0;
    bool ok = false;
    // The C locale reads the '.' that the scan put in. Text that still fails to parse yields 0.
    const double v = QLocale::c().toDouble(cleaned, &ok);
    return ok ? v : 0.0;
}

void SplitText(QStringList &list, const QString &text, QChar separator) {
    list.clear();
    // With KeepEmptyParts, an empty text gives one empty piece and "a,,b" gives three.
    list = text.split(separator, Qt::KeepEmptyParts);
}

QString ReadStreamText(QIODevice &stream) { return Cp1251::decode(stream.readAll()); }

QString LoadFileText(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    return Cp1251::decode(f.readAll());
}

void CreateEmptyFile(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(fileName, f.errorString()));
    f.close();
}
