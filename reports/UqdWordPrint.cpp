/*
 * Builds a Word document from a template that keeps its SQL in the built-in "Comments" property.
 * Execute runs Build inside a progress form. Build copies the range under the MASTER0 bookmark
 * once per query row, each copy placed after the previous one. In each copy, QUOTE fields with a
 * "[expression]" argument get the evaluated value. The original block is then cleared, fields are
 * updated and the result is saved as .docx, then optionally opened.
 */
#include "UqdWordPrint.h"

#include "AppServices.h"
#include "FbDataSet.h"
#include "TemplateQuery.h"
#include "UfrmWordProgress.h"
#include "WordDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

bool TqdWordPrint::Execute(QWidget *owner) {
    return TfrmWordProgress::Execute([this](TfrmWordProgress &progress, void *) { Build(&progress); }, nullptr, owner);
}

void TqdWordPrint::Build(TfrmWordProgress *progress) {
    auto say = [&](const QString &text) {
        if (progress) progress->SetText(text);
    };
    say(QStringLiteral("Подготовка..."));
    say(QStringLiteral("Открытие шаблона..."));
    std::unique_ptr<WordDocument> doc = WordDocument::Add(TemplatePath);
    const QString sql = doc->BuiltInDocumentProperty(QStringLiteral("Comments"));
    say(QStringLiteral("Открытие запроса..."));
    if (sql.trimmed().isEmpty())
        throw Exception(QStringLiteral("В свойстве «Комментарии» шаблона «%1» нет запроса SQL").arg(QFileInfo(TemplatePath).fileName()));
    TqdTemplateQuery query(sql, {QStringLiteral("master0")});
    query.Open();
    TqdTemplateScope scope(query);
    const QChar separator = QLocale().decimalPoint().front();
    if (doc->BookmarkExists(QStringLiteral("MASTER0"))) {
        const WordRange block = doc->BookmarkRange(QStringLiteral("MASTER0"));
        // The insertion point starts collapsed at the block's end, and after each paste it moves
        // past the new copy, so rows appear in query order.
        WordRange range = WordDocument::CollapseEnd(block);
        bool cancelled = false;
        while (!query.Eof() && !cancelled) {
            try {
                doc->SetFormattedText(range, block);
                for (WordField &field : doc->Fields(range)) {
                    QString code = WordDocument::FieldCode(field);
                    // When the locale's decimal point is not a comma, every "0,00" in a field code
                    // is rewritten to use it.
                    if (separator != u',' && code.contains(QLatin1String("0,00"))) {
                        code.replace(QLatin1String("0,00"), QStringLiteral("0") + separator + QStringLiteral("00"));
                        WordDocument::SetFieldCode(field, code);
                    }
                    const QStringView trimmed = QStringView(code).trimmed();
                    if (!trimmed.startsWith(QLatin1String("QUOTE"), Qt::CaseInsensitive)) continue;
                    const QStringView rest = trimmed.mid(5).trimmed();
                    // Example: ' QUOTE "[Name]" ' leaves '"[Name]"', and "Name" is evaluated. The
                    // minimum of 5 characters requires a non-empty expression.
                    if (rest.size() < 5 || !rest.startsWith(QLatin1String("\"[")) || !rest.endsWith(QLatin1String("]\""))) continue;
                    const QString value = scope.EvaluateText(rest.mid(2, rest.size() - 4).toString());
                    // The quotes a QUOTE argument cannot hold bare get a backslash.
                    QString quoted;
                    quoted.reserve(value.size() + 12);
                    quoted += QLatin1String(" QUOTE \"");
                    for (const QChar c : value) {
                        if (c == u'"' || c == u'«' || c == u'»') quoted += u'\\';
                        quoted += c;
                    }
                    quoted += QLatin1String("\" ");
                    WordDocument::SetFieldCode(field, quoted);
                }
                range = WordDocument::CollapseEnd(range);
                query.Next();
            } catch (const std::exception &) {
                FbDataSet &q = query.Query();
                const QString first = q.fieldCount() > 0 ? q.field(0)->asString() : QString();
                AppServices::MessageBox(first, QStringLiteral("Формирование отчета"), AppServices::Icon::Error);
                throw;
            }
            // If Step reports a cancel, the loop stops. Rows already inserted are kept, and the
            // document is still cleared, updated and saved.
            if (progress) cancelled = progress->Step();
        }
        doc->ClearRange(block);
    }
    doc->UpdateFields();
    const QString name = QFileInfo(TemplatePath).completeBaseName() + QStringLiteral(".docx");
    const QString folder = OutputFolder.isEmpty() ? QDir::tempPath() : OutputFolder;
    // An OutputFile callback chooses the full path from the file name. Otherwise the name goes
    // into OutputFolder, or the temporary folder when that is empty.
    OutputPath = OutputFile ? OutputFile(name) : QDir(folder).filePath(name);
    doc->SaveAs(OutputPath);
    if (Open) Open(OutputPath);
}
