#pragma once
#include "PreparedReport.h"

// The prepared pages as an OpenDocument text: one frame per box, placed on
// its page at the box's position and size, with its frame sides, font and
// alignment; pictures go in as images.
class ReportOdtExport : public ReportExportFilter {
public:
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".odt"); }
    void Export(const PreparedReport &report) override;

    // The document's parts, for the export and its tests.
    static QByteArray ContentXml(const PreparedReport &report, QVector<QPair<QString, QByteArray>> *pictures = nullptr);
    // The same handed to write a page at a time.
    static void WriteContent(const PreparedReport &report, QVector<QPair<QString, QByteArray>> *pictures,
                             const std::function<void(const QByteArray &)> &write);
    static QByteArray StylesXml(const PreparedReport &report);
};
