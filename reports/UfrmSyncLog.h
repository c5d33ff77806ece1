#pragma once
#include "UfrmDialog.h"

#include <functional>

class QPlainTextEdit;

// The steps of a synchronisation run: the job runs as soon as the window
// shows, and the window closes by itself when the job ends.
class TfrmSyncLog : public TfrmDialog {
    Q_OBJECT
public:
    using Job = std::function<void(TfrmSyncLog *)>;
    explicit TfrmSyncLog(QWidget *owner = nullptr);

    QPlainTextEdit *memLog;

    // Shows the window modally and runs the job in it; the job's error is
    // shown once the window has closed (an abort is not).
    static void Execute(const Job &job, QWidget *owner);
    // Appends a line and lets the window repaint at once.
    void AddLine(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormActivate();
    Job m_job;
    bool m_started = false;
};
