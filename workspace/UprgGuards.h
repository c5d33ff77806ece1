#pragma once
#include "AppServices.h"
#include "UdtmWork.h"

#include <QApplication>
#include <QScopeGuard>

#include <exception>

// The small scopes the windows share.

// A handler for a signal: runs f and shows its failure rather than letting it
// leave the event loop; an abort stays silent. show is how: dialogs use the
// message box, the pages their error display (ShowErrorUnlessAbort).
template <class F>
auto guarded(F f, void (*show)(const std::exception &) = &AppServices::ShowException) {
    return [f, show] {
        try {
            f();
        } catch (const std::exception &e) {
            show(e);
        }
    };
}

// The wait cursor while the scope lasts.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The working data module's batch (its follow-up reading held until the end)
// while the scope lasts.
[[nodiscard]] inline auto BatchScope(TdtmWork &work) {
    work.BeginBatch();
    return qScopeGuard([&work] { work.EndBatch(); });
}
