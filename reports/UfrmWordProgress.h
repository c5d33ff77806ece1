#pragma once
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The progress window of a template report: runs the job once shown, refuses
// to close while it runs, and closes itself 10 ms after it ends.
class TfrmWordProgress : public QDialog {
    Q_OBJECT
public:
    using Job = std::function<void(TfrmWordProgress &progress, void *data)>;

    // True when the window closed with OK; a failed job raises a silent abort
    // (its error was shown).
    static bool Execute(const Job &job, void *data, QWidget *owner = nullptr);

    // One more step shown; true once the user asked to cancel.
    bool Step();
    void SetText(const QString &text);

    QLabel *lblCount = nullptr;
    QPushButton *btnCancel = nullptr;
    QTimer *timClose = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public slots:
    void reject() override;

private:
    explicit TfrmWordProgress(QWidget *owner);
    void RunJob();
    void btnCancelClick();

    Job m_job;
    void *m_data = nullptr;
    bool m_started = false;
    bool m_finished = false;
    bool m_failed = false;
    bool m_cancel = false;
    int m_count = 0;
};
