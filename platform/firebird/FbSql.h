#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

// SQL text as the program writes it, before the server sees it.
//
// Named parameters: :name, :"name", ?name, ?"name" (a bare ? is an unnamed
// positional one). They are rewritten to ? outside string literals, quoted
// identifiers and comments; a name may occur more than once.
//
// Macros: @@name@ or @@name%default@ (the default text is used while the
// macro has no value) and the short form @name (default empty). Macros are
// expanded before the parameters are looked for, so a macro's text may hold
// parameters. Names compare without regard to case.
namespace FbSql {

struct ParsedSql {
    QString text;            // with ? in place of every parameter
    QStringList positions;   // parameter name per ?, empty for an unnamed one
};

// The names of the macros of a text, in order of first use, with their defaults.
struct MacroRef {
    QString name;
    QString defaultText;
};
QList<MacroRef> macros(const QString &sql);

// Expands every macro: its value when values holds the name (upper-cased key),
// else its default.
QString expandMacros(const QString &sql, const QHash<QString, QString> &valuesByUpperName);

ParsedSql parseParams(const QString &sql);

// Unique parameter names in order of first use (case kept from the first use).
QStringList paramNames(const QString &sql);

} // namespace FbSql
