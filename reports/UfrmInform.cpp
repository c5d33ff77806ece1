/*
 * Builds a mail queue from a subject and a message template with bracketed placeholders such as
 * [People.Name], then starts a separate mailing program on it. On "new mailing", the template is
 * split into text and placeholders. Each placeholder becomes a column of one grouped query over
 * contacts, offices and people, which reuses the macros and filter parameters of the working
 * contact set. Each row's address or addresses yield one queue line with that row's text. The
 * lines are written to a timestamped file in the queue folder, and the mailer is started with its
 * path. "Continue" starts the mailer with no file, for a queue left from before.
 */
#include "UfrmInform.h"

#include "ChildProcess.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmTemplate.h"
#include "UprgGuards.h"
#include "UprgReply.h"
#include "UqdFIB.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>

// Replaceable starter for the mailer; it returns false when the program could not be started.
std::function<bool(const QString &, const QStringList &, const QString &)> TfrmInform::StartMailer =
    [](const QString &program, const QStringList &arguments, const QString &folder) {
        return StartDetachedProgram(program, arguments, folder);
    };

namespace {
// Pairs each table a placeholder may name with the alias it has in the mail query.
const char *const Tables[][2] = {{"Contact", "c"}, {"Office", "fo"}, {"People", "fp"}};

QString mailerProgram() { return ProgramFile(QStringLiteral("vrinform")); }
// Strips trailing slashes but keeps a lone "/": "/opt/app//" becomes "/opt/app".
QString programFolderNoSlash() {
    QString f = ProgramFolder();
    while (f.size() > 1 && f.endsWith(u'/')) f.chop(1);
    return f;
}
// On failure, warns and returns false; callers still close the dialog.
bool startMailer(const QStringList &arguments) {
    if (TfrmInform::StartMailer && TfrmInform::StartMailer(mailerProgram(), arguments, programFolderNoSlash())) return true;
    // The queue stays for the mailing program's next start.
    AppServices::MessageBox(QStringLiteral("Не удалось запустить программу рассылки \"") + mailerProgram() + u'"',
                            QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
    return false;
}
} // namespace

TfrmInform::TfrmInform(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmInform"));
    setWindowTitle(QStringLiteral("Рассылка"));
    btnOK->setText(QStringLiteral("Новая рассылка"));
    auto *box = new QVBoxLayout(Bevel1);
    box->addWidget(new QLabel(QStringLiteral("Тема:"), Bevel1));
    edtSubject = new QLineEdit(Bevel1);
    edtSubject->setObjectName(QStringLiteral("edtSubject"));
    box->addWidget(edtSubject);
    box->addWidget(new QLabel(QStringLiteral("Содержание"), Bevel1));
    edtMessage = new QPlainTextEdit(Bevel1);
    edtMessage->setObjectName(QStringLiteral("edtMessage"));
    box->addWidget(edtMessage, 1);
    auto *row = new QHBoxLayout;
    btnTemplate = new QPushButton(QStringLiteral("Шаблон"), Bevel1);
    btnTemplate->setObjectName(QStringLiteral("btnTemplate"));
    btnContinue = new QPushButton(QStringLiteral("Продолжить рассылку"), Bevel1);
    btnContinue->setObjectName(QStringLiteral("btnContinue"));
    for (QPushButton *b : {btnTemplate, btnContinue}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    row->addStretch(1);
    box->addLayout(row);
    connect(edtSubject, &QLineEdit::textChanged, this, &TfrmInform::UpdateButtons);
    connect(edtMessage, &QPlainTextEdit::textChanged, this, &TfrmInform::UpdateButtons);
    connect(btnTemplate, &QPushButton::clicked, this, [this] {
        try {
            btnTemplateClick();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
    connect(btnContinue, &QPushButton::clicked, this, &TfrmInform::btnContinueClick);
    // TfrmDialog's own OK handler is swapped for NewMailing, so the dialog closes only when the
    // queue was written; an exception is shown and leaves it open.
    disconnect(btnOK, &QPushButton::clicked, this, &TfrmDialog::btnOKClick);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        try {
            NewMailing();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    });
    UpdateButtons();
    resize(QSize(480, 360).expandedTo(minimumSizeHint()));
}

// OK needs both a subject and a message; this is called once at construction, so the button starts
// disabled.
void TfrmInform::UpdateButtons() { btnOK->setEnabled(!edtSubject->text().isEmpty() && !edtMessage->toPlainText().isEmpty()); }

// Even indices hold plain text and odd indices hold placeholder names: "Hi [People.Name]!" gives
// "Hi ", "People.Name", "!". A "[" with no later "]" stays in the text, and an empty message gives
// one empty part.
QStringList TfrmInform::SplitMessage(const QString &message) {
    QStringList parts;
    qsizetype at = 0;
    while (true) {
        const qsizetype open = message.indexOf(u'[', at);
        const qsizetype close = open < 0 ? -1 : message.indexOf(u']', open + 1);
        if (close < 0) {
            parts << message.mid(at);
            break;
        }
        parts << message.mid(at, open - at) << message.mid(open + 1, close - open - 1);
        at = close + 1;
    }
    return parts;
}

// Table and field match case-insensitively, and a name with no dot has no field name, so it fails.
// [People.Name] gives the column "fPeople_Name" and the item min(fp."fName") "fPeople_Name".
TInformField TfrmInform::ResolvePlaceholder(const QString &placeholder) {
    const qsizetype dot = placeholder.indexOf(u'.');
    const QString tableName = dot < 0 ? placeholder : placeholder.left(dot);
    const QString fieldName = dot < 0 ? QString() : placeholder.mid(dot + 1);
    for (const auto &t : Tables) {
        const QString table = QLatin1String(t[0]);
        if (table.compare(tableName, Qt::CaseInsensitive) != 0) continue;
        TqdNode *fields = dtmMain->TableMeta(table)->ChildByName(QStringLiteral("fields"));
        for (int i = 0; i < fields->ChildCount(); ++i) {
            TqdNode *field = fields->Child(i);
            const QString name = NodeText(field, QStringLiteral("name"));
            if (name.isEmpty() || name.compare(fieldName, Qt::CaseInsensitive) != 0) continue;
            // Names from here on are the scheme's own, never the typed text.
            TInformField r{table, name, QStringLiteral("f") + table + u'_' + name, QString()};
            QString value = QLatin1String(t[1]) + QStringLiteral(".\"f") + name + u'"';
            // For this field kind, the shown text is taken from tRefStr, keyed by the field's own
            // table (or the placeholder's), its name, and the field's column as fObject. Single
            // quotes in the table name are doubled for the SQL literal.
            if (IsXKindName(NodeText(field, QStringLiteral("type")), xkRefStr)) {
                QString refTable = NodeText(field, QStringLiteral("table"));
                if (refTable.isEmpty()) refTable = table;
                value = QStringLiteral("(select \"fValue\" from \"tRefStr\" where (\"fTable\" = '%1') and (\"fField\" = '%2') and (\"fObject\" = %3))")
                            .arg(refTable.replace(u'\'', QStringLiteral("''")), name, value);
            }
            // min() is needed because the mail query groups by person.
            r.SelectItem = QStringLiteral("min(") + value + QStringLiteral(") \"") + r.Column + u'"';
            return r;
        }
        // Only the first table whose name matches is searched.
        throw Exception(QStringLiteral("поле \"%1\" не найдено").arg(fieldName));
    }
    throw Exception(QStringLiteral("таблица \"%1\" не найдена").arg(tableName));
}

// @people_fields receives the placeholder columns, each with a leading comma. @user_filter and
// @extwhere form the where clause. Rows are grouped per person and ordered by the personal
// address. Offices without people group together under a null person.
QString TfrmInform::GetMailSql() {
    return QStringLiteral(
        "select fp.\"fObject\", min(cast(fp.\"fEMail\" as varchar(200))) \"fEMail\", "
        "min(cast(fo.\"fEMail\" as varchar(200))) \"fEMailOffice\" @people_fields\n"
        "from \"tContact\" c\n"
        "  join \"tGroup\" g on (g.\"fObject\" = c.\"fGroup\")\n"
        "  join \"tUser\" u on (u.\"fGroup\" = g.\"fObject\")\n"
        "  join \"tOffice\" fo on (fo.\"fContact\" = c.\"fObject\")\n"
        "  left join \"tPeople\" fp on (fp.\"fOffice\" = fo.\"fObject\")\n"
        "  left join \"tEvent\" fe on (coalesce(cast(:\"ne\" as char(12)), '            ') > fe.\"fObject\") and "
        "((fe.\"fRef\" = c.\"fObject\") or (fe.\"fRef\" = fo.\"fObject\") or (fe.\"fRef\" = fp.\"fObject\"))\n"
        "where @user_filter @extwhere\n"
        "group by fp.\"fObject\"\n"
        "order by 2");
}

// '0' marks an address in which the address pattern is found, and '1' marks any other address.
QChar TfrmInform::AddressMark(const QString &address) {
    static const QRegularExpression form(QStringLiteral("[_a-zA-Z\\d\\-\\.]+@[_a-zA-Z\\d\\-]+(\\.[_a-zA-Z\\d\\-]+)+"));
    // A blank in it would make the mailer send to its first word.
    if (address.contains(u' ') || address.contains(u'\t')) return u'1';
    return form.match(address).hasMatch() ? u'0' : u'1';
}

QStringList TfrmInform::QueueLines(FbDataSet &contacts) {
    const QString message = edtMessage->toPlainText();
    const QStringList parts = SplitMessage(message);
    QVector<TInformField> fields;
    QString peopleFields;
    for (int i = 1; i < parts.size(); i += 2) {
        fields << ResolvePlaceholder(parts[i]);
        peopleFields += QStringLiteral(" ,") + fields.last().SelectItem;
    }
    TqdFIBDataSet qryGetMail;
    qryGetMail.setDatabase(&dtmMain->dtbMain);
    qryGetMail.setTransaction(&dtmMain->trnRead);
    qryGetMail.setSelectSql(GetMailSql());
    QString extwhere, userFilter;
    // With neither macro on the contact set, extwhere becomes "(1=1)". When there is no user
    // filter and extwhere does not open with "(", "(1=1)" goes first, so the text after "where"
    // begins with a condition.
    if (contacts.hasMacro(QStringLiteral("extwhere"))) extwhere = contacts.macro(QStringLiteral("extwhere"));
    else if (!contacts.hasMacro(QStringLiteral("user_filter"))) extwhere = QStringLiteral("(1=1)");
    if (contacts.hasMacro(QStringLiteral("user_filter"))) userFilter = contacts.macro(QStringLiteral("user_filter"));
    if (userFilter.trimmed().isEmpty() && !extwhere.trimmed().startsWith(u'(')) userFilter = QStringLiteral("(1=1)");
    qryGetMail.setMacro(QStringLiteral("extwhere"), extwhere);
    qryGetMail.setMacro(QStringLiteral("user_filter"), userFilter);
    qryGetMail.setMacro(QStringLiteral("people_fields"), peopleFields);
    // Only parameters beginning with "fv", plus aUser and ne, are copied from the contact set.
    // When the set has no aUser, the current user's ID is used.
    for (const QString &name : qryGetMail.paramNames()) {
        const bool filter = name.startsWith(QStringLiteral("fv")) || name == u"aUser" || name == u"ne";
        if (filter && contacts.hasParam(name)) qryGetMail.setParam(name, contacts.param(name));
        else if (name == u"aUser") qryGetMail.setParam(name, Variant(dtmMain->CurrentUserID));
    }
    qryGetMail.open();
    if (qryGetMail.isEmpty()) throw Exception(QStringLiteral("Выборка не содержит EMail адресов"));
    // The first two lines are reserved here and filled after the loop.
    QStringList lines{QString(), QString()};
    auto addLines = [&lines](const QString &value, const QString &text) {
        if (value.trimmed().isEmpty()) return;
        static const QRegularExpression separators(QStringLiteral("[,;]"));
        for (QString address : value.split(separators)) {
            address = address.trimmed();
            lines << AddressMark(address) + address + u' ' + EscapeReplyText(text);
        }
    };
    for (qryGetMail.first(); !qryGetMail.eof(); qryGetMail.next()) {
        QString text;
        for (int i = 0; i < parts.size(); ++i)
            text += i % 2 == 0 ? parts[i] : qryGetMail.fieldByName(fields[i / 2].Column)->asString();
        // A field may hold several addresses separated by "," or ";", and each one gets its own
        // line.
        addLines(qryGetMail.field(1)->asString(), text);
        // The office address is added only for a message without placeholders, whose text is the
        // same for every row.
        if (fields.isEmpty()) addLines(qryGetMail.field(2)->asString(), text);
    }
    qryGetMail.close();
    // Ends the read transaction the query ran in.
    dtmMain->trnRead.commit();
    lines[0] = edtSubject->text();
    lines[1] = EscapeReplyText(message);
    return lines;
}

// The file name has the time down to milliseconds. QSaveFile writes to a temporary file and
// renames it on commit, so a failed write leaves no partial queue.
QString TfrmInform::SaveQueue(const QStringList &lines) {
    const QString folder = ProgramFile(QStringLiteral("queue"));
    if (!QDir().mkpath(folder)) throw Exception(QStringLiteral("Не удалось создать папку \"") + folder + u'"');
    const QString path = folder + u'/' + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz")) +
                         QStringLiteral(".que");
    QByteArray bytes;
    // Each line is encoded in CP1251 and ends in CR LF.
    for (const QString &line : lines) bytes += Cp1251::encode(line) + "\r\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Не удалось записать файл \"") + path + QStringLiteral("\": ") + file.errorString());
    return QFileInfo(path).absoluteFilePath();
}

void TfrmInform::NewMailing() {
    // Also guards against a call while the subject or the message is empty.
    if (!btnOK->isEnabled()) return;
    // The queue is saved before the mailer starts, so it stays on disk even when the start fails.
    const QStringList lines = QueueLines(dtmWork->qryContact);
    const QString path = SaveQueue(lines);
    startMailer({path});
    accept();
}

void TfrmInform::btnTemplateClick() {
    QString text = edtMessage->toPlainText();
    if (TfrmTemplate::Execute(QStringLiteral("Common"), QStringLiteral("MailMessage"), text)) edtMessage->setPlainText(text);
}

void TfrmInform::btnContinueClick() {
    // With no file argument, the mailer works on what is already queued.
    startMailer({});
    accept();
}

bool TfrmInform::Execute() {
    return ExecuteForm<TfrmInform>(
        [](TfrmInform &) {},
        [](TfrmInform &) {});
}

void InstallInformCommand(TfrmMain *window) {
    window->ConnectCommand(window->mitInform, guarded([] { TfrmInform::Execute(); }));
}
