#pragma once
#include "Exceptions.h"

#include <QString>

namespace mailer {

// The mailing program is already running on this program folder.
VR_DECLARE_EXCEPTION(EAlreadyRunning, Exception);

// One mailing program per program folder: two would rewrite each other's
// settings and queue files. An flock on a file of that folder, so the kernel
// lets go of it when the process ends, however it ends.
class ProgramLock {
public:
    // Raises EAlreadyRunning when another process holds the folder. A folder
    // where the file cannot be made (read-only) is not guarded.
    explicit ProgramLock(const QString &folder);
    ~ProgramLock();
    ProgramLock(const ProgramLock &) = delete;
    ProgramLock &operator=(const ProgramLock &) = delete;

    static QString FileName() { return QStringLiteral("vrinform.lock"); }

private:
    int m_fd = -1;
};

} // namespace mailer
