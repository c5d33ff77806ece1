/*
 * Maps each Xtype name of the scheme to its field kind through one fixed table, and upper-cases
 * the first character of a text.
 */
#include "UqdXTypes.h"

#include <QHash>

std::uint8_t XTypeKind(const QString &xtype) {
    // Built once, on the first call. Several names share a kind: "pwd", "rights" and "class" read
    // as xkStringS, and "weakref" as xkRef.
    static const QHash<QString, std::uint8_t> kinds = {
        {QStringLiteral("string_s"), xkStringS},
        {QStringLiteral("string_m"), xkStringM},
        {QStringLiteral("string_l"), xkStringL},
        {QStringLiteral("datetime"), xkDateTime},
        {QStringLiteral("refstr"), xkRefStr},
        {QStringLiteral("ref"), xkRef},
        {QStringLiteral("blob"), xkBlob},
        {QStringLiteral("time"), xkTime},
        {QStringLiteral("time_s"), xkTimeS},
        {QStringLiteral("integer"), xkInteger},
        {QStringLiteral("color"), xkColor},
        {QStringLiteral("boolean"), xkBoolean},
        {QStringLiteral("pwd"), xkStringS},
        {QStringLiteral("rights"), xkStringS},
        {QStringLiteral("year_month"), xkYearMonth},
        {QStringLiteral("table"), xkTable},
        {QStringLiteral("enum_radio"), xkEnumRadio},
        {QStringLiteral("enum_combo"), xkEnumCombo},
        {QStringLiteral("enum_combo_edit"), xkEnumComboEdit},
        {QStringLiteral("multi_case"), xkMultiCase},
        {QStringLiteral("class"), xkStringS},
        {QStringLiteral("weakref"), xkRef},
        {QStringLiteral("refhier"), xkRefHier},
        {QStringLiteral("float"), xkFloat},
    };
    const auto it = kinds.constFind(xtype);
    // The lookup is exact, so "Integer" or " integer" throws here rather than matching "integer".
    if (it == kinds.constEnd()) throw EqdXTypeError(QStringLiteral("unknown Xtype \"%1\"").arg(xtype));
    return it.value();
}

QString CapitalizeFirst(const QString &text) {
    if (text.isEmpty()) return text;
    // Only the first character changes and the rest is kept as it is, so "aBC" gives "ABC".
    return text.left(1).toUpper() + text.mid(1);
}
