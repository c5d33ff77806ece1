#pragma once
#include <QByteArray>
#include <QString>
#include <QVector>

// Pieces every OpenDocument export needs: escaped text, lengths, paragraph
// content and the zip package itself.
namespace OdfPackage {

inline constexpr const char *OfficeNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " office:version=\"1.3\"";

// Text for element content and attribute values; characters XML cannot hold
// (controls other than tab and line ends) are dropped.
void AppendEscaped(QByteArray &out, QStringView text);
QByteArray Escaped(QStringView text);

// One line of text as paragraph content: tabs and runs of blanks in the form
// that keeps them (a plain run of blanks collapses to one when read).
void AppendLine(QByteArray &out, QStringView line);
// The lines of a box's text: CR LF, CR or LF each end a line; one final line
// end makes no empty last line.
QStringList Lines(const QString &text);

// A length in report units (1/96 inch) as ODF writes it ("1.0417in").
QByteArray Length(double units);

struct Entry {
    QString name;
    QByteArray data;
    QString mediaType;      // for the manifest; empty: not listed
    QString dataFile;       // when set, the bytes are this file's (a long part written beforehand)
};

// Writes the package: "mimetype" first and stored, the entries, and a
// manifest naming them. Written beside fileName and moved over it only when
// complete, so a failure leaves no half file.
void Write(const QString &fileName, const QByteArray &mimeType, const QVector<Entry> &entries);

} // namespace OdfPackage
