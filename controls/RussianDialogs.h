#pragma once

// Qt's own dialogs speak the program's language whatever the desktop's: the
// file and colour dialogs are Qt's (a desktop's native dialog follows the
// environment's language), and the file dialog shows sizes, dates and folder
// types by the program's locale rather than the environment's. Call once,
// after the application object exists and UseRussianQt.
void UseRussianDialogs();
