#pragma once
#include "PreparedReport.h"
#include "ReportDocument.h"
#include "ReportExpression.h"

#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>

class FbDatabase;
class FbTransaction;

// The report engine: loads a report file, runs its queries, lays its bands
// out on pages and hands the prepared pages to the preview, the printer and
// the exports. A band is as tall as the report says, or taller where its
// stretched memos need it; a band that does not fit on the page opens the
// next one.
class ReportEngine : public ReportNameResolver {
public:
    ReportEngine();
    ~ReportEngine() override;
    ReportEngine(const ReportEngine &) = delete;
    ReportEngine &operator=(const ReportEngine &) = delete;

    // Queries run on this connection in this transaction (started when needed).
    void SetDatabase(FbDatabase *database, FbTransaction *transaction);

    void LoadFromFile(const QString &fileName);
    void SetDocument(const ReportDocument &document, const QString &fileName = QString());
    // Forgets the report and its prepared pages.
    void Clear();
    const ReportDocument &Document() const { return m_document; }
    const QString &FileName() const { return m_fileName; }

    // Prepares the pages into Prepared; an error ends the preparation and passes on.
    void PrepareReport();
    // Prepares the pages into the sink, each as soon as it is finished
    // (Prepared stays empty).
    void PrepareReport(PreparedPageSink &sink);
    PreparedReport Prepared;
    // How many rows of a query stay in memory before the next ones go to a
    // temporary file.
    static int &MemoryRows();

    ReportEvaluator &Evaluator() { return m_evaluator; }
    void AddLibrary(ReportFunctionLibrary *library) { m_evaluator.AddLibrary(library); }
    // The engine's own variables (kept while a report is prepared).
    void SetVariable(const QString &name, const Variant &value) { m_evaluator.SetVariable(name, value); }
    Variant Calc(const QString &expression) { return m_evaluator.Evaluate(expression); }

    // Events: at the start and the end of a preparation, the value of a name
    // nobody else answers, and each view before it goes on the page.
    std::function<void()> OnBeginDoc;
    std::function<void()> OnEndDoc;
    std::function<void(const QString &name, Variant &value)> OnGetValue;
    std::function<void(const ReportView &view, PreparedBox &box)> OnBeforePrint;
    // Each page that PrepareReport() has just added to Prepared.
    std::function<void()> OnPagePrepared;

    // The data set without data whose record count reports set.
    void SetVirtualCount(int count) { m_virtualCount = count < 0 ? 0 : count; }
    int VirtualCount() const { return m_virtualCount; }

    // Exports the prepared pages, or prepares them into the export when there are none.
    void ExportTo(ReportExportFilter &filter);

    // The current page (1-based) and line while preparing.
    int PageNo() const { return m_pageNo; }
    int LineNo() const { return m_lineNo; }

    bool ResolveField(const QString &name, Variant &value) override;
    bool ResolveOther(const QString &name, Variant &value) override;
    bool Aggregate(const QString &upperName, const ReportExprNode *argument, Variant &value) override;

private:
    struct QueryData;
    void Prepare(PreparedPageSink &sink);
    void HandPage();
    void OpenQueries();
    QueryData *QueryByName(const QString &name) const;
    void NewPage();
    void EndPage();
    void PrintBand(const ReportBand &band);
    int RowCount() const;

    ReportDocument m_document;
    QString m_fileName;
    FbDatabase *m_database = nullptr;
    FbTransaction *m_transaction = nullptr;
    ReportEvaluator m_evaluator;
    std::vector<std::unique_ptr<QueryData>> m_queries;
    int m_virtualCount = 0;

    // Layout state of one preparation.
    PreparedPageSink *m_sink = nullptr;
    PreparedPage m_page;               // the page being laid out
    bool m_pageOpen = false;
    double m_y = 0;
    double m_limit = 0;
    int m_pageNo = 0;
    int m_lineNo = 0;
    QueryData *m_master = nullptr;     // the master band's query (nullptr: VirtualSource or none)
    bool m_inMaster = false;
    int m_rowCount = 0;                // rows of the master band's source
    int m_currentRow = -1;
    int m_pageFirstRow = 0;
    const ReportBand *m_currentBand = nullptr;
};
