/*
 * Shows a log window without OK or Cancel buttons, runs a job once the window is first shown, and
 * closes the window itself when the job returns. The job writes through AddLine, which pumps
 * events so that each line appears while the job still holds the thread. An EAbort ends the window
 * without a message, any other std::exception closes it as rejected and is shown afterwards, and a
 * normal return closes it as accepted.
 */
#include "UfrmSyncLog.h"

#include "AppServices.h"
#include "Exceptions.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

TfrmSyncLog::TfrmSyncLog(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmSyncLog"));
    setWindowTitle(QStringLiteral("Синхронизация"));
    btnOK->hide();
    btnCancel->hide();
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(0, 0, 0, 0);
    memLog = new QPlainTextEdit(Bevel1);
    memLog->setObjectName(QStringLiteral("memLog"));
    memLog->setReadOnly(true);
    memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    l->addWidget(memLog);
    resize(420, 260);
}

void TfrmSyncLog::Execute(const Job &job, QWidget *owner) {
    TfrmSyncLog dlg(owner);
    dlg.m_job = job;
    dlg.exec();
}

void TfrmSyncLog::AddLine(const QString &text) {
    memLog->appendPlainText(text);
    QApplication::processEvents();
}

void TfrmSyncLog::showEvent(QShowEvent *event) {
    TfrmDialog::showEvent(event);
    // m_started limits the job to one run even if the window is shown again.
    if (m_started) return;
    m_started = true;
    // Once the window is on screen and painted.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TfrmSyncLog::FormActivate() {
    QApplication::processEvents();
    try {
        if (m_job) m_job(this);
    } catch (const EAbort &) {
        done(QDialog::Rejected);
        return;
    } catch (const std::exception &e) {
        // The window goes first, so the message stands alone.
        done(QDialog::Rejected);
        AppServices::ShowException(e);
        return;
    }
    done(QDialog::Accepted);
}
