#pragma once
#include "ReportDocument.h"

#include <QPicture>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVector>
#include <memory>

class ReportSpillFile;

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

// The pages of a long report do not all stay in memory: past the first
// MemoryPages() the engine's pages go to a temporary file and are read back
// one at a time. Copies share those pages.
class PreparedReport {
public:
    // The pages held in memory: all of a short report, the first ones of a
    // long one. Reports made by hand simply fill them.
    QVector<PreparedPage> pages;

    int PageCount() const;
    // A page from memory or read back from the file.
    PreparedPage Page(int index) const;
    // A page's size and orientation without its boxes.
    PreparedPage PageFrame(int index) const;
    // Adds a finished page; it goes to the file once memory holds enough.
    void AppendPage(const PreparedPage &page);

    bool IsEmpty() const { return PageCount() == 0; }
    void Clear();

    // How many pages a report keeps in memory before the next ones go to the file.
    static int &MemoryPages();

    // The prepared pages in the tree's text form (root "prepared"): the saved
    // report of the preview and the XML export.
    QByteArray SaveToBytes() const;
    void SaveToFile(const QString &fileName) const;
    static PreparedReport LoadFromFile(const QString &fileName);
    static PreparedReport LoadFromBytes(const QByteArray &bytes, const QString &fileName = QString());

private:
    struct Spill;
    std::shared_ptr<Spill> m_spill;
};

// Where pages go as the engine finishes them, one at a time and in order.
class PreparedPageSink {
public:
    virtual ~PreparedPageSink() = default;
    virtual void BeginPages() {}
    virtual void AddPage(const PreparedPage &page) = 0;
    virtual void EndPages() {}
    // The preparation failed after BeginPages: nothing of it is kept.
    virtual void AbortPages() {}
};

// An export of prepared reports: the engine calls it page by page and box by box.
// As a sink it takes the pages while the engine makes them; an export that
// needs the whole report first gets it collected (long ones in the file).
class ReportExportFilter : public PreparedPageSink {
public:
    ~ReportExportFilter() override;
    // "Файл PDF (*.pdf)" and the like.
    virtual QString Description() const = 0;
    // The default ending with its point (".pdf").
    virtual QString DefaultExt() const = 0;

    QString FileName;
    // Off: the filter asks nothing (the program's own exports never ask).
    bool ShowDialog = false;

    // Runs the export of the whole report into FileName.
    virtual void Export(const PreparedReport &report);

    void BeginPages() override;
    void AddPage(const PreparedPage &page) override;
    void EndPages() override;
    void AbortPages() override;
    // The pages the last export through the sink had.
    int PagesExported() const { return m_pagesExported; }

protected:
    virtual void OnBeginDoc(const PreparedReport &) {}
    virtual void OnBeginPage(const PreparedPage &, int) {}
    virtual void OnData(double, double, const PreparedBox &) {}
    virtual void OnEndPage() {}
    virtual void OnEndDoc() {}
    int m_pagesExported = 0;

private:
    std::unique_ptr<PreparedReport> m_collected;
};

// Vector PDF of all pages, written while they come.
class ReportPdfExport : public ReportExportFilter {
public:
    ReportPdfExport();
    ~ReportPdfExport() override;
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".pdf"); }
    void Export(const PreparedReport &report) override;
    void BeginPages() override;
    void AddPage(const PreparedPage &page) override;
    void EndPages() override;
    void AbortPages() override;

private:
    struct Writer;
    std::unique_ptr<Writer> m_writer;
};

// The prepared pages as XML (the form the preview saves).
class ReportXmlExport : public ReportExportFilter {
public:
    ReportXmlExport();
    ~ReportXmlExport() override;
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".xml"); }
    void Export(const PreparedReport &report) override;
    void BeginPages() override;
    void AddPage(const PreparedPage &page) override;
    void EndPages() override;
    void AbortPages() override;

private:
    struct Writer;
    std::unique_ptr<Writer> m_writer;
};

// One picture per page: the first page under FileName, the next ones with
// "_2", "_3"... before the ending; each written as it comes.
class ReportImageExport : public ReportExportFilter {
public:
    explicit ReportImageExport(const QByteArray &format) : m_format(format) {}   // "BMP", "JPG", "PNG"
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".") + QString::fromLatin1(m_format).toLower(); }
    void Export(const PreparedReport &report) override;
    void BeginPages() override { m_pagesExported = 0; }
    void AddPage(const PreparedPage &page) override;
    void EndPages() override {}
    void AbortPages() override {}
    // Dots per inch of the pictures.
    int Resolution = 96;
    static QString PageFileName(const QString &fileName, int pageIndex);

private:
    QByteArray m_format;
};
