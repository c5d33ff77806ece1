#pragma once
#include "UfrmProgress.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <functional>

// Answers the upgrade warning and closes the progress dialog when its job is
// done, for tests that run the upgrade at start offscreen.
struct StartUpDriver {
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool asked = false;
    QString question;
    QString view;
    QTimer timer;
    std::function<void()> beforeClose;   // when the finished dialog waits for "Закрыть"
    void arm() {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }
    void poll() {
        QWidget *w = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            asked = true;
            question = box->text();
            if (answer == QMessageBox::No) timer.stop();
            box->button(answer)->click();
        } else if (auto *form = qobject_cast<TfrmProgress *>(w)) {
            if (form->btnClose->isEnabled()) {
                view = form->memLog->toPlainText();
                timer.stop();
                if (beforeClose) beforeClose();
                form->btnClose->click();
            }
        }
    }
};
