#pragma once
#include "Exceptions.h"

#include <QList>
#include <QPair>
#include <QString>
#include <array>
#include <cstdint>

class TqdNode;

VR_DECLARE_EXCEPTION(EZoneFilterError, Exception);

// The four searchable tables, in the order the list statements join them.
enum TprgZone : int { zContact = 0, zOffice = 1, zPeople = 2, zEvent = 3 };
constexpr int ZoneCount = 4;

// The scheme table name of a zone ("Contact" ...).
QString ZoneTableName(int zone);

// Row k: the statement that lists zone k; column l: the alias under which it
// knows zone l's table, empty when it cannot reach it.
using TprgZoneAliases = std::array<std::array<QString, ZoneCount>, ZoneCount>;
TprgZoneAliases DefaultZoneAliases();

// The SQL condition of one zone with the values it binds.
struct TprgZoneParams {
    QString where;
    QString join;
    std::uint8_t zones = 0;                        // bit l: holds a condition of zone l
    QList<QPair<QString, QString>> parameters;     // placeholder name, value
    // The contact statement only: the same condition when every condition
    // joins by "and", as tests on the contact's own columns followed by one
    // subquery per joined zone, for the statement's "ownwhere" macro (with
    // "aOwnWhere" = 1 in place of its joined "extwhere" test); empty when the
    // condition does not split so. The same parameters serve both texts.
    QString ownWhere;

    void Clear() { *this = TprgZoneParams(); }
    // The where text with every placeholder written as a string literal, for
    // consumers that cannot bind.
    QString WhereWithLiterals() const;
};
using TprgZoneFilter = std::array<TprgZoneParams, ZoneCount>;

// Turns a filter document (root "filter" or the search window's own node;
// nullptr for none) into the four zone conditions. Ready condition texts run
// only for an administrator and only when they keep within their parentheses.
void MakeZoneParams(TqdNode *document, TprgZoneFilter &result, bool wrap, const TprgZoneAliases &aliases);

// " and (" + text + ")", empty for an empty text.
QString WrapZoneCondition(const QString &text);

// The field node of the zone's table; raises when the table or field is missing.
TqdNode *FindZoneField(int zone, const QString &name);

// Raises when a ready condition text could reach past its own parentheses
// (";", comments, an open quote, unbalanced parentheses).
void CheckConditionText(const QString &text);
