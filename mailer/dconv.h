#pragma once
#include <QByteArray>

namespace mailer {

// Byte-for-byte conversion of the 64 basic Cyrillic letters (А..Я, а..я; not
// Ё/ё) between five single-byte code pages. Codes 1..20 run source-major:
// 0 CP866, 1 ISO-8859-5, 2 KOI8-R, 3 Mac Cyrillic, 4 Windows-1251, each
// source to the other four in ascending order (19 = Windows-1251 to KOI8-R).
// Every other byte, and every byte of a code outside 1..20, passes unchanged.
QByteArray ConvertCodePage(const QByteArray &text, int code);

namespace dconv {
inline constexpr int kTableCount = 5;
inline constexpr int kLetters = 64;
// The letters of each code page in the order А..Я then а..я.
const unsigned char *LetterTable(int table);
// Source and target table of a conversion code; false outside 1..20.
bool CodeTables(int code, int &from, int &to);
} // namespace dconv

} // namespace mailer
