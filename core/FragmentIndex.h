#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

class FbDataSet;
class FbDatabase;
class FbTransaction;
class TqdNode;

// The contacts' names are indexed by their fragments of three characters
// (table "tNameFrag", kept by a trigger on the contacts). A search whose every
// result must hold a text in its name reads the contacts through that text's
// rarest fragment; the name test itself stays in the condition and decides.

// Length of an indexed fragment: shorter texts are searched by a scan.
constexpr int NameFragmentLength = 3;

// The texts, as the conditions bind them, that the contact's name must hold
// for a row to be found, from a filter document of condition rows: the
// conditions on the name joined by "И" (not negated) while no condition joins
// by "ИЛИ". Empty when the search cannot be narrowed so.
QStringList RequiredNameTexts(TqdNode *document);

// Fills the statement's macros named (each in a contacts' from-list; by
// default "name_frag") with the join through the rarest fragment of the texts
// and binds the fragment; leaves them empty, so that every contact is
// scanned, when the statement or the database has no such index, or no
// fragment is rare enough to help.
void JoinRarestNameFragment(FbDataSet &dataSet, const QStringList &texts, const QStringList &macros = {QStringLiteral("name_frag")});

// A text's Windows-1251 bytes with its letters folded as the fragments fold
// them (either case alike, "ё" and "Ё" as "Е").
QByteArray FoldedNameBytes(const QString &text);

// The fragments to read for a list of words so that every contact name is
// found whose word holds four letters in a row of one of them (and so every
// name holding one of them): of each two fragments in a row of a word one,
// the choice that reads the fewest rows. False when those rows are more than
// a tenth of the names (counted as "Поиск" counts them), when reading every
// contact is cheaper; raises when the database has no such index.
bool FragmentsCoveringWords(FbDatabase &db, FbTransaction &tr, const QStringList &words, QStringList &fragments);
