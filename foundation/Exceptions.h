#pragma once
#include <QByteArray>
#include <QString>
#include <exception>

// One base for every failure the program raises: a message text, shown to the
// user as it stands. EAbort is the silent one.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

#define VR_DECLARE_EXCEPTION(Name, Base)            \
    class Name : public Base {                      \
    public:                                         \
        using Base::Base;                           \
    }

VR_DECLARE_EXCEPTION(EAbort, Exception);
VR_DECLARE_EXCEPTION(EConvertError, Exception);
VR_DECLARE_EXCEPTION(EVariantError, Exception);
VR_DECLARE_EXCEPTION(EListError, Exception);
VR_DECLARE_EXCEPTION(EStringListError, Exception);
VR_DECLARE_EXCEPTION(EFileError, Exception);

// The platform's standard texts, kept in one place.
namespace PlatformErrors {
inline EListError listIndex(qsizetype index) {
    return EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
}
inline EStringListError duplicateString() {
    return EStringListError(QStringLiteral("String list does not allow duplicates"));
}
inline EFileError cannotOpen(const QString &fileName) {
    return EFileError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, QStringLiteral("No such file or directory")));
}
} // namespace PlatformErrors

// Raises the silent exception: the action ends without a message.
[[noreturn]] inline void Abort() { throw EAbort(QStringLiteral("Operation aborted")); }
