#pragma once
#include "Exceptions.h"

#include <cerrno>
#include <cstring>

// The platform's system-error exception: the error code and the system's text.
class EOSError : public Exception {
public:
    explicit EOSError(int code)
        : Exception(QStringLiteral("System Error.  Code: %1.\n%2")
                        .arg(code)
                        .arg(QString::fromLocal8Bit(std::strerror(code)))),
          m_code(code) {}
    int ErrorCode() const noexcept { return m_code; }

private:
    int m_code;
};

// Raises the system error of the last failed call (errno).
[[noreturn]] inline void RaiseLastOSError() { throw EOSError(errno ? errno : EIO); }
