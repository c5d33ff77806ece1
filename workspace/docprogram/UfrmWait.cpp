/*
 * A fixed-size modal window that runs a callback once it is up and then closes itself. The event
 * override waits for the first Show or WindowActivate and queues a call. Inside the modal loop,
 * that call runs the callback with the stored data and then rejects the dialog, so the exec in
 * Execute returns.
 */
#include "UfrmWait.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

TfrmWait::TfrmWait(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmWait"));
    setWindowTitle(QStringLiteral("Работа с документом"));
    auto *box = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("Ксилон"), this);
    label->setAlignment(Qt::AlignCenter);
    box->addWidget(label);
    setFixedSize(233, 48);
}

bool TfrmWait::event(QEvent *e) {
    // The base class handles the event first, and its result is returned unchanged.
    const bool handled = QDialog::event(e);
    // Shown or activated: the first time runs the wait, then closes.
    if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && !m_ran) {
        // The flag is set before the call is queued, so a Show followed by an activation runs the
        // callback only once.
        m_ran = true;
        // The call is queued so that it runs from the modal loop after the window has appeared,
        // not inside the show event.
        QMetaObject::invokeMethod(this, [this] {
            try {
                if (m_callback) m_callback(m_data);
            } catch (...) {
                // When the callback throws, the dialog is rejected before the exception goes on,
                // so it still closes.
                reject();
                throw;
            }
            reject();
        }, Qt::QueuedConnection);
    }
    return handled;
}

void TfrmWait::Execute(const WaitCallback &callback, void *data) {
    QWidget *owner = QApplication::activeWindow();
    TfrmWait wait(owner && owner->isVisible() ? owner : nullptr);
    wait.m_callback = callback;
    wait.m_data = data;
    wait.exec();
}
