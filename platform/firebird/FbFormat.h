#pragma once
#include <QString>

// Display formats of data-set fields, in the letters the scheme uses.
namespace FbFormat {
// Date-time letters: d dd ddd dddd, m mm mmm mmmm (minutes right after h or
// hh), yy yyyy, h hh, n nn, s ss, z zzz, text in '...' or "..."; letters are
// not case-sensitive. Month names are Russian.
QString formatDateTime(const QString &format, double dateValue);
// Number formats: 0 and # digits, "." decimal point, "," grouping.
QString formatNumber(const QString &format, double value);
}
