#pragma once
#include <QByteArray>
#include <QString>

// Windows-1251 at the boundaries (files, database, channel, digests): in memory
// every text is a QString.
namespace Cp1251 {
QByteArray encode(QStringView text);        // unmappable characters become '?'
QString decode(QByteArrayView bytes);
char encodeChar(QChar c);                   // '?' when unmappable
QChar decodeChar(unsigned char b);
bool canEncode(QChar c);
}
