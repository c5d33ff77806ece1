#pragma once

// Both programs speak Russian whatever the environment's language: the
// default locale (dates, month and day names, numbers) and Qt's own texts
// (dialog buttons, file and colour dialogs, calendars). Call once, after the
// application object exists. False when Qt's Russian translation was not
// found (the locale is set all the same).
bool UseRussianQt();
