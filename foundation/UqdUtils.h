#pragma once
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>

// Small text, number and file helpers.

// Without the characters of codes up to 32 (blanks, tabs, line breaks and
// the other control characters) at both ends, or at the start only.
QString TrimLow(QStringView text);
QStringView TrimLowLeft(QStringView text);
// The same for Windows-1251 bytes.
QByteArrayView TrimLow(QByteArrayView bytes);

// Every CR and LF becomes a blank, in place.
void ReplaceLineBreaks(QString &text);
void ReplaceLineBreaks(char *text);
// A copy with every CR and LF replaced by a blank (CR LF gives two blanks).
QString OneLineText(const QString &text);
// A number from what a user typed: digits kept, the last sign kept, the
// last decimal separator (point, comma or the locale's) that stands among or
// left of the digits kept; the rest dropped. 0 when nothing readable is left.
double LenientStrToFloat(const QString &text);
// Clears the list and adds the pieces between separators (empty pieces kept).
void SplitText(QStringList &list, const QString &text, QChar separator);
// The bytes from the device's position to its end, as Windows-1251 text.
QString ReadStreamText(QIODevice &stream);
// A whole file as Windows-1251 text; raises when it cannot be opened.
QString LoadFileText(const QString &fileName);
// Creates the file, or truncates it; raises when that fails.
void CreateEmptyFile(const QString &fileName);

// One object identifier as the data of a list item.
class TqdUID {
public:
    explicit TqdUID(const QString &uid) : UID(uid) {}
    QString UID;
};
