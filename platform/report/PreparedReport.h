#pragma once
#include "ReportDocument.h"

#include <QPicture>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>

// A prepared report: pages of positioned boxes, in 1/96 inch from the page's
// top left corner.
struct PreparedBox {
    ReportView::Kind kind = ReportView::Kind::Memo;
    QRectF rect;
    QString text;
    ReportFontSpec font;
    int frame = 0;
    int align = 0;
    QPicture picture;        // picture boxes (may be empty)
    bool hasPicture = false;
};

struct PreparedPage {
    QSizeF size{794, 1123};
    int orientation = 0;
    QVector<PreparedBox> boxes;
};

class PreparedReport {
public:
    QVector<PreparedPage> pages;

    bool IsEmpty() const { return pages.isEmpty(); }
    void Clear() { pages.clear(); }

    // The prepared pages in the tree's text form (root "prepared"): the saved
    // report of the preview and the XML export.
    QByteArray SaveToBytes() const;
    void SaveToFile(const QString &fileName) const;
    static PreparedReport LoadFromFile(const QString &fileName);
    static PreparedReport LoadFromBytes(const QByteArray &bytes, const QString &fileName = QString());
};

// An export of prepared reports: the engine calls it page by page and box by box.
class ReportExportFilter {
public:
    virtual ~ReportExportFilter() = default;
    // "Файл PDF (*.pdf)" and the like.
    virtual QString Description() const = 0;
    // The default ending with its point (".pdf").
    virtual QString DefaultExt() const = 0;

    QString FileName;
    // Off: the filter asks nothing (the program's own exports never ask).
    bool ShowDialog = false;

    // Runs the export of the whole report into FileName.
    virtual void Export(const PreparedReport &report);

protected:
    virtual void OnBeginDoc(const PreparedReport &) {}
    virtual void OnBeginPage(const PreparedPage &, int) {}
    virtual void OnData(double, double, const PreparedBox &) {}
    virtual void OnEndPage() {}
    virtual void OnEndDoc() {}
};

// Vector PDF of all pages.
class ReportPdfExport : public ReportExportFilter {
public:
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".pdf"); }
    void Export(const PreparedReport &report) override;
};

// The prepared pages as XML (the form the preview saves).
class ReportXmlExport : public ReportExportFilter {
public:
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".xml"); }
    void Export(const PreparedReport &report) override;
};

// One picture per page: the first page under FileName, the next ones with
// "_2", "_3"... before the ending.
class ReportImageExport : public ReportExportFilter {
public:
    explicit ReportImageExport(const QByteArray &format) : m_format(format) {}   // "BMP", "JPG", "PNG"
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".") + QString::fromLatin1(m_format).toLower(); }
    void Export(const PreparedReport &report) override;
    // Dots per inch of the pictures.
    int Resolution = 96;
    static QString PageFileName(const QString &fileName, int pageIndex);

private:
    QByteArray m_format;
};
