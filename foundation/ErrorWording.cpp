/*
 * Words a failure for the user: a hook set once replaces the default wording entirely, else our
 * Exception's message or another exception's what() text is used.
 */
#include "ErrorWording.h"

#include "Exceptions.h"

namespace {
std::function<QString(const std::exception &)> &wordingHook() {
    static std::function<QString(const std::exception &)> hook;
    return hook;
}
} // namespace

QString ErrorWordingOf(const std::exception &e) {
    if (wordingHook()) return wordingHook()(e);
    const auto *own = dynamic_cast<const Exception *>(&e);
    return own ? own->message() : QString::fromUtf8(e.what());
}

void SetErrorWording(std::function<QString(const std::exception &)> wording) { wordingHook() = std::move(wording); }
