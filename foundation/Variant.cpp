/*
 * Implements the Variant's conversions and equality, and the DateValue day-number helpers they
 * rely on. Each value keeps a Type tag beside a std::variant. That variant holds a qint64 for
 * every integer width, a double for the float kinds and Date, and otherwise a bool, a QString or a
 * vector. Each conversion switches on the tag and reads the matching alternative. A value that has
 * no form of the wanted kind raises EVariantError through cannotConvert. DateValue counts days
 * from kEpoch, with the time of day as the fraction.
 */
#include "Variant.h"

#include "Exceptions.h"

#include <QTimeZone>
#include <cmath>

namespace {
const QDate kEpoch(1899, 12, 30);

EVariantError cannotConvert(Variant::Type from, const char *to) {
    return EVariantError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                             .arg(Variant::typeName(from), QLatin1String(to)));
}

// After trimming, a '$' or '0x' prefix means hexadecimal and anything else decimal, so "$1F" gives
// 31.
bool parseInteger(const QString &text, qint64 &out) {
    QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(u'$'))
        out = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        out = t.mid(2).toLongLong(&ok, 16);
    else
        out = t.toLongLong(&ok, 10);
    return ok;
}

bool parseFloat(const QString &text, double &out) {
    QString t = text.trimmed();
    // A comma is taken as the decimal point, so "1,5" and "1.5" both give 1.5.
    t.replace(u',', u'.');
    bool ok = false;
    out = t.toDouble(&ok);
    return ok;
}
} // namespace

Variant Variant::null() {
    Variant v;
    v.m_type = Type::Null;
    return v;
}

Variant Variant::fromDate(double days) {
    Variant v(days);
    v.m_type = Type::Date;
    return v;
}

Variant Variant::fromDateTime(const QDateTime &dt) { return fromDate(DateValue::fromDateTime(dt)); }

Variant Variant::fromCurrency(double value) {
    // Keeps four decimal places: 1.23456 is stored as 1.2346.
    Variant v(std::round(value * 10000.0) / 10000.0);
    v.m_type = Type::Currency;
    return v;
}

Variant Variant::fromSingle(float value) {
    Variant v(static_cast<double>(value));
    v.m_type = Type::Single;
    return v;
}

Variant Variant::fromSmallInt(qint16 value) {
    Variant v(static_cast<qint64>(value));
    v.m_type = Type::SmallInt;
    return v;
}

Variant Variant::fromByte(quint8 value) {
    Variant v(static_cast<qint64>(value));
    v.m_type = Type::Byte;
    return v;
}

bool Variant::isOrdinal() const {
    switch (m_type) {
    case Type::SmallInt: case Type::Integer: case Type::Byte: case Type::Int64: case Type::Boolean:
        return true;
    default:
        return false;
    }
}

bool Variant::isFloat() const {
    return m_type == Type::Single || m_type == Type::Double || m_type == Type::Currency;
}

QString Variant::typeName(Type t) {
    switch (t) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::SmallInt: return QStringLiteral("SmallInt");
    case Type::Integer: return QStringLiteral("Integer");
    case Type::Byte: return QStringLiteral("Byte");
    case Type::Int64: return QStringLiteral("Int64");
    case Type::Single: return QStringLiteral("Single");
    case Type::Double: return QStringLiteral("Double");
    case Type::Currency: return QStringLiteral("Currency");
    case Type::Date: return QStringLiteral("Date");
    case Type::String: return QStringLiteral("String");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::Array: return QStringLiteral("Array");
    }
    return QStringLiteral("Unknown");
}

QString Variant::toString() const {
    switch (m_type) {
    case Type::Empty:
    case Type::Null:
        return QString();
    case Type::SmallInt: case Type::Integer: case Type::Byte: case Type::Int64:
        return QString::number(std::get<qint64>(m_data));
    case Type::Single:
    case Type::Double:
    case Type::Currency:
        // Single prints 7 significant digits and the other float kinds 15, so a Single made from
        // 0.1f prints "0.1" rather than all the digits of its widened double.
        return QString::number(std::get<double>(m_data), 'g', m_type == Type::Single ? 7 : 15);
    case Type::Date: {
        const double d = std::get<double>(m_data);
        const QDateTime dt = DateValue::toDateTime(d);
        // A Date at midnight prints only its date, a value inside day 0 prints only its time (0.5
        // gives "12:00:00"), and any other value prints both.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("dd.MM.yyyy"));
        if (std::trunc(d) == 0)
            return dt.time().toString(QStringLiteral("H:mm:ss"));
        return dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    }
    case Type::String:
        return std::get<QString>(m_data);
    case Type::Boolean:
        return std::get<bool>(m_data) ? QStringLiteral("True") : QStringLiteral("False");
    case Type::Array:
        break;
    }
    throw cannotConvert(m_type, "String");
}

qint64 Variant::toInt64() const {
    switch (m_type) {
    case Type::Empty:
        return 0;
    case Type::SmallInt: case Type::Integer: case Type::Byte: case Type::Int64:
        return std::get<qint64>(m_data);
    case Type::Boolean:
        return std::get<bool>(m_data) ? -1 : 0;
    case Type::Single: case Type::Double: case Type::Currency: case Type::Date: {
        const double d = std::get<double>(m_data);
        // The 9.2e18 bound keeps the value inside qint64's range before the cast; 2.5 gives 2 and
        // 3.5 gives 4.
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) break;
        return static_cast<qint64>(std::nearbyint(d));   // banker's rounding, as the platform rounds
    }
    case Type::String: {
        qint64 v = 0;
        // Integer syntax is tried first and float text second, so "$10" gives 16 and "3.7" gives
        // 4.
        if (parseInteger(std::get<QString>(m_data), v)) return v;
        double f = 0;
        if (parseFloat(std::get<QString>(m_data), f) && std::isfinite(f) && std::fabs(f) < 9.2e18)
            return static_cast<qint64>(std::nearbyint(f));
        break;
    }
    default:
        break;
    }
    throw cannotConvert(m_type, "Int64");
}

int Variant::toInt() const {
    const qint64 v = toInt64();
    // The range check comes after toInt64 has rounded, so 2147483647.4 passes and 2147483648
    // throws.
    if (v < INT32_MIN || v > INT32_MAX) throw EVariantError(QStringLiteral("Overflow while converting variant of type (%1) into type (Integer)").arg(typeName(m_type)));
    return static_cast<int>(v);
}

double Variant::toDouble() const {
    switch (m_type) {
    case Type::Empty:
        return 0;
    case Type::SmallInt: case Type::Integer: case Type::Byte: case Type::Int64:
        return static_cast<double>(std::get<qint64>(m_data));
    case Type::Boolean:
        return std::get<bool>(m_data) ? -1 : 0;
    case Type::Single: case Type::Double: case Type::Currency: case Type::Date:
        return std::get<double>(m_data);
    case Type::String: {
        double f = 0;
        if (parseFloat(std::get<QString>(m_data), f)) return f;
        break;
    }
    default:
        break;
    }
    throw cannotConvert(m_type, "Double");
}

bool Variant::toBool() const {
    switch (m_type) {
    case Type::Empty:
        return false;
    case Type::Boolean:
        return std::get<bool>(m_data);
    case Type::String: {
        // A string gives true or false in any letter case, or integer text where non-zero means
        // true; "1.5" throws, since only integer syntax is tried.
        const QString s = std::get<QString>(m_data).trimmed();
        if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
        if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
        qint64 v = 0;
        if (parseInteger(s, v)) return v != 0;
        break;
    }
    case Type::Null: case Type::Array:
        break;
    default:
        // Numbers and Dates are true when non-zero.
        return toDouble() != 0;
    }
    throw cannotConvert(m_type, "Boolean");
}

double Variant::toDateValue() const {
    if (m_type == Type::String) {
        const QString s = std::get<QString>(m_data).trimmed();
        // The formats are tried in order and the first valid parse wins; a string that matches
        // none of them throws.
        for (const char *fmt : {"dd.MM.yyyy H:mm:ss", "dd.MM.yyyy H:mm", "dd.MM.yyyy", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd"}) {
            const QDateTime dt = QDateTime::fromString(s, QLatin1String(fmt));
            if (dt.isValid()) return DateValue::fromDateTime(dt);
        }
        throw cannotConvert(m_type, "Date");
    }
    if (m_type == Type::Null || m_type == Type::Array) throw cannotConvert(m_type, "Date");
    return toDouble();
}

QDateTime Variant::toDateTime() const { return DateValue::toDateTime(toDateValue()); }

const QVector<Variant> &Variant::toArray() const {
    if (m_type != Type::Array) throw cannotConvert(m_type, "Array");
    return std::get<QVector<Variant>>(m_data);
}

bool Variant::operator==(const Variant &o) const {
    // Empty and Null each equal only their own kind, so Empty never equals Null or 0.
    if (isNullOrEmpty() || o.isNullOrEmpty()) return m_type == o.m_type;
    if (m_type == Type::String && o.m_type == Type::String) return std::get<QString>(m_data) == std::get<QString>(o.m_data);
    if (m_type == Type::Array || o.m_type == Type::Array) return m_type == o.m_type && toArray() == o.toArray();
    try {
        // Mixed kinds compare as doubles, so Integer 1 equals "1.0" and true equals -1; a failed
        // conversion makes the pair unequal instead of throwing.
        if (isNumeric() || m_type == Type::Date || o.isNumeric() || o.m_type == Type::Date)
            return toDouble() == o.toDouble();
        return toString() == o.toString();
    } catch (const EVariantError &) {
        return false;
    }
}

namespace DateValue {
double fromDate(const QDate &d) { return static_cast<double>(kEpoch.daysTo(d)); }

double fromDateTime(const QDateTime &dt) {
    const double days = static_cast<double>(kEpoch.daysTo(dt.date()));
    // One day before the epoch at 06:00 gives days -1 and frac 0.25, so the result is -1.25, which
    // toDateTime maps back to the same moment.
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the fraction still counts forward from midnight.
    return days >= 0 ? days + frac : days - frac;
}

// Truncates toward zero, so -1.25 gives the day before the epoch, matching fromDateTime's sign
// rule.
QDate toDate(double days) { return kEpoch.addDays(static_cast<qint64>(std::trunc(days))); }

QDateTime toDateTime(double days) {
    const double whole = std::trunc(days);
    const qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
    QDate d = kEpoch.addDays(static_cast<qint64>(whole));
    // A fraction that rounds to a full 86400000 ms becomes midnight of the following calendar day.
    if (ms >= 86400000) return QDateTime(d.addDays(1), QTime(0, 0));
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

// Both read the local clock.
double now() { return fromDateTime(QDateTime::currentDateTime()); }
double today() { return fromDate(QDate::currentDate()); }
} // namespace DateValue
