#pragma once
#include <QChar>
#include <QString>

class QWidget;

// Keyboard paths: Alt+letter opens a menu or reaches a field. A caption marks
// its letter with '&' (Qt's way); "&&" is a plain ampersand.

// The caption as the user reads it: "&Файл" -> "Файл", "A && B" -> "A & B".
QString StripMnemonic(const QString &text);
// A text shown as it is where a letter could be marked: "A & B" -> "A && B".
QString EscapeMnemonic(const QString &text);
// The marked letter, lower-cased; a null character when there is none.
QChar MnemonicOf(const QString &text);
// The caption with the letter at index pos of its plain text marked.
QString MarkMnemonic(const QString &plain, int pos);

// Every item of the menu or menu bar without a letter of its own gets the
// first letter of its caption that no other item there uses (word starts
// first); submenus likewise. Marked letters are kept.
void AssignMnemonics(QWidget *menuOrBar);

// Every label of the window that names a field gets that field as buddy
// (when it has none: the next field in its layout row) and a letter no other
// label, button or menu of the window uses.
void AssignLabelMnemonics(QWidget *window);
