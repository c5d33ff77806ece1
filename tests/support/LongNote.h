#pragma once
#include <QString>

// A note longer than a text the word index reads at once: a first word, a
// word across the 5000th character, lines up to 12,000 characters, and a
// last word "Замыкающее".
inline QString LongNote(const QString &lineBreak) {
    QString note = QStringLiteral("Начальное ");
    while (note.size() < 4995) note += QStringLiteral("текст ");
    note.truncate(4995);
    note += QStringLiteral(" Граничное ");   // spans the 5000th character
    while (note.size() < 12000) note += QStringLiteral("строка") + lineBreak;
    return note + QStringLiteral("Замыкающее");
}
