#pragma once
#include <QDialog>
#include <functional>

// "Работа с документом": a small modal window shown while the document
// program runs; the wait runs once the window is up, then it closes itself.
class TfrmWait : public QDialog {
    Q_OBJECT
public:
    using WaitCallback = std::function<void(void *data)>;
    explicit TfrmWait(QWidget *owner = nullptr);

    static void Execute(const WaitCallback &callback, void *data);

protected:
    bool event(QEvent *e) override;

private:
    WaitCallback m_callback;
    void *m_data = nullptr;
    bool m_ran = false;
};
