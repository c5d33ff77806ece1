#pragma once
#include "Exceptions.h"

#include <QLatin1StringView>
#include <QString>
#include <cstdint>

VR_DECLARE_EXCEPTION(EqdXTypeError, Exception);

// Field kinds of the scheme's Xtypes. What each kind is lives in one row of
// the table in UqdXTypes.cpp; its editor in the family of UprgFieldControls.
enum TqdXKind : std::uint8_t {
    xkStringS = 0,
    xkStringM = 1,
    xkStringL = 2,
    xkDateTime = 3,
    xkRefStr = 4,
    xkRef = 5,
    xkBlob = 6,
    xkTime = 7,
    xkTimeS = 8,
    xkInteger = 9,
    xkColor = 10,
    xkBoolean = 11,
    xkYearMonth = 12,
    xkTable = 13,
    xkEnumRadio = 14,
    xkEnumCombo = 15,
    xkEnumComboEdit = 16,
    xkMultiCase = 17,
    xkRefHier = 18,
    xkFloat = 19,
    xkKindCount
};

// Where the layout puts a kind's editor in its box.
enum class TqdBoxShape : std::uint8_t {
    None,      // no editor
    Line,      // label, then the editor on the same row, a second part beside it where given
    Below,     // label, then the editor under it across the box
    Choices,   // a captioned frame of one line per item, across the box
};

// The test "Поиск" writes on a kind's column.
enum class TqdZoneTest : std::uint8_t { None, Text, Number, Period, Key, Choices };

// How an exchange packet writes a kind's value.
enum class TqdPacketValue : std::uint8_t { None, Text, Number, DateTime, Time, Blob };

// What one field kind is, everywhere it is told apart.
struct TqdXKindInfo {
    TqdXKind kind;
    QLatin1StringView name;   // its own type name
    // The layout box, in layout units: the editor's right edge (Line: right of
    // the label column), and whether its lower corner is 5 units down rather
    // than on the row; Below: the rows the box takes; a second part of a Line
    // box from partFrom to partTo.
    TqdBoxShape shape;
    std::uint8_t width;
    bool tall;
    std::uint8_t rows;
    std::uint8_t partFrom, partTo;
    bool partTall;
    // Its caption widens its box's label column.
    bool measuredLabel;
    // The questionnaire's answer table ("tExt<suffix>"); empty: a question of
    // this kind is not made yet; null: no question kind at all.
    QLatin1StringView answers;
    TqdZoneTest zoneTest;
    // Listed among the fields "Поиск" offers.
    bool searchOffered;
    TqdPacketValue packet;
};

// The row of a kind; raises "unknown Xtype" past the table.
const TqdXKindInfo &XKindInfo(int kind);
// Kind of an Xtype name (exact, case-sensitive); raises "unknown Xtype "<name>"".
std::uint8_t XTypeKind(const QString &xtype);
// The kind's row of a type name, its aliases included; null for an unknown name.
const TqdXKindInfo *FindXType(const QString &xtype);
// The name is the kind's own, not one of its aliases.
bool IsXKindName(const QString &xtype, TqdXKind kind);
QString XKindName(TqdXKind kind);
// A reference whose object may be gone (a "ref" by another name).
bool IsWeakRefType(const QString &xtype);
// The name a type travels and is compared as: its kind's own name; an
// unknown one as it stands.
QString CanonicalXType(const QString &xtype);

// The text with its first character upper-cased (Cyrillic included).
QString CapitalizeFirst(const QString &text);
