#pragma once
#include <QString>
#include <functional>

class QWidget;
class TfrmWordProgress;

// A Word template filled from the query in its "Comments": the block of the
// bookmark "MASTER0" is repeated once per row, QUOTE fields with a bracketed
// expression take its value; the result is saved in the produced-files folder
// and opened.
class TqdWordPrint {
public:
    QString TemplatePath;
    QString OutputFolder;
    // The path to save under for the document's file name ("<template>.docx");
    // unset: that name in OutputFolder.
    std::function<QString(const QString &fileName)> OutputFile;
    // Opens the produced document (the print dialog's OpenDocument).
    std::function<void(const QString &path)> Open;
    // The produced file; empty until Build ends.
    QString OutputPath;

    // Build inside the progress window; true when it closed with OK.
    bool Execute(QWidget *owner = nullptr);
    void Build(TfrmWordProgress *progress);
};
