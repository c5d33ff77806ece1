/*
 * Runs a caller's job inside a modal progress window; Step and SetText both pump events, so the
 * count repaints and Cancel clicks register while the job runs. The job starts on the first show
 * through a zero-delay timer. When it returns or fails, m_finished is set and timClose closes the
 * window as accepted 10 ms later. While the job runs, close events are ignored and Cancel or
 * Escape only set m_cancel, which the job sees as Step's result. Execute then raises Abort for a
 * failed job, whatever the window's exit code.
 */
#include "UfrmWordProgress.h"

#include "AppServices.h"
#include "Exceptions.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TfrmWordProgress::TfrmWordProgress(QWidget *owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmWordProgress"));
    setWindowTitle(QStringLiteral("Формирование отчета"));
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    lblCount = new QLabel(this);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblCount->setMinimumWidth(260);
    lblCount->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblCount);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setDefault(true);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    timClose = new QTimer(this);
    timClose->setSingleShot(true);
    timClose->setInterval(10);
    connect(timClose, &QTimer::timeout, this, [this] { done(QDialog::Accepted); });
}

bool TfrmWordProgress::Execute(const Job &job, void *data, QWidget *owner) {
    TfrmWordProgress dialog(owner);
    dialog.m_job = job;
    dialog.m_data = data;
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Without this, the accepted exit that follows a failure would read as success; the error
    // itself has already been shown in RunJob.
    if (dialog.m_failed) Abort();
    return ok;
}

void TfrmWordProgress::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = true;
    QTimer::singleShot(0, this, [this] { RunJob(); });
}

void TfrmWordProgress::RunJob() {
    QCoreApplication::processEvents();
    try {
        if (m_job) m_job(*this, m_data);
    } catch (const EAbort &) {
        m_failed = true;
    } catch (const std::exception &e) {
        m_failed = true;
        AppServices::ShowException(e);
    }
    m_finished = true;
    timClose->start();
}

bool TfrmWordProgress::Step() {
    ++m_count;
    lblCount->setText(QString::number(m_count));
    QCoreApplication::processEvents();
    return m_cancel;
}

void TfrmWordProgress::SetText(const QString &text) {
    lblCount->setText(text);
    QCoreApplication::processEvents();
}

void TfrmWordProgress::btnCancelClick() {
    m_cancel = true;
    // Once the job has ended, Cancel can still close the window before the timer fires, and then
    // exec returns Rejected.
    if (m_finished || m_failed) QDialog::reject();
}

void TfrmWordProgress::reject() {
    // Escape means Cancel; the window stays while the job runs.
    btnCancelClick();
}

void TfrmWordProgress::closeEvent(QCloseEvent *event) {
    if (!m_finished) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
