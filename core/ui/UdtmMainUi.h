#pragma once
#include <QString>

class FbDataSet;
class QMenu;
class QPoint;
class QWidget;
class TqdNode;
class TqdRichEdit;

// The widget side of the main data module's services.

// The record's details in the rich edit: captions in green, addresses as links.
void ShowRecordDetail(FbDataSet &dataSet, TqdNode *table, TqdRichEdit *edit);

// The detail popup menu ("Копировать", "Выделить все") of rich edits; made on
// first use, lives for the run.
QMenu *pumDetail();
// Shows the detail menu for edit at the global position.
void PopupDetailMenu(TqdRichEdit *edit, const QPoint &globalPos);
void mitDetailCopyClick();
void mitDetailSelAllClick();

// The index in the main data module's shell image list of the icon of files
// with the extension ("pdf", ".pdf"; "" for none), -1 when there is none.
// Cached per text given, letter case aside.
int GetImageIndexByExt(const QString &ext);
// How many times the icon theme was asked (for tests).
int ImageLookupCount();
