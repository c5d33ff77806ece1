#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QString>

class TqdTemplateScope;

// A query file's text: UTF-8, or Windows-1251 when it is not valid UTF-8.
QString QueryFileText(const QByteArray &bytes);

// An OpenDocument text template filled from its query: the block between the
// "begin" and "end" marker paragraphs (style "data-control") is written once
// per row, each "data-field" span replaced by its expression's value.
class TqdOdtPrint {
public:
    // The query is the same path with ".sql"; raises "SQL query file not found".
    void SetTemplate(const QString &path);
    const QString &TemplatePath() const { return m_template; }
    const QString &QueryPath() const { return m_queryFile; }
    QString OutputPath;

    // Writes the output under a temporary name and renames it when complete,
    // so a failure leaves no file behind.
    void Build();

    // The content text rewritten; evaluate gives a span's value.
    QByteArray RewriteContent(const QByteArray &content);

private:
    QByteArray FillBlock(const QByteArray &block, TqdTemplateScope &scope);

    QString m_template;
    QString m_queryFile;
};
