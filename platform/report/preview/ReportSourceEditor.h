#pragma once
#include "ReportDocument.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The report source editor: a report file's text (Windows-1251, with the
// parameter block of a ".frf") in a modal window. "Сохранить" writes only a
// file the program can read: the XML, the report itself and its parameter
// description are checked first, and on an error the file stays as it was
// and the text stays in the editor. "Просмотр" shows the unsaved text
// prepared. Reports are designed in this text form: there is no visual
// designer.
class ReportSourceEditor : public QDialog {
    Q_OBJECT
public:
    // Prepares the report and shows it (the caller's engine, with the
    // program's variables and functions).
    using PreviewFn = std::function<void(const ReportDocument &document, const QString &fileName, QWidget *parent)>;

    ReportSourceEditor(const QString &fileName, PreviewFn preview, QWidget *parent = nullptr);

    // Opens the editor on the file modally; true when it was saved.
    static bool Edit(const QString &fileName, PreviewFn preview, QWidget *parent = nullptr);

    // The report in these bytes as the program reads it; raises with the
    // reason when the text is not a valid report file of that name's kind.
    static ReportDocument Check(const QByteArray &bytes, const QString &fileName);
    // The editor's text as the file's bytes; raises for a character that
    // Windows-1251 does not hold.
    static QByteArray Encode(const QString &text);

    // Checks and writes the text; false (and the error shown) when it is not
    // valid or cannot be written.
    bool Save();
    void PreviewText();
    bool Saved() const { return m_saved; }
    // The text as it goes into the file: Windows-1251, the file's line ends.
    QByteArray FileBytes() const;
    bool IsModified() const;
    // The error shown under the text; empty when none.
    QString ErrorText() const;

    QPlainTextEdit *edtSource = nullptr;
    QLabel *lblError = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnPreview = nullptr;
    QPushButton *btnClose = nullptr;

    // Asked when the window closes with unsaved changes: QMessageBox's
    // Save, Discard or Cancel (replaceable by tests).
    static std::function<int(QWidget *parent, const QString &fileName)> &AskSaveChanges();

protected:
    void done(int result) override;

private:
    void ShowError(const QString &text);

    QString m_fileName;
    PreviewFn m_preview;
    bool m_saved = false;
    bool m_crlf = false;
};
