// "Ксилон", the stand-in of the document program.
//
// Version 6 (by switches, the CRM waits for the process):
//   hx.exe /no-splash /wkm-new-doc <kind> /wkm-back-name <file> /wkm-back-info <file>
//   hx.exe /no-splash /wkm-open-doc <file> /wkm-back-info <file>
// Version 7 (no switches): a window over its own document folder that serves
// the document channel ("show-doc") and sends "attach-doc"/"go-doc" to the CRM.
//
// For unattended runs (tests) the environment answers:
//   HX_UNATTENDED=1   version 6 without a window: HX_ANSWER save|cancel, HX_TITLE,
//                     HX_FIRM, HX_AMOUNT give the document
//   HX_ARGS_LOG       file that gets the arguments, one a line, and an empty line
//   HX7_HOME          version 7's document folder
//   HX_REQUEST_LOG    file that gets every request record as it arrived
//   HX_LIFETIME_MS    version 7 ends after that time
//   --send <command>  sends one request to the CRM and ends; HX_DOC_ID, HX_DOC_TYPE,
//                     HX_TITLE, HX_FIRM_ID, HX_FIRM, HX_AMOUNT, HX_VERSION fill it
#include "Cp1251.h"
#include "UqdDocChannels.h"
#include "UqdIpc.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace {
// The file version the CRM tests (the third number must be at least 27).
[[gnu::used]] const char hxFileVersion[] = "VRSL-FILEVERSION 6.0.27.0";

// One document as both program versions keep it; Kind is the numeric kind code that KindName turns
// into a caption, and Amount leaves DocText with two decimals.
struct Doc {
    QString Id, Type, Title, FirmId, Firm, Kind;
    double Amount = 0;
};

// Returns def only when the variable is unset, so a variable set to an empty string gives the
// empty string: HX_ANSWER set empty is not "save" and EditDoc treats it as Cancel.
QString env(const char *name, const QString &def = QString()) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : def;
}

// Documents are plain key=value lines in UTF-8.
QByteArray DocText(const Doc &d) {
    // The first line holds no '=', so ReadDoc skips it when the file is read back.
    QString s;
    QTextStream out(&s);
    out << "Ksilon document\n"
        << "id=" << d.Id << "\ntype=" << d.Type << "\nkind=" << d.Kind << "\ntitle=" << d.Title << "\nfirmid=" << d.FirmId
        << "\nfirm=" << d.Firm << "\namount=" << QString::number(d.Amount, 'f', 2) << "\n";
    return s.toUtf8();
}

// False only when the file cannot be opened; an empty or unrelated file still gives true and
// leaves every field of d as it was.
bool ReadDoc(const QString &path, Doc &d) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const QString &line : lines) {
        // The key ends at the first '=', so a value may itself hold '=': "title=a=b" gives the
        // title "a=b". Lines without '=' and unknown keys are ignored.
        const int eq = line.indexOf(u'=');
        if (eq < 0) continue;
        const QString k = line.left(eq), v = line.mid(eq + 1);
        if (k == u"id") d.Id = v;
        else if (k == u"type") d.Type = v;
        else if (k == u"kind") d.Kind = v;
        else if (k == u"title") d.Title = v;
        else if (k == u"firmid") d.FirmId = v;
        else if (k == u"firm") d.Firm = v;
        else if (k == u"amount") d.Amount = v.toDouble();
    }
    return true;
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed write leaves
// the earlier contents; the result is commit's.
bool WriteFile(const QString &path, const QByteArray &bytes) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(bytes);
    return f.commit();
}

// Does nothing when the variable is unset or empty, and an open failure is silently ignored, so
// logging never changes the outcome of a run.
void AppendLog(const char *var, const QByteArray &bytes) {
    const QString path = env(var);
    if (path.isEmpty()) return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(bytes);
}

QString KindName(const QString &code) {
    static const QMap<QString, QString> names{
        {"10", "Платежное поручение"}, {"20", "Приходный ордер"}, {"30", "Расходный ордер"}, {"40", "Счет"},
        {"50", "Накладная"}, {"60", "Счет-фактура"}, {"70", "Доверенность"}, {"80", "Прайс-лист"},
        {"90", "Ценники"}, {"100", "Объяв. на взнос нал."}, {"110", "Форма СБ РФ ПД-4"}, {"120", "Акт выполненных работ"},
        {"140", "Авансовый отчет"}, {"150", "Платежное требование"}, {"160", "Товарный чек"}, {"170", "Договор"}};
    // Any code not in the table, including an empty one, falls back to the generic caption.
    return names.value(code, QStringLiteral("Документ"));
}

// The document's editor; false on Cancel.
bool EditDoc(Doc &d, const QString &caption) {
    if (env("HX_UNATTENDED") == u"1") {
        if (env("HX_ANSWER", "save") != u"save") return false;
        d.Title = env("HX_TITLE", d.Title);
        d.Firm = env("HX_FIRM", d.Firm);
        d.Amount = env("HX_AMOUNT", QString::number(d.Amount)).toDouble();
        return true;
    }
    QDialog dlg;
    dlg.setWindowTitle(caption);
    auto *form = new QFormLayout;
    auto *title = new QLineEdit(d.Title);
    auto *firm = new QLineEdit(d.Firm);
    auto *amount = new QDoubleSpinBox;
    // Amounts are limited to 0..1e12 with two decimals, matching the two decimals DocText writes.
    amount->setRange(0, 1e12);
    amount->setDecimals(2);
    amount->setValue(d.Amount);
    form->addRow(QStringLiteral("Название"), title);
    form->addRow(QStringLiteral("Организация"), firm);
    form->addRow(QStringLiteral("Сумма"), amount);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // The layout set on dlg gives it ownership of the widgets created above, so they are deleted
    // with dlg when the function returns.
    auto *box = new QVBoxLayout(&dlg);
    box->addLayout(form);
    box->addWidget(buttons);
    // Cancel or closing the window returns false with d unchanged.
    if (dlg.exec() != QDialog::Accepted) return false;
    d.Title = title->text();
    d.Firm = firm->text();
    d.Amount = amount->value();
    return true;
}

// ---- version 6 ---------------------------------------------------------------------

int RunVersion6(const QStringList &args) {
    QString newKind, openFile, backName, backInfo;
    // Each switch takes the following argument and skips it; a switch given last gets an empty
    // value, and unknown arguments are passed over.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == u"/wkm-new-doc") newKind = next, ++i;
        else if (a == u"/wkm-open-doc") openFile = next, ++i;
        else if (a == u"/wkm-back-name") backName = next, ++i;
        else if (a == u"/wkm-back-info") backInfo = next, ++i;
    }
    // Opening an existing file takes precedence when both /wkm-open-doc and /wkm-new-doc are
    // given. Exit codes: 0 for saved or cancelled, 2 for bad arguments or an unreadable file, 3
    // for a failed write.
    if (!openFile.isEmpty()) {
        Doc d;
        if (!ReadDoc(openFile, d)) return 2;
        if (!EditDoc(d, QStringLiteral("Ксилон - ") + KindName(d.Kind))) return 0;
        // The edited document is written back over the file it came from.
        return WriteFile(openFile, DocText(d)) ? 0 : 3;
    }
    // A new document needs both its kind and the back-name file; the back-info file is optional.
    if (newKind.isEmpty() || backName.isEmpty()) return 2;
    Doc d;
    d.Kind = newKind;
    d.Title = KindName(newKind);
    if (!EditDoc(d, QStringLiteral("Ксилон - ") + KindName(newKind))) return 0;   // the back-name file stays empty
    if (!WriteFile(backName, DocText(d))) return 3;
    // The back-info file receives only the title, encoded in CP1251 and ended by CRLF.
    if (!backInfo.isEmpty() && !WriteFile(backInfo, Cp1251::encode(d.Title) + "\r\n")) return 3;
    return 0;
}

// ---- version 7 ---------------------------------------------------------------------

QString Home() {
    // HX7_HOME overrides the default folder under the application data location; the folder is
    // created on every call if missing.
    QString home = env("HX7_HOME");
    if (home.isEmpty()) home = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/documents");
    QDir().mkpath(home);
    return home;
}

QString NewDocId() {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString id;
    // Twelve symbols, each drawn from the 36 digits and capital letters.
    for (int i = 0; i < 12; ++i) id += QLatin1Char(digits[QRandomGenerator::global()->bounded(36)]);
    return id;
}

// Sends one request to the first running CRM; the error text, empty on success.
QString SendToCrm(const QString &command, const Doc &d, qint64 version = TqdIpcRecord::CurrentVersion) {
    // Only the first listed instance is addressed when several CRMs run.
    const QList<int> instances = IpcListInstances(MainIpcChannelName());
    if (instances.isEmpty()) return QStringLiteral("Программа \"Ворсиль\" не запущена");
    TqdIpcRecord r;
    r.SetVersion(version);
    r.SetCommand(command);
    r.SetDocType(d.Type);
    r.SetDocId(d.Id);
    // Only attach-doc carries the title, firm and amount; other commands send just the type and
    // id.
    if (command == u"attach-doc") {
        r.SetDocTitle(d.Title);
        r.SetFirmId(d.FirmId);
        r.SetFirmName(d.Firm);
        r.SetAmount(d.Amount);
    }
    r.SetExePath(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());
    try {
        // The request waits up to 30000 ms; an exception becomes the returned error text, and a
        // status of IpcStatusFail in r afterwards maps to "Нет ответа".
        IpcSendRequest(MainIpcChannelName(), instances.first(), r, 30000);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return r.Status() == IpcStatusFail ? QStringLiteral("Нет ответа") : QString();
}

class TDocWindow : public QMainWindow {
public:
    TDocWindow() {
        setWindowTitle(QStringLiteral("Ксилон 7"));
        auto *central = new QWidget;
        auto *box = new QVBoxLayout(central);
        // Four read-only columns selected by whole rows; the last column stretches with the
        // window.
        m_list = new QTableWidget(0, 4);
        m_list->setHorizontalHeaderLabels({QStringLiteral("Документ"), QStringLiteral("Организация"), QStringLiteral("Сумма"), QStringLiteral("Номер")});
        m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->horizontalHeader()->setStretchLastSection(true);
        box->addWidget(m_list);
        auto *row = new QHBoxLayout;
        auto *add = new QPushButton(QStringLiteral("Новый"));
        auto *send = new QPushButton(QStringLiteral("Передать в \"Ворсиль\""));
        auto *go = new QPushButton(QStringLiteral("Найти в \"Ворсиль\""));
        row->addWidget(add);
        row->addStretch();
        row->addWidget(send);
        row->addWidget(go);
        box->addLayout(row);
        setCentralWidget(central);
        resize(640, 360);
        connect(add, &QPushButton::clicked, this, [this] { NewDoc(); });
        connect(send, &QPushButton::clicked, this, [this] { Send(QStringLiteral("attach-doc")); });
        connect(go, &QPushButton::clicked, this, [this] { Send(QStringLiteral("go-doc")); });
        // The list is filled once on construction; Show and NewDoc reload it later.
        Reload();
    }

    // Shows the document; false when there is none such.
    bool Show(const QString &id, const QString &type) {
        // Reloads first, so a file added to the folder since the last reload is found. A match
        // needs both the id and the type.
        Reload();
        for (int i = 0; i < m_docs.size(); ++i)
            if (m_docs[i].Id == id && m_docs[i].Type == type) {
                m_list->selectRow(i);
                showNormal();
                raise();
                activateWindow();
                statusBar()->showMessage(m_docs[i].Title);
                return true;
            }
        statusBar()->showMessage(QStringLiteral("Документ %1 (%2) не найден").arg(id, type));
        return false;
    }

private:
    // Row i of the table always shows m_docs[i], which Send relies on when it maps the current row
    // to a document. Files are read in name order, and a file that fails to open is left out.
    void Reload() {
        m_docs.clear();
        const QDir dir(Home());
        for (const QFileInfo &fi : dir.entryInfoList({QStringLiteral("*.doc7")}, QDir::Files, QDir::Name)) {
            Doc d;
            if (ReadDoc(fi.filePath(), d)) m_docs << d;
        }
        m_list->setRowCount(m_docs.size());
        for (int i = 0; i < m_docs.size(); ++i) {
            const Doc &d = m_docs[i];
            const QStringList cells{d.Title, d.Firm, QString::number(d.Amount, 'f', 2), d.Id};
            for (int c = 0; c < cells.size(); ++c) m_list->setItem(i, c, new QTableWidgetItem(cells[c]));
        }
    }
    // A new document always has type "invoice" and kind "40", and random ids for both itself and
    // its firm; a cancelled edit writes nothing.
    void NewDoc() {
        Doc d;
        d.Id = NewDocId();
        d.Type = QStringLiteral("invoice");
        d.Kind = QStringLiteral("40");
        d.Title = QStringLiteral("Счет");
        d.FirmId = NewDocId();
        if (!EditDoc(d, QStringLiteral("Ксилон 7 - новый документ"))) return;
        // The file name is the id plus ".doc7", the pattern Reload scans for.
        WriteFile(Home() + u'/' + d.Id + QStringLiteral(".doc7"), DocText(d));
        Reload();
    }
    void Send(const QString &command) {
        const int row = m_list->currentRow();
        // Without a selected row nothing is sent.
        if (row < 0 || row >= m_docs.size()) return;
        const QString error = SendToCrm(command, m_docs[row]);
        if (!error.isEmpty()) QMessageBox::warning(this, windowTitle(), error);
    }

    QTableWidget *m_list;
    QList<Doc> m_docs;
};

int RunVersion7() {
    TDocWindow window;
    std::unique_ptr<TqdIpcServer> server;
    try {
        // Failing to create the document channel's server ends the program with exit code 4 before
        // the window is shown.
        server = std::make_unique<TqdIpcServer>(DocIpcChannelName());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "hx: %s\n", e.what());
        return 4;
    }
    // Every request is logged as its raw record bytes. Only "show-doc", compared
    // case-insensitively, gets a status, and every request is answered with this program's path.
    server->OnRequest = [&window](TqdIpcServer &, TqdIpcRecord &r) {
        AppendLog("HX_REQUEST_LOG", QByteArray(reinterpret_cast<const char *>(r.Bytes), TqdIpcRecord::Size));
        if (r.Command().compare(QLatin1String("show-doc"), Qt::CaseInsensitive) == 0)
            r.SetStatus(window.Show(r.DocId(), r.DocType()) ? QStringLiteral("shown") : QStringLiteral("not found"));
        r.SetExePath(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());
    };
    // Resumed only after OnRequest is set, so no request arrives before there is a handler.
    server->Resume();
    // An unset or non-numeric HX_LIFETIME_MS gives 0, and then no timer ends the program.
    const int lifetime = env("HX_LIFETIME_MS").toInt();
    if (lifetime > 0) QTimer::singleShot(lifetime, qApp, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}

// The --send mode builds the document from the environment alone; an error goes to standard error
// with exit code 5.
int Send(const QString &command) {
    Doc d;
    d.Id = env("HX_DOC_ID");
    d.Type = env("HX_DOC_TYPE");
    d.Title = env("HX_TITLE");
    d.FirmId = env("HX_FIRM_ID");
    d.Firm = env("HX_FIRM");
    d.Amount = env("HX_AMOUNT", "0").toDouble();
    // HX_VERSION defaults to 3 here, whereas the window's sends use TqdIpcRecord::CurrentVersion.
    const QString error = SendToCrm(command, d, env("HX_VERSION", "3").toLongLong());
    if (error.isEmpty()) return 0;
    std::fprintf(stderr, "hx: %s\n", error.toLocal8Bit().constData());
    return 5;
}
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("hx"));
    const QStringList args = QApplication::arguments();
    // Logs the arguments after the program name, one a line, ended by an empty line.
    AppendLog("HX_ARGS_LOG", (args.mid(1).join(u'\n') + QStringLiteral("\n\n")).toUtf8());
    // The --send mode needs a command: "hx --send" alone has two arguments and falls to version 6,
    // which returns 2 for the missing kind.
    if (args.size() > 2 && args[1] == u"--send") return Send(args[2]);
    // Any argument at all selects version 6; only a bare start opens the version 7 window.
    if (args.size() > 1) return RunVersion6(args);
    return RunVersion7();
}
