#pragma once
#include "Exceptions.h"

#include <QString>

// The message a call raises, or "<no exception>": lets a test compare texts.
template <class F>
QString errorOf(F f) {
    try {
        f();
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no exception>");
}
