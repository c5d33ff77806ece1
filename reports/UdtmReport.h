#pragma once
#include "PreparedReport.h"
#include "ReportEngine.h"
#include "ReportExpression.h"
#include "ReportLineChart.h"
#include "UqdExcFilter.h"

#include <QObject>
#include <QPrinter>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TqdNode;
class TdtmReport;
class QWidget;

// Report functions of the first engine: words, declension, charts, XML trees.
class TFloatToWordsLib : public ReportFunctionLibrary {
public:
    explicit TFloatToWordsLib(TdtmReport *owner) : m_owner(owner) {}
    static const QStringList &Names();
    bool HasFunction(const QString &upperName) const override;
    Variant Call(const QString &upperName, const ReportArgs &args) override;

private:
    TdtmReport *m_owner;
};

// The program's own functions of the first engine; names kept in upper case.
class TqdfrUDFLib : public ReportFunctionLibrary {
public:
    static const QStringList &Names();
    bool HasFunction(const QString &upperName) const override;
    Variant Call(const QString &upperName, const ReportArgs &args) override;
};

// The two script functions of the second engine.
class TqdFunctions : public ReportFunctionLibrary {
public:
    explicit TqdFunctions(TdtmReport *owner) : m_owner(owner) {}
    static const QStringList &Declarations();
    bool HasFunction(const QString &upperName) const override;
    Variant Call(const QString &upperName, const ReportArgs &args) override;

private:
    TdtmReport *m_owner;
};

// Answers a report variable: true when it did.
using TqdValueHandler = bool (*)(void *data, const QString &name, Variant &value);
// The print dialog's answer to "PARAMS.<name>".
using TqdParamHook = void (*)(void *data, const QString &name, Variant &value);

VR_DECLARE_EXCEPTION(EInvalidCast, Exception);

// The data module every report goes through: the two engines over the main
// connection, the exports, the printer set-up, the variables, and the charts
// and XML trees that report functions make.
class TdtmReport : public QObject {
    Q_OBJECT
public:
    explicit TdtmReport(QObject *parent = nullptr);
    ~TdtmReport() override;

    void DataModuleCreate();
    void DataModuleDestroy();

    ReportEngine frpCommon;          // ".frf"
    ReportEngine frxCommon;          // ".fr3"

    // The second engine's exports in menu order (the print dialog's export menu).
    std::vector<ReportExportFilter *> frxExports() const;
    // The first engine's exports: the spreadsheet, BMP, JPG and PNG.
    std::vector<ReportExportFilter *> frpExports() const;
    TqdExcFilter *ExcFilter() const { return m_excFilter.get(); }
    // Every registered export, the second engine's first: what the print
    // dialog's export menu and every preview's save offer.
    std::vector<ReportExportFilter *> AllExports() const;

    // The printer set-up dialog and the printer it sets up.
    QPrinter &Printer() { return m_printer; }
    bool psdCommonExecute(QWidget *parent = nullptr);

    void frpCommonGetValue(const QString &name, Variant &value);
    void frxCommonGetValue(const QString &name, Variant &value);
    void frpCommonBeginDoc();
    void frpCommonEndDoc();
    void frpCommonBeforePrint(const ReportView &view, PreparedBox &box);

    void AddValueHandler(TqdValueHandler handler, void *data);
    void RemoveValueHandler(TqdValueHandler handler, void *data);
    void SetParamHook(TqdParamHook hook, void *data);
    void ClearParamHook() { SetParamHook(nullptr, nullptr); }

    // The registry: handles from a counter, 0 never one.
    int RegisterObject(std::unique_ptr<ReportLineChart> chart);
    int RegisterObject(std::unique_ptr<TqdNode> tree);
    void ClearObjects();
    int ObjectCount() const { return static_cast<int>(m_objects.size()); }
    int SchemeHandle() const { return m_schemeHandle; }
    // The tree or the scheme of a handle; raises "Object not found", or the
    // invalid-cast error for a chart.
    TqdNode *NodeByHandle(int handle);
    ReportLineChart *ChartByHandle(int handle);
    // A text handle of a picture view: the chart, or nullptr.
    ReportLineChart *ChartByText(const QString &text);

    // fObject of the working data set's current row ("Contact", "Office",
    // "People", "Project", "Stage"); empty until the working data module answers.
    std::function<QString(const QString &entity)> CurrentObject;
    // The condition texts of the filter chosen in the main window, by zone
    // ("Contact", "Office", "People", "Event") and part ("mcjoin" or where);
    // empty while none is chosen. DataModuleCreate points it at the main
    // data module's conditions in force.
    std::function<QString(const QString &zone, const QString &part)> ChosenFilterCondition;
    QString FilterCondition(const QString &zone, const QString &part) const;

    // The first engine: loads, prepares and shows the preview / prints.
    void ShowFrfPreview(const QString &fileName, QWidget *parent = nullptr);
    void PrintFrf(const QString &fileName, int copies);

private:
    struct Registered {
        std::unique_ptr<ReportLineChart> chart;
        std::unique_ptr<TqdNode> tree;
    };
    void SetupEngine(ReportEngine &engine);

    TFloatToWordsLib m_words{this};
    TqdfrUDFLib m_udf;
    TqdFunctions m_functions{this};
    std::vector<std::unique_ptr<ReportExportFilter>> m_frxExports;
    std::unique_ptr<TqdExcFilter> m_excFilter;
    std::vector<std::unique_ptr<ReportExportFilter>> m_imageExports;
    QPrinter m_printer;
    std::vector<std::pair<TqdValueHandler, void *>> m_valueHandlers;
    TqdParamHook m_paramHook = nullptr;
    void *m_paramData = nullptr;
    std::map<int, Registered> m_objects;
    int m_nextHandle = 2;
    int m_schemeHandle = 1;
};

extern TdtmReport *dtmReport;
