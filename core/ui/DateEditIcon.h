#pragma once
#include <QImage>

// Puts the main data module's day-number icon (magenta is transparent) into
// the date edits' shared image list.
void ApplyDateEditIcon(const QImage &icon);
