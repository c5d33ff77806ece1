/*
 * Feeds input to the Word document reader and writer. The input becomes t.docx in a temporary
 * folder and is opened; the MASTER0 bookmark's content, with every field code changed, is copied
 * after itself and the original cleared, and after the fields are updated it is saved as out.docx.
 */
#include "FuzzDriver.h"
#include "UclsZipStream.h"
#include "WordDocument.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstring>

namespace {
QString folder() {
    // Made once and reused by every run; Qt removes it when it is destroyed at exit.
    static QTemporaryDir dir;
    return dir.path();
}

// Most inputs are the body of a well-formed package, so the mutations reach
// the document reader; the rest are read as the whole file.
void run(const QByteArray &input) {
    const QString path = folder() + QStringLiteral("/t.docx");
    // Byte values with both low bits clear, e.g. 0x04 but not 0x05, select the raw file; the first
    // byte is dropped either way.
    if (!input.isEmpty() && (input[0] & 3) == 0) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(input.mid(1));
    } else {
        TZipFile zip(path, TZipFile::zfWrite);
        for (const char *name : {"word/document.xml", "_rels/.rels"}) {
            TZipStream s(zip, TZipStream::zsWrite, QLatin1String(name));
            // The package's relations point at the document part, so the reader finds
            // word/document.xml.
            s.WriteAll(std::strcmp(name, "_rels/.rels") == 0
                           ? QByteArray("<Relationships><Relationship Type=\"x/officeDocument\" Target=\"word/document.xml\"/></Relationships>")
                           : input.mid(1));
            s.Close();
        }
        zip.Close();
    }
    std::unique_ptr<WordDocument> doc = WordDocument::Add(path);
    if (doc->BookmarkExists(QStringLiteral("MASTER0"))) {
        WordRange source = doc->BookmarkRange(QStringLiteral("MASTER0"));
        WordRange place = WordDocument::CollapseEnd(source);
        for (WordField &f : doc->Fields(source)) WordDocument::SetFieldCode(f, WordDocument::FieldCode(f) + QStringLiteral(" x"));
        doc->SetFormattedText(place, source);
        doc->ClearRange(source);
    }
    doc->UpdateFields();
    doc->SaveAs(folder() + QStringLiteral("/out.docx"));
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"docx", run, {"<w:p>", "</w:p>", "<w:r>", "</w:r>", "<w:t>", "</w:t>", "<w:bookmarkStart w:id=\"0\" w:name=\"MASTER0\"/>",
                                           "<w:bookmarkEnd w:id=\"0\"/>", "<w:fldChar w:fldCharType=\"begin\"/>", "<w:fldChar w:fldCharType=\"separate\"/>",
                                           "<w:fldChar w:fldCharType=\"end\"/>", "<w:instrText>", "</w:instrText>", " QUOTE \"", "<w:tbl>", "<w:tr>", "<w:tc>"}};
    return t;
}
