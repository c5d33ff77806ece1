/*
 * Holds one constant description row per field kind and looks kinds up by number or by type name.
 * Kinds is indexed by kind number, so each row must sit at its own enum value's position.
 * XKindInfo checks the range, and FindXType returns a pointer into the same table. Names builds,
 * on first use, a hash from each row's own name plus a few aliases to the kind number. Aliases
 * therefore resolve in XTypeKind, FindXType and CanonicalXType, but not in IsXKindName, which
 * compares with the own name only.
 */
#include "UqdXTypes.h"

#include <QHash>
#include <array>

namespace {

using S = TqdBoxShape;
using Z = TqdZoneTest;
using P = TqdPacketValue;
// A null view: the kind has no question kind at all.
constexpr QLatin1StringView None{};
// An empty but non-null view: a question of this kind is not made yet. Code must tell this apart
// from None by null-ness, not by emptiness.
constexpr QLatin1StringView NotYet{""};

// One row per kind, in the order of TqdXKind.
// kind, name, shape, width, tall, rows, partFrom, partTo, partTall, measuredLabel, answers, zoneTest, searchOffered, packet
constexpr std::array<TqdXKindInfo, xkKindCount> Kinds{{
    {xkStringS, QLatin1StringView("string_s"), S::Line, 47, true, 0, 0, 0, false, true, QLatin1StringView("Str"), Z::Text, true, P::Text},
    {xkStringM, QLatin1StringView("string_m"), S::Line, 47, true, 0, 0, 0, false, true, QLatin1StringView("Str"), Z::Text, true, P::Text},
    {xkStringL, QLatin1StringView("string_l"), S::Below, 64, false, 35, 0, 0, false, false, QLatin1StringView("Str"), Z::Text, true, P::Text},
    {xkDateTime, QLatin1StringView("datetime"), S::Line, 25, false, 0, 0, 0, false, true, QLatin1StringView("DateTime"), Z::Period, true, P::DateTime},
    {xkRefStr, QLatin1StringView("refstr"), S::Line, 47, false, 0, 0, 0, false, true, NotYet, Z::Key, true, P::Text},
    {xkRef, QLatin1StringView("ref"), S::Line, 47, false, 0, 0, 0, false, true, NotYet, Z::Key, true, P::Text},
    {xkBlob, QLatin1StringView("blob"), S::None, 0, false, 0, 0, 0, false, false, NotYet, Z::None, false, P::Blob},
    {xkTime, QLatin1StringView("time"), S::Line, 13, false, 0, 0, 0, false, true, NotYet, Z::None, false, P::Time},
    {xkTimeS, QLatin1StringView("time_s"), S::Line, 17, false, 0, 0, 0, false, true, NotYet, Z::None, false, P::Number},
    {xkInteger, QLatin1StringView("integer"), S::Line, 19, false, 0, 0, 0, false, true, QLatin1StringView("Int"), Z::Number, true, P::Number},
    {xkColor, QLatin1StringView("color"), S::Line, 29, true, 0, 30, 47, true, true, None, Z::None, false, P::Number},
    {xkBoolean, QLatin1StringView("boolean"), S::Line, 3, false, 0, 0, 0, false, true, NotYet, Z::None, false, P::Number},
    {xkYearMonth, QLatin1StringView("year_month"), S::Line, 8, false, 0, 9, 28, false, true, NotYet, Z::None, false, P::None},
    {xkTable, QLatin1StringView("table"), S::Below, 64, false, 41, 0, 0, false, false, QLatin1StringView("Detail"), Z::None, false, P::None},
    {xkEnumRadio, QLatin1StringView("enum_radio"), S::Choices, 64, false, 0, 0, 0, false, false, QLatin1StringView("Int"), Z::None, false, P::None},
    {xkEnumCombo, QLatin1StringView("enum_combo"), S::Line, 39, false, 0, 0, 0, false, false, QLatin1StringView("Int"), Z::None, false, P::None},
    {xkEnumComboEdit, QLatin1StringView("enum_combo_edit"), S::Line, 39, false, 0, 0, 0, false, false, QLatin1StringView("Str"), Z::None, false, P::None},
    {xkMultiCase, QLatin1StringView("multi_case"), S::Line, 47, false, 0, 0, 0, false, true, None, Z::Choices, true, P::None},
    {xkRefHier, QLatin1StringView("refhier"), S::Line, 47, false, 0, 0, 0, false, true, None, Z::Key, true, P::None},
    // Offered by "Поиск", which has no test for it yet.
    {xkFloat, QLatin1StringView("float"), S::Line, 19, false, 0, 0, 0, false, false, None, Z::None, true, P::None},
}};

// Not a row of its own: Names maps it to xkRef, and IsWeakRefType compares with it exactly.
const QLatin1StringView WeakRef("weakref");

// Built once, on first call. A function-local static is initialised only once even with several
// threads.
const QHash<QString, std::uint8_t> &Names() {
    static const QHash<QString, std::uint8_t> names = [] {
        QHash<QString, std::uint8_t> n;
        // Own names go in first. A later insert under the same key would overwrite, so an alias
        // must not equal any own name.
        for (const TqdXKindInfo &k : Kinds) n.insert(QString(k.name), k.kind);
        // Names a scheme gives a kind besides its own.
        for (const char *alias : {"pwd", "rights", "class"}) n.insert(QString::fromLatin1(alias), xkStringS);
        // "weakref" resolves to xkRef, so its canonical name is "ref".
        n.insert(QString(WeakRef), xkRef);
        return n;
    }();
    return names;
}

} // namespace

// Takes int so any stored number can be checked; a negative or too large value raises.
const TqdXKindInfo &XKindInfo(int kind) {
    if (kind < 0 || kind >= xkKindCount) throw EqdXTypeError(QStringLiteral("unknown Xtype"));
    // Correct only because each row's position equals its kind.
    return Kinds[static_cast<std::size_t>(kind)];
}

std::uint8_t XTypeKind(const QString &xtype) {
    // Exact, case-sensitive hash lookup, aliases included.
    const auto it = Names().constFind(xtype);
    if (it == Names().constEnd()) throw EqdXTypeError(QStringLiteral("unknown Xtype \"%1\"").arg(xtype));
    return it.value();
}

const TqdXKindInfo *FindXType(const QString &xtype) {
    const auto it = Names().constFind(xtype);
    // The hash value is a kind number, used directly as the table index.
    return it == Names().constEnd() ? nullptr : &Kinds[it.value()];
}

// Compares with the own name only, so "pwd" is not a string_s name here. An out-of-range kind
// raises through XKindInfo.
bool IsXKindName(const QString &xtype, TqdXKind kind) { return xtype == XKindInfo(kind).name; }

QString XKindName(TqdXKind kind) { return QString(XKindInfo(kind).name); }

bool IsWeakRefType(const QString &xtype) { return xtype == WeakRef; }

// Example: "class" gives "string_s", "weakref" gives "ref", and an unknown "foo" stays "foo".
QString CanonicalXType(const QString &xtype) {
    const TqdXKindInfo *info = FindXType(xtype);
    return info ? QString(info->name) : xtype;
}

QString CapitalizeFirst(const QString &text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}
