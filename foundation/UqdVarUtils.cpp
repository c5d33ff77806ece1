/*
 * Converts Variants to and from a one-line typed text, reads Variants with a fallback default, and
 * builds parameter lists. In that text the first letter names the type and the payload starts at
 * the third character. ParamToText and TextToParam are the two directions. Floats and dates both
 * leave through FloatToParamText and return through qdStrToFloat, so a date travels as its numeric
 * day value. The Def readers turn Null, Empty and any exception from the Variant conversion into
 * the caller's default.
 */
#include "UqdVarUtils.h"

#include "Exceptions.h"

#include <QLocale>

#include <cmath>

// Fixed format, 16 columns wide with 8 decimals, padded on the left with spaces: 2.5 gives six
// spaces, then "2.50000000". qdStrToFloat skips that padding when reading back.
QString FloatToParamText(double value) { return QString::asprintf("%16.8f", value); }

double qdStrToFloat(const QString &text) {
    // An empty text reads as 0 rather than raising, while a text of spaces only raises.
    if (text.isEmpty()) return 0.0;
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ') ++i;
    bool ok = false;
    const QString rest = text.mid(i);
    double v = 0;
    // An empty remainder or any inner or trailing space leaves ok false and so raises. The C
    // locale makes '.' the decimal point whatever the system locale.
    if (!rest.isEmpty() && !rest.contains(u' ')) v = QLocale::c().toDouble(rest, &ok);
    // "nan" and "inf" would make undefined dates and sums: not numbers here.
    if (!ok || !std::isfinite(v)) throw EConvertError(QStringLiteral("qdStrToFloat: Invalid floating point value"));
    return v;
}

QString ParamToText(const Variant &value) {
    switch (value.type()) {
    // The empty string given for Null and Empty is what TextToParam, seeing at most one character,
    // turns back into null.
    case Variant::Type::Empty:
    case Variant::Type::Null: return QString();
    case Variant::Type::SmallInt:
    case Variant::Type::Integer:
    case Variant::Type::Byte: return QStringLiteral("I:") + QString::number(value.toInt64());
    case Variant::Type::Single:
    case Variant::Type::Double:
    case Variant::Type::Currency: return QStringLiteral("F:") + FloatToParamText(value.toDouble());
    case Variant::Type::Date: return QStringLiteral("D:") + FloatToParamText(value.toDateValue());
    case Variant::Type::String: return QStringLiteral("S:") + value.toString();
    case Variant::Type::Boolean: return value.toBool() ? QStringLiteral("B:T") : QStringLiteral("B:F");
    // Any other Variant type raises rather than being written as text.
    default: throw EVariantError(QStringLiteral("unknown variant type"));
    }
}

Variant TextToParam(const QString &text) {
    // Shorter than two characters means no prefix and payload, so null. "S:" still gives an empty
    // string rather than null.
    if (text.size() <= 1) return Variant::null();
    // The second character, normally ':', is skipped without being checked.
    const QString payload = text.mid(2);
    switch (text[0].toUpper().unicode()) {
    case 'B': {
        // Only the first payload character counts, upper-cased: "B:true", "B:yes" and "B:1" are
        // true; anything else, "B:" included, is false.
        const QChar c = text.size() > 2 ? text[2].toUpper() : QChar();
        return Variant(c == u'1' || c == u'T' || c == u'Y');
    }
    case 'D': return Variant::fromDate(qdStrToFloat(payload));
    case 'F': return Variant(qdStrToFloat(payload));
    case 'I': {
        bool ok = false;
        // Surrounding spaces are trimmed first. A value outside int range fails toInt and raises
        // like any other non-number.
        const int v = payload.trimmed().toInt(&ok, 10);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(payload));
        return Variant(v);
    }
    case 'S': return Variant(payload);
    default: throw EVariantError(QStringLiteral("unknown param type"));
    }
}

QString VarToStrDef(const Variant &value, const QString &def) {
    if (value.isNullOrEmpty()) return def;
    try { return value.toString(); } catch (...) { return def; }
}

int VarToIntDef(const Variant &value, int def) {
    if (value.isNullOrEmpty()) return def;
    try { return value.toInt(); } catch (...) { return def; }
}

double VarToFloatDef(const Variant &value, double def) {
    if (value.isNullOrEmpty()) return def;
    try { return value.toDouble(); } catch (...) { return def; }
}

// Dates are read as their numeric value, so this is the float reader with the same rules.
double VarToDateTimeDef(const Variant &value, double def) { return VarToFloatDef(value, def); }

IqdVarListPtr MakeVarList(std::initializer_list<Variant> namesAndValues) {
    // The list is copied into a vector so both overloads build the TqdVarList the same way.
    return MakeVarList(QVector<Variant>(namesAndValues));
}

IqdVarListPtr MakeVarList(const QVector<Variant> &namesAndValues) {
    return std::make_shared<TqdVarList>(namesAndValues);
}
