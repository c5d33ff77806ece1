/*
 * Builds the text and the container of OpenDocument files: XML escaping, paragraph content that
 * keeps whitespace, line splitting, inch lengths and the zip package. Write builds the manifest in
 * memory, then writes a .part file through minizip. The mimetype entry goes first and
 * uncompressed, each given entry follows, deflated from memory or copied from a file in chunks,
 * and the manifest comes last. The part is then renamed over the target. A scope guard closes and
 * removes the part on any failure before the rename succeeds.
 */
#include "OdfPackage.h"

#include "Exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <cstdio>
#include <minizip/zip.h>

namespace OdfPackage {

// Copies runs of ordinary characters with one UTF-8 conversion each and breaks a run only at a
// character to replace. A null rep keeps the character, and an empty rep drops it.
void AppendEscaped(QByteArray &out, QStringView text) {
    qsizetype plain = 0;   // start of the run copied as it stands
    // Appends the text from plain up to, but not including, index to.
    auto flush = [&](qsizetype to) {
        if (to > plain) out += text.mid(plain, to - plain).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char *rep = nullptr;
        switch (c) {
        case u'&': rep = "&amp;"; break;
        case u'<': rep = "&lt;"; break;
        case u'>': rep = "&gt;"; break;
        case u'"': rep = "&quot;"; break;
        default:
            // C0 controls other than tab, LF and CR, and the noncharacters U+FFFE and U+FFFF, are
            // dropped. Surrogates are never replaced, so a pair stays inside one run and toUtf8
            // joins it.
            if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) rep = "";
        }
        if (!rep) continue;
        flush(i);
        out += rep;
        // The next plain run starts just after the replaced character.
        plain = i + 1;
    }
    flush(text.size());
}

QByteArray Escaped(QStringView text) {
    QByteArray out;
    AppendEscaped(out, text);
    return out;
}

// Example: "a  b" gives a, a literal blank, <text:s/> and b. "   x" at line start gives <text:s
// text:c="3"/> and x. A tab becomes <text:tab/>.
void AppendLine(QByteArray &out, QStringView line) {
    qsizetype i = 0;
    while (i < line.size()) {
        const QChar c = line[i];
        if (c == u'\t') {
            out += "<text:tab/>";
            ++i;
        } else if (c == u' ') {
            qsizetype j = i;
            while (j < line.size() && line[j] == u' ') ++j;
            qsizetype n = j - i;
            // one blank between words stays a blank; a leading one or the rest of a run is counted
            if (i > 0) {
                out += ' ';
                --n;
            }
            if (n == 1) out += "<text:s/>";
            else if (n > 1) out += "<text:s text:c=\"" + QByteArray::number(n) + "\"/>";
            i = j;
        } else {
            qsizetype j = i;
            while (j < line.size() && line[j] != u' ' && line[j] != u'\t') ++j;
            AppendEscaped(out, line.mid(i, j - i));
            i = j;
        }
    }
}

// Example: "a\r\nb\r" becomes "a\nb\n", loses its final newline and splits into a and b. An empty
// text, or a lone line end, gives one empty line.
QStringList Lines(const QString &text) {
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (t.endsWith(u'\n')) t.chop(1);
    return t.split(u'\n');
}

// 96 units make one inch, written with four decimals: 100 units give 1.0417in.
QByteArray Length(double units) { return QByteArray::number(units / 96.0, 'f', 4) + "in"; }

namespace {

void check(int err, const QString &fileName) {
    if (err != ZIP_OK) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(fileName));
}

// Adds one entry, from data when dataFile is empty or else streamed from that file. Deflate uses
// the fastest level, the stored form uses method 0, and zip64 is requested for sizes above
// 0xFFFFFFF0 bytes.
void addEntry(zipFile zip, const QString &name, const QByteArray &data, bool stored, const QString &fileName,
              const QString &dataFile = QString()) {
    QFile source(dataFile);
    if (!dataFile.isEmpty() && !source.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(dataFile);
    const qint64 size = dataFile.isEmpty() ? data.size() : source.size();
    zip_fileinfo info{};
    // Entries are stamped with the local time of writing. tm_mon counts from 0, so the month is
    // shifted down by one.
    const QDateTime now = QDateTime::currentDateTime();
    info.tmz_date.tm_year = uInt(now.date().year());
    info.tmz_date.tm_mon = uInt(now.date().month() - 1);
    info.tmz_date.tm_mday = uInt(now.date().day());
    info.tmz_date.tm_hour = uInt(now.time().hour());
    info.tmz_date.tm_min = uInt(now.time().minute());
    info.tmz_date.tm_sec = uInt(now.time().second());
    const QByteArray n = name.toUtf8();
    check(zipOpenNewFileInZip64(zip, n.constData(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                stored ? 0 : Z_BEST_SPEED, size > 0xFFFFFFF0LL ? 1 : 0),
          fileName);
    if (!dataFile.isEmpty()) {
        for (qint64 at = 0; at < size;) {
            const QByteArray chunk = source.read(1 << 20);
            // A read that returns nothing before the size found at open is reached ends the entry
            // with an error, and Write's guard then discards the part.
            if (chunk.isEmpty()) throw EFileError(QStringLiteral("Cannot read \"%1\"").arg(dataFile));
            check(zipWriteInFileInZip(zip, chunk.constData(), unsigned(chunk.size())), fileName);
            at += chunk.size();
        }
        check(zipCloseFileInZip(zip), fileName);
        return;
    }
    // minizip takes at most 4 GB a call
    for (qsizetype at = 0; at < data.size();) {
        // At most 1 GB per call, which stays within the unsigned count zipWriteInFileInZip takes.
        const unsigned chunk = unsigned(std::min<qsizetype>(data.size() - at, 1 << 30));
        check(zipWriteInFileInZip(zip, data.constData() + at, chunk), fileName);
        at += chunk;
    }
    check(zipCloseFileInZip(zip), fileName);
}

} // namespace

// Only entries with a media type are listed in the manifest, with their names and types escaped.
// mimeType itself is inserted as given.
void Write(const QString &fileName, const QByteArray &mimeType, const QVector<Entry> &entries) {
    const QString partName = fileName + QStringLiteral(".part");
    const QByteArray part = QFile::encodeName(partName);
    QByteArray manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
                          "manifest:version=\"1.3\">\n <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
                          "manifest:media-type=\"" + mimeType + "\"/>\n";
    for (const Entry &e : entries)
        if (!e.mediaType.isEmpty())
            manifest += " <manifest:file-entry manifest:full-path=\"" + Escaped(e.name) + "\" manifest:media-type=\"" +
                        Escaped(e.mediaType) + "\"/>\n";
    manifest += "</manifest:manifest>\n";

    // The package is written to fileName.part; APPEND_STATUS_CREATE starts a new zip there.
    zipFile zip = zipOpen64(part.constData(), APPEND_STATUS_CREATE);
    if (!zip) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(fileName));
    // closed is set just before zipClose, so the guard never closes twice. The guard still deletes
    // the part if that close or the rename fails.
    bool closed = false;
    auto cleanup = qScopeGuard([&] {
        if (!closed) zipClose(zip, nullptr);
        QFile::remove(partName);
    });
    // ODF requires mimetype as the first entry and uncompressed, so readers can identify the
    // package from its opening bytes.
    addEntry(zip, QStringLiteral("mimetype"), mimeType, true, fileName);
    for (const Entry &e : entries) addEntry(zip, e.name, e.data, false, fileName, e.dataFile);
    addEntry(zip, QStringLiteral("META-INF/manifest.xml"), manifest, false, fileName);
    closed = true;
    check(zipClose(zip, nullptr), fileName);
    // The rename uses the encoded file names. The guard is dismissed only after it succeeds, so
    // the part is removed on any earlier failure.
    if (std::rename(part.constData(), QFile::encodeName(fileName).constData()) != 0)
        throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(fileName));
    cleanup.dismiss();
}

} // namespace OdfPackage
