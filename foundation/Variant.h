#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <cstdint>
#include <variant>

// The program's Variant: Empty and Null kept apart, numbers of several widths,
// dates as day numbers from 1899-12-30 with the time as the fraction.
class Variant {
public:
    enum class Type { Empty, Null, SmallInt, Integer, Byte, Int64, Single, Double, Currency, Date, String, Boolean, Array };

    Variant() = default;                       // Empty
    static Variant null();
    Variant(bool v) : m_type(Type::Boolean), m_data(v) {}
    Variant(int v) : m_type(Type::Integer), m_data(static_cast<qint64>(v)) {}
    Variant(qint64 v) : m_type(Type::Int64), m_data(v) {}
    Variant(double v) : m_type(Type::Double), m_data(v) {}
    Variant(const QString &v) : m_type(Type::String), m_data(v) {}
    Variant(const char *utf8) : Variant(QString::fromUtf8(utf8)) {}
    Variant(const QVector<Variant> &v) : m_type(Type::Array), m_data(v) {}
    static Variant fromDate(double days);
    static Variant fromDateTime(const QDateTime &dt);
    static Variant fromCurrency(double v);
    static Variant fromSingle(float v);
    static Variant fromSmallInt(qint16 v);
    static Variant fromByte(quint8 v);

    Type type() const { return m_type; }
    bool isEmpty() const { return m_type == Type::Empty; }
    bool isNull() const { return m_type == Type::Null; }
    bool isNullOrEmpty() const { return m_type == Type::Empty || m_type == Type::Null; }
    bool isOrdinal() const;     // SmallInt, Integer, Byte, Int64, Boolean
    bool isFloat() const;       // Single, Double, Currency
    bool isNumeric() const { return isOrdinal() || isFloat(); }
    bool isString() const { return m_type == Type::String; }

    // Conversions in the platform's manner; they raise EVariantError where the
    // value has no such form (Null to a number, "abc" to an integer).
    QString toString() const;        // Empty and Null give ""
    qint64 toInt64() const;
    int toInt() const;
    double toDouble() const;
    bool toBool() const;
    double toDateValue() const;      // day number
    QDateTime toDateTime() const;
    const QVector<Variant> &toArray() const;

    // Equality as the platform compares Variants: numbers by value, strings exactly.
    bool operator==(const Variant &o) const;
    bool operator!=(const Variant &o) const { return !(*this == o); }

    static QString typeName(Type t);

private:
    Type m_type = Type::Empty;
    std::variant<std::monostate, qint64, double, bool, QString, QVector<Variant>> m_data;
};

// Day numbers of the shared date type (1899-12-30 is 0).
namespace DateValue {
double fromDate(const QDate &d);
double fromDateTime(const QDateTime &dt);
QDate toDate(double days);
QDateTime toDateTime(double days);
double now();
double today();
}
