#pragma once
#include "Exceptions.h"

#include <QString>
#include <cstdint>

VR_DECLARE_EXCEPTION(EqdXTypeError, Exception);

// Field kinds of the scheme's Xtypes.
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
};

// Kind of an Xtype name (exact, case-sensitive); raises "unknown Xtype "<name>"".
std::uint8_t XTypeKind(const QString &xtype);

// The text with its first character upper-cased (Cyrillic included).
QString CapitalizeFirst(const QString &text);
