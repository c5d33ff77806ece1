/*
 * A modal dialog edits a report file as Windows-1251 text. Loading decodes the bytes and remembers
 * whether lines ended in CR LF; Save and Preview both rebuild the bytes through FileBytes, which
 * restores those ends and refuses characters outside the encoding, then pass them through Check,
 * which loads the report and parses its parameter description. Save writes only what passed, and
 * done asks about unsaved text before the dialog closes.
 */
#include "ReportSourceEditor.h"

#include "Cp1251.h"
#include "UqdIcons.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {

// The suffix is compared without case, so "A.FRF" counts.
bool isFrf(const QString &fileName) { return QFileInfo(fileName).suffix().compare(QLatin1String("frf"), Qt::CaseInsensitive) == 0; }

// The parameter description as the print dialog reads it: 17 characters
// after the marker's start up to the first "}", each zero byte with the two
// characters before it a line break.
QByteArray frfDescription(const QByteArray &bytes, bool &present) {
    const qsizetype marker = bytes.indexOf("{$REPORTPARAMS");
    present = marker >= 0;
    if (!present) return QByteArray();
    const qsizetype close = bytes.indexOf('}', marker);
    if (close < 0)
        throw EReportFileError(QStringLiteral("Блок параметров «{$REPORTPARAMS» не закрыт знаком «}»"));
    // When the "}" comes within 17 characters of the marker's start, the description is empty.
    QByteArray text = marker + 17 <= close ? bytes.mid(marker + 17, close - marker - 17) : QByteArray();
    // Each zero byte and up to two bytes before it become CR LF: "ab12", a zero byte, then "cd"
    // turns into "ab", CR LF, "cd", and the search goes on after the inserted pair.
    for (qsizetype i = text.indexOf('\0'); i >= 0; i = text.indexOf('\0', i)) {
        const qsizetype from = std::max<qsizetype>(0, i - 2);
        text.replace(from, i + 1 - from, "\r\n");
        i = from + 2;
    }
    return text;
}

void checkDescription(const QString &description) {
    try {
        // The declaration makes the parser read the text as Windows-1251; any failure to parse
        // comes out as EReportFileError with the parser's message.
        XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n") + description);
    } catch (const Exception &e) {
        throw EReportFileError(QStringLiteral("Описание параметров не читается: %1").arg(e.message()));
    }
}

} // namespace

std::function<int(QWidget *, const QString &)> &ReportSourceEditor::AskSaveChanges() {
    // Gives the chosen QMessageBox button as an int; the returned reference lets it be replaced.
    static std::function<int(QWidget *, const QString &)> ask = [](QWidget *parent, const QString &fileName) {
        return int(QMessageBox::question(parent, QStringLiteral("Редактор отчета"),
                                         QStringLiteral("Сохранить изменения в «%1»?").arg(QFileInfo(fileName).fileName()),
                                         QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save));
    };
    return ask;
}

ReportDocument ReportSourceEditor::Check(const QByteArray &bytes, const QString &fileName) {
    // The whole report is loaded first for every file type, so a report that does not load fails
    // before its description is looked at.
    ReportDocument doc = ReportDocument::LoadFromBytes(bytes, fileName);
    if (isFrf(fileName)) {
        bool present = false;
        const QByteArray description = frfDescription(bytes, present);
        // An empty block is a report without parameters.
        if (present && !Cp1251::decode(description).trimmed().isEmpty()) checkDescription(Cp1251::decode(description));
    } else if (doc.description.left(8) == u"<params>") {
        checkDescription(doc.description);
    }
    return doc;
}

QByteArray ReportSourceEditor::Encode(const QString &text) {
    int line = 1;
    // Lines are counted by '\n' as the scan goes, so the error names the 1-based line of the
    // character; a surrogate pair is reported by its code point, and short codes are padded to
    // four hex digits, e.g. 3A9 as 03A9.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') ++line;
        if (!Cp1251::canEncode(c))
            throw EReportFileError(QStringLiteral("Знак «%1» (U+%2) в строке %3 не входит в кодировку Windows-1251")
                                       .arg(text.mid(i, c.isHighSurrogate() ? 2 : 1))
                                       .arg(QString::number(c.isHighSurrogate() && i + 1 < text.size()
                                                                ? QChar::surrogateToUcs4(c, text[i + 1]) : c.unicode(), 16)
                                                .toUpper().rightJustified(4, u'0'))
                                       .arg(line));
    }
    return Cp1251::encode(text);
}

ReportSourceEditor::ReportSourceEditor(const QString &fileName, PreviewFn preview, QWidget *parent)
    : QDialog(parent), m_fileName(fileName), m_preview(std::move(preview)) {
    setObjectName(QStringLiteral("frmReportSource"));
    setWindowTitle(QStringLiteral("Редактор отчета — %1").arg(QFileInfo(fileName).fileName()));
    setModal(true);
    resize(820, 600);

    auto *layout = new QVBoxLayout(this);
    edtSource = new QPlainTextEdit(this);
    edtSource->setObjectName(QStringLiteral("edtSource"));
    edtSource->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The files keep a whole report on one line: wrapped, it can be read.
    edtSource->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    layout->addWidget(edtSource, 1);
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    lblError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblError->setStyleSheet(QStringLiteral("color: #b00000;"));
    lblError->hide();
    layout->addWidget(lblError);

    auto *buttons = new QHBoxLayout;
    auto button = [&](QPushButton *&b, const char *name, const QString &text, TqdIcon icon) {
        b = new QPushButton(IconOf(icon), text, this);
        b->setObjectName(QLatin1String(name));
        // No button is the dialog's default, so Enter does not press Save.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    };
    button(btnSave, "btnSave", QStringLiteral("Сохранить"), TqdIcon::Save);
    button(btnPreview, "btnPreview", QStringLiteral("Просмотр"), TqdIcon::Find);
    buttons->addStretch(1);
    button(btnClose, "btnClose", QStringLiteral("Закрыть"), TqdIcon::Close);
    layout->addLayout(buttons);

    QFile f(fileName);
    // A file that cannot be opened fails the constructor, and so Edit, with the exception.
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    const QByteArray bytes = f.readAll();
    // The editor keeps lines, not their ends: they are written back as the file had them.
    m_crlf = bytes.contains("\r\n");
    edtSource->setPlainText(Cp1251::decode(bytes));
    // Loading the text is not a change the user has to save.
    edtSource->document()->setModified(false);

    connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
    connect(btnPreview, &QPushButton::clicked, this, [this] { PreviewText(); });
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
    // Any edit hides the last error.
    connect(edtSource, &QPlainTextEdit::textChanged, this, [this] { lblError->hide(); });
}

bool ReportSourceEditor::Edit(const QString &fileName, PreviewFn preview, QWidget *parent) {
    ReportSourceEditor editor(fileName, std::move(preview), parent);
    editor.exec();
    // True once any Save succeeded, even if later edits were discarded on closing.
    return editor.Saved();
}

QByteArray ReportSourceEditor::FileBytes() const {
    QString text = edtSource->toPlainText();
    if (m_crlf) text.replace(u'\n', QLatin1String("\r\n"));
    return Encode(text);
}

bool ReportSourceEditor::IsModified() const { return edtSource->document()->isModified(); }

QString ReportSourceEditor::ErrorText() const { return lblError->isHidden() ? QString() : lblError->text(); }

void ReportSourceEditor::ShowError(const QString &text) {
    lblError->setText(text);
    lblError->show();
}

bool ReportSourceEditor::Save() {
    try {
        const QByteArray bytes = FileBytes();
        // The text is checked before writing, and QSaveFile replaces the file only on commit, so a
        // failed check or write leaves the file as it was.
        Check(bytes, m_fileName);
        QSaveFile f(m_fileName);
        if (!f.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(m_fileName);
        f.write(bytes);
        if (!f.commit()) throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(m_fileName, f.errorString()));
    } catch (const Exception &e) {
        ShowError(QStringLiteral("Отчет не сохранен: %1").arg(e.message()));
        return false;
    }
    // Only a successful save clears the modified flag and marks the editor as saved.
    edtSource->document()->setModified(false);
    lblError->hide();
    m_saved = true;
    return true;
}

void ReportSourceEditor::PreviewText() {
    try {
        const ReportDocument doc = Check(FileBytes(), m_fileName);
        if (m_preview) m_preview(doc, m_fileName, this);
    } catch (const std::exception &e) {
        // The preview function may throw any std::exception; the program's own Exception carries a
        // message of its own, others give what().
        const auto *ours = dynamic_cast<const Exception *>(&e);
        ShowError(QStringLiteral("Просмотр невозможен: %1").arg(ours ? ours->message() : QString::fromLocal8Bit(e.what())));
    }
}

void ReportSourceEditor::done(int result) {
    // Every close goes through done, the Close button's reject included. Cancel keeps the dialog
    // open, as does a Save that fails, leaving its error shown; Discard closes without saving.
    if (IsModified()) {
        const int answer = AskSaveChanges()(this, m_fileName);
        if (answer == QMessageBox::Cancel) return;
        if (answer == QMessageBox::Save && !Save()) return;
    }
    QDialog::done(result);
}
