/*
 * Fills an OpenDocument text template from an SQL query. SetTemplate must run first, since it
 * fixes the query path that RewriteContent reads. Build copies each zip entry of the template into
 * a temporary archive, with "mimetype" first. content.xml passes through RewriteContent, which
 * repeats the marked block once per query row, and FillBlock replaces every data-field span with
 * its value. A read budget limits entry sizes, a scope guard deletes the temporary file on any
 * exception, and a rename puts the finished file in place.
 */
#include "UqdOdtPrint.h"

#include "TemplateQuery.h"
#include "Cp1251.h"
#include "UclsZipStream.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringList>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <optional>

namespace {
// Markers are found as these exact bytes. A span or paragraph written with other attributes or
// quoting is not recognised.
const QByteArray ControlStart = QByteArrayLiteral("<text:p text:style-name=\"data-control\">");
const QByteArray FieldStart = QByteArrayLiteral("<text:span text:style-name=\"data-field\">");
const QByteArray ParaEnd = QByteArrayLiteral("</text:p>");
const QByteArray SpanEnd = QByteArrayLiteral("</text:span>");

Exception missing() { return Exception(QStringLiteral("required string not found")); }

// Every entity of XML text content, named and numeric.
QString decodeEntities(const QString &text) {
    if (!text.contains(u'&')) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // An '&' with no ';' within ten characters is kept literally. Example: "&#x41;" gives the
        // name "#x41", code 0x41 and the letter A. An unknown name such as "&nbsp;" stays as
        // written.
        const qsizetype semi = c == u'&' ? text.indexOf(u';', i + 1) : -1;
        if (semi < 0 || semi - i > 10) {
            out += c;
            continue;
        }
        const QString name = text.mid(i + 1, semi - i - 1);
        QString decoded;
        if (name.compare(u"amp", Qt::CaseInsensitive) == 0) decoded = QStringLiteral("&");
        else if (name.compare(u"lt", Qt::CaseInsensitive) == 0) decoded = QStringLiteral("<");
        else if (name.compare(u"gt", Qt::CaseInsensitive) == 0) decoded = QStringLiteral(">");
        else if (name.compare(u"quot", Qt::CaseInsensitive) == 0) decoded = QStringLiteral("\"");
        else if (name.compare(u"apos", Qt::CaseInsensitive) == 0) decoded = QStringLiteral("'");
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                                         : name.mid(1).toUInt(&ok, 10);
            // A code of 0 or one beyond the Unicode range leaves decoded empty, so the text is
            // copied unchanged.
            if (ok && code > 0 && code <= 0x10FFFF) decoded = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        }
        if (decoded.isEmpty()) {
            out += c;
            continue;
        }
        out += decoded;
        i = semi;
    }
    return out;
}

// Only &, < and > are escaped. That is enough for element text, though not for attribute values.
QString escapeText(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') out += QLatin1String("&amp;");
        else if (c == u'<') out += QLatin1String("&lt;");
        else if (c == u'>') out += QLatin1String("&gt;");
        else out += c;
    }
    return out;
}

// The text of the marker paragraph that starts at from: between the start tag
// and the next "</text:p>"; after receives the position past that tag.
QByteArray markerText(const QByteArray &content, qsizetype from, qsizetype &after) {
    // A marker paragraph without a closing "</text:p>" raises "required string not found".
    const qsizetype textStart = from + ControlStart.size();
    const qsizetype end = content.indexOf(ParaEnd, textStart);
    if (end < 0) throw missing();
    after = end + ParaEnd.size();
    return content.mid(textStart, end - textStart);
}

// An entry of the template, within the limits an archive from outside gets.
Exception refused(const QString &templatePath, const EZipEntryTooLarge &e) {
    return Exception(QStringLiteral("Шаблон «%1» не принят: %2.").arg(QFileInfo(templatePath).fileName(), e.message()));
}

// A size-limit error is reported under the template's file name, so the message says which
// template was refused.
QByteArray readEntry(TZipReadBudget &budget, const QString &name, const QString &templatePath) {
    try {
        return budget.Read(name);
    } catch (const EZipEntryTooLarge &e) {
        throw refused(templatePath, e);
    }
}

void writeEntry(TZipFile &out, const QString &name, const QByteArray &data) {
    // OpenDocument wants "mimetype" stored, so readers can sniff the type.
    TZipStream dst(out, name, QDateTime::currentDateTime(), name == u"mimetype");
    dst.WriteAll(data);
    dst.Close();
}
} // namespace

// The whole file is decoded once as UTF-8. Any invalid sequence makes the entire file fall back to
// Windows-1251, never a mix of the two.
QString QueryFileText(const QByteArray &bytes) {
    // Query files written here are UTF-8; older ones Windows-1251.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    return utf8.hasError() ? Cp1251::decode(bytes) : text;
}

// Example: "/r/act.odt" gives "/r/act.sql". m_template is already set when the missing-file
// exception is raised.
void TqdOdtPrint::SetTemplate(const QString &path) {
    m_template = path;
    const QFileInfo info(path);
    m_queryFile = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".sql");
    if (!QFileInfo(m_queryFile).isFile()) throw Exception(QStringLiteral("SQL query file not found"));
}

// Spans are replaced left to right, and the bytes between them are copied verbatim. A span's inner
// text is entity-decoded before evaluation, and the result is escaped and encoded as UTF-8. A span
// without a closing tag stops the scan, and the rest is copied unchanged.
QByteArray TqdOdtPrint::FillBlock(const QByteArray &block, TqdTemplateScope &scope) {
    QByteArray out;
    out.reserve(block.size() + block.size() / 4);
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = block.indexOf(FieldStart, pos);
        if (start < 0) break;
        const qsizetype inner = start + FieldStart.size();
        const qsizetype end = block.indexOf(SpanEnd, inner);
        if (end < 0) break;
        out.append(block.constData() + pos, start - pos);
        const QString expression = decodeEntities(QString::fromUtf8(block.constData() + inner, end - inner));
        out += escapeText(scope.EvaluateText(expression)).toUtf8();
        pos = end + SpanEnd.size();
    }
    out.append(block.constData() + pos, block.size() - pos);
    return out;
}

// Content without a marker is returned untouched and the query is never run. Only the first marker
// pair is used: the first must read "begin" and the next "end", optionally after a soft page
// break. Both marker paragraphs are dropped, and with zero rows the block disappears entirely.
QByteArray TqdOdtPrint::RewriteContent(const QByteArray &content) {
    const qsizetype begin = content.indexOf(ControlStart);
    if (begin < 0) return content;
    qsizetype blockStart = 0;
    if (markerText(content, begin, blockStart) != "begin") throw Exception(QStringLiteral("begin tag not found"));
    const qsizetype endPara = content.indexOf(ControlStart, blockStart);
    if (endPara < 0) throw missing();
    qsizetype after = 0;
    const QByteArray endText = markerText(content, endPara, after);
    if (endText != "end" && endText != "<text:soft-page-break/>end") throw Exception(QStringLiteral("end tag not found"));
    const QByteArray block = content.mid(blockStart, endPara - blockStart);

    QFile sqlFile(m_queryFile);
    if (!sqlFile.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(m_queryFile);
    TqdTemplateQuery query(QueryFileText(sqlFile.readAll()), {QStringLiteral("data0"), QStringLiteral("master0")});
    query.Open();
    QByteArray out = content.left(begin);
    {
        // The scope ends before the tail is appended, so it does not outlive the row loop.
        TqdTemplateScope scope(query);
        while (!query.Eof()) {
            out += FillBlock(block, scope);
            query.Next();
        }
    }
    out.append(content.constData() + after, content.size() - after);
    return out;
}

void TqdOdtPrint::Build() {
    if (OutputPath.isEmpty()) throw Exception(QStringLiteral("No output file for the report"));
    const QFileInfo target(OutputPath);
    // The hidden temporary file sits in the target's folder, so the final rename stays in one
    // directory. The eight random hex digits keep concurrent runs apart.
    const QString temporary = target.path() + QStringLiteral("/.") + target.fileName() + u'.' +
                              QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".part");
    auto cleanUp = qScopeGuard([&] { QFile::remove(temporary); });
    {
        TZipFile in(m_template, TZipFile::zfRead);
        // The entries are copied one by one; their sum still bounds the output.
        std::optional<TZipReadBudget> budget;
        try {
            // The budget's constructor can itself reject the archive, so its error is also
            // reported against the template.
            budget.emplace(in);
        } catch (const EZipEntryTooLarge &e) {
            throw refused(m_template, e);
        }
        TZipFile out(temporary, TZipFile::zfWrite);
        QStringList names;
        QString name;
        // All names are gathered first so that "mimetype" can be moved ahead. m > 0 skips the move
        // when it already leads.
        for (bool more = in.FirstEntry(name); more; more = in.NextEntry(name)) names << name;
        // "mimetype" leads, whatever the template's order.
        if (const qsizetype m = names.indexOf(QStringLiteral("mimetype")); m > 0) names.move(m, 0);
        for (const QString &name : std::as_const(names)) {
            // content.xml is matched case-insensitively. Every other entry is copied byte for
            // byte.
            if (name.compare(u"content.xml", Qt::CaseInsensitive) == 0) {
                writeEntry(out, name, RewriteContent(readEntry(*budget, name, m_template)));
            } else {
                writeEntry(out, name, readEntry(*budget, name, m_template));
            }
        }
        // Both archives are closed before the rename, so the output is complete when it takes the
        // target name.
        out.Close();
        in.Close();
    }
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(OutputPath).constData()) != 0)
        throw EFileError(QStringLiteral("Не удалось создать файл \"%1\"").arg(OutputPath));
    cleanUp.dismiss();
}
