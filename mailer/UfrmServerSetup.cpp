/*
 * Edits the server/ entries and the mail/allow_plain_auth flag of a settings tree in a modal
 * dialog. The constructor fills the edits and records what it showed. accept() checks the port,
 * protects a newly typed password, then writes back only the fields that differ from that record
 * or have nothing stored yet. Cancel stores no values.
 */
#include "UfrmServerSetup.h"

#include "ProtectedText.h"
#include "UqdMnemonics.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace mailer {

namespace {
QString text(TqdNode *server, const char *key) {
    return server->ForceChild(QString::fromLatin1(key))->Content().AsString();
}

// The flag lives under mail/, not server/, so the dialog keeps the whole settings tree as well as
// its server node.
TqdNode *plainAuthNode(TqdNode *settings) {
    return settings->ForceChild(QStringLiteral("mail"))->ForceChild(QStringLiteral("allow_plain_auth"));
}
} // namespace

// Only the text 1, ignoring surrounding spaces, allows plain authentication; empty, 0 or anything
// else leaves it off.
bool AllowPlainAuth(TqdNode *settings) { return plainAuthNode(settings)->Content().AsString().trimmed() == QLatin1String("1"); }

TfrmServerSetup::TfrmServerSetup(TqdNode *settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_server(settings->ForceChild(QStringLiteral("server"))) {
    setWindowTitle(QStringLiteral("Настройки почтового сервера"));
    auto *form = new QFormLayout;
    edtServer = new QLineEdit(this);
    edtPort = new QLineEdit(this);
    edtSender = new QLineEdit(this);
    edtUser = new QLineEdit(this);
    edtPwd = new QLineEdit(this);
    edtPwd->setEchoMode(QLineEdit::Password);
    edtInterval = new QLineEdit(this);
    edtPort->setAlignment(Qt::AlignRight);
    edtInterval->setAlignment(Qt::AlignRight);
    form->addRow(QStringLiteral("SMTP сервер"), edtServer);
    form->addRow(QStringLiteral("Порт"), edtPort);
    form->addRow(QStringLiteral("Адрес отправителя"), edtSender);
    form->addRow(QStringLiteral("Имя пользователя"), edtUser);
    form->addRow(QStringLiteral("Пароль"), edtPwd);
    form->addRow(QStringLiteral("Интервал (секунд)"), edtInterval);
    chkPlainAuth = new QCheckBox(QStringLiteral("Передавать пароль без шифрования, если сервер не поддерживает STARTTLS"), this);
    form->addRow(chkPlainAuth);
    auto *buttons = new QDialogButtonBox(this);
    btnOK = buttons->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole);
    btnOK->setDefault(true);
    btnCancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmServerSetup::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmServerSetup::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    AssignLabelMnemonics(this);

    edtServer->setText(text(m_server, "server"));
    TqdNode *port = m_server->ForceChild(QStringLiteral("port"));
    // A port with nothing stored shows 25, and 25 is also the fallback handed to AsInteger.
    edtPort->setText(QString::number(port->Data.isEmpty() ? 25 : port->Content().AsInteger(25)));
    edtSender->setText(text(m_server, "sender"));
    edtUser->setText(text(m_server, "user"));
    // A value that does not decrypt here shows empty and is kept unless a
    // new password is typed.
    QString pwd;
    try {
        pwd = UnprotectText(text(m_server, "pwd"));
    } catch (const Exception &) {
    }
    edtPwd->setText(pwd);
    // From here isModified() turns true only when the user edits the field, and accept() rewrites
    // pwd on that flag alone, so a shown password is never protected again.
    edtPwd->setModified(false);
    edtInterval->setText(QString::number(m_server->ForceChild(QStringLiteral("interval"))->Content().AsInteger(0)));
    chkPlainAuth->setChecked(AllowPlainAuth(settings));
    // The record is taken from the filled edits, so an unstored port is recorded as 25.
    m_shownServer = edtServer->text();
    m_shownPort = edtPort->text();
    m_shownSender = edtSender->text();
    m_shownUser = edtUser->text();
    m_shownInterval = edtInterval->text();
    m_shownPlainAuth = chkPlainAuth->isChecked();
}

// Scans from the right, keeping every digit, only the rightmost sign and only the rightmost of
// '.', ',' or the locale separator (as '.'). So "1,5 s" keeps "1.5" and rounds to 2, "1.2.3" keeps
// "12.3" giving 12, and "5-" keeps "5-", which fails to parse.
int TfrmServerSetup::IntervalValue(const QString &text) {
    const QChar localeSep = QLocale().decimalPoint().isEmpty() ? QChar(u'.') : QLocale().decimalPoint().at(0);
    QString kept;
    bool sign = false, point = false;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            kept.prepend(c);
        } else if ((c == u'+' || c == u'-') && !sign) {
            sign = true;
            kept.prepend(c);
        } else if ((c == u'.' || c == u',' || c == localeSep) && !point) {
            point = true;
            kept.prepend(u'.');
        }
    }
    bool ok = false;
    const double v = kept.toDouble(&ok);
    // Empty, unparsable, infinite or NaN text and magnitudes above one billion all give 0, which
    // also keeps the int cast in range.
    if (!ok || !std::isfinite(v) || std::fabs(v) > 1e9) return 0;
    // Under the default rounding mode ties go to even: "2.5" gives 2, "3.5" gives 4.
    return static_cast<int>(std::nearbyint(v));
}

void TfrmServerSetup::accept() {
    bool portOk = false;
    const int port = edtPort->text().trimmed().toInt(&portOk);
    // Every check runs before any store, so a bad port keeps the dialog open with the tree
    // untouched.
    if (!portOk || port < 1 || port > 65535) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Введены неверные или неполные данные"));
        edtPort->setFocus();
        return;
    }
    QString pwd;
    if (edtPwd->isModified()) {
        try {
            // A cleared field stores an empty pwd rather than a protected empty string.
            pwd = edtPwd->text().isEmpty() ? QString() : ProtectText(edtPwd->text());
        } catch (const Exception &e) {
            QMessageBox box(QMessageBox::Critical, windowTitle(),
                            QStringLiteral("Пароль не сохранён: не удалось его защитить\n") + e.message(), QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
            return;
        }
    }
    // Changed here, or nothing stored yet (the default shown becomes the value).
    auto due = [](TqdNode *node, bool changed) { return changed || node->Data.isEmpty(); };
    TqdNode *node = m_server->ForceChild(QStringLiteral("server"));
    // Server and sender are stored trimmed while the user name below is stored as typed; the
    // comparison uses untrimmed text, so typing only spaces counts as a change.
    if (due(node, edtServer->text() != m_shownServer)) node->Content().SetString(edtServer->text().trimmed());
    node = m_server->ForceChild(QStringLiteral("port"));
    if (due(node, edtPort->text() != m_shownPort)) node->Content().SetInteger(port);
    node = m_server->ForceChild(QStringLiteral("sender"));
    if (due(node, edtSender->text() != m_shownSender)) node->Content().SetString(edtSender->text().trimmed());
    node = m_server->ForceChild(QStringLiteral("user"));
    if (due(node, edtUser->text() != m_shownUser)) node->Content().SetString(edtUser->text());
    // The password has no record: it is written exactly when the field was edited, so an
    // undecryptable stored value stays otherwise.
    if (edtPwd->isModified()) m_server->ForceChild(QStringLiteral("pwd"))->Content().SetString(pwd);
    node = m_server->ForceChild(QStringLiteral("interval"));
    if (due(node, edtInterval->text() != m_shownInterval)) node->Content().SetInteger(IntervalValue(edtInterval->text()));
    node = plainAuthNode(m_settings);
    if (due(node, chkPlainAuth->isChecked() != m_shownPlainAuth))
        node->Content().SetString(chkPlainAuth->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    QDialog::accept();
}

// Closing or Cancel returns false.
bool EditServerSettings(TqdNode *settings, QWidget *parent) {
    TfrmServerSetup dlg(settings, parent);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace mailer
