#pragma once
#include "UqdImageList.h"

#include <QIcon>
#include <QString>

// The main data module's shared image lists: the same images, by the same
// indexes, at 13 and 16 pixels. Grids, the reminders and the event panel
// draw from them by these indexes.
enum TImaIndex : int {
    ImaPersonEvent = 0,      // an event of a person
    ImaContactEvent = 1,     // an event of a contact
    ImaOfficeEvent = 2,      // an event of an office
    ImaRemindOn = 3,         // a due or active reminder
    ImaRemindOff = 4,        // a reminder switched off
    ImaFormOpen = 5,         // a questionnaire not yet filled in
    ImaFormDone = 6,         // a filled-in questionnaire
    ImaProjectOpen = 7,      // a project with nothing done
    ImaStageOpen = 8,        // an open project stage
    ImaGoTo = 9,             // go to the owner
    ImaNote = 10,            // a note
    ImaAttach = 11,          // attachments
    ImaStageClosed = 12,     // a closed stage
    ImaProjectDone = 13,     // a project with work done
    ImaPersonEventDone = 14,
    ImaContactEventDone = 15,
    ImaOfficeEventDone = 16,
    ImaCount
};

// Built on first use, for the whole run.
TqdImageList *ima13x13();
TqdImageList *ima16x16();

// One image of a list as a pixmap (an empty one for an unknown index).
QPixmap ImaPixmap(TqdCustomImageList *list, int index);

