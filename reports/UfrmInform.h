#pragma once
#include "UfrmDialog.h"

#include <QStringList>
#include <functional>

class FbDataSet;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TfrmMain;
class TqdNode;

// A placeholder of the message resolved against the scheme.
struct TInformField {
    QString Table;    // as the scheme writes it
    QString Field;
    QString Column;   // "fContact_Name"
    QString SelectItem;
};

// "Рассылка": a mailing to the people of the contacts the contact list shows,
// written as a queue file and handed to the mailing program.
class TfrmInform : public TfrmDialog, public TModalHook<TfrmInform> {
    Q_OBJECT
public:
    explicit TfrmInform(QWidget *owner = nullptr);

    QLineEdit *edtSubject = nullptr;
    QPlainTextEdit *edtMessage = nullptr;
    QPushButton *btnTemplate = nullptr;   // "Шаблон"
    QPushButton *btnContinue = nullptr;   // "Продолжить рассылку"

    static bool Execute();
    // Starts the mailing program; tests put their own in.
    static std::function<bool(const QString &program, const QStringList &arguments, const QString &folder)> StartMailer;

    // The message cut into plain texts and placeholders: even items plain, odd ones placeholders.
    static QStringList SplitMessage(const QString &message);
    // Resolves "Table.Field" (any case) against the scheme's Contact, Office
    // and People; raises the table or field message.
    static TInformField ResolvePlaceholder(const QString &placeholder);
    static QString GetMailSql();
    // "0" for an address that has the form of an e-mail address, else "1".
    static QChar AddressMark(const QString &address);

    // The queue's lines for the contact list's data set; raises when there is no address.
    QStringList QueueLines(FbDataSet &contacts);
    // Writes the lines under queue/ of the program folder; the file's full path.
    static QString SaveQueue(const QStringList &lines);
    void NewMailing();
    void btnTemplateClick();
    void btnContinueClick();
    void UpdateButtons();
};

void InstallInformCommand(TfrmMain *window);
