#pragma once
#include "PreparedReport.h"

class ReportEngine;

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QLineEdit;
class QScrollArea;
class QToolBar;
class ReportPreviewCanvas;

// The preview of prepared pages: zoom, find, print, save and load.
class ReportPreview : public QDialog {
    Q_OBJECT
public:
    explicit ReportPreview(const PreparedReport &report, QWidget *parent = nullptr);
    ~ReportPreview() override;

    const PreparedReport &Report() const { return m_report; }
    void SetReport(const PreparedReport &report);

    // 1.0 is the page's own size.
    void SetZoom(double zoom);
    double Zoom() const { return m_zoom; }
    // Finds the next box holding the text (without regard to case), from the
    // one found last; true when found, and the page scrolls to it.
    bool Find(const QString &text);
    int FoundPage() const { return m_foundPage; }
    int FoundBox() const { return m_foundBox; }
    // The pixel rectangle of a page at the current zoom, within the canvas.
    QRect PageRect(int pageIndex) const;

    // Saves the prepared report (".frp"), or exports it when filter is given.
    void SaveTo(const QString &fileName, ReportExportFilter *filter = nullptr);
    void LoadFrom(const QString &fileName);
    // "Сохранить": the prepared report or any registered export, by the
    // file type chosen in the save dialog.
    void SaveWithDialog();
    // The save dialog's file types, "Готовый отчёт (*.frp)" first.
    QStringList SaveFilters() const;

    // The exports every preview offers on saving (the program registers
    // them at start and clears them at the end).
    static std::function<std::vector<ReportExportFilter *>()> &RegisteredExports();
    // The save dialog (replaceable by tests): the chosen file name, empty
    // when cancelled; selected holds the chosen file type.
    using SaveDialog = std::function<QString(QWidget *parent, const QString &caption, const QStringList &filters, QString *selected)>;
    static SaveDialog &SaveFileDialog();
    // The print dialog, then the printer.
    void PrintWithDialog();

    QToolBar *ToolBar() const { return m_toolBar; }
    QLineEdit *FindEdit() const { return m_findEdit; }
    QComboBox *ZoomBox() const { return m_zoomBox; }
    QScrollArea *ScrollArea() const { return m_scroll; }

    // Shows the pages modally.
    static void Show(const PreparedReport &report, QWidget *parent = nullptr);
    // Prepares the engine's report and shows it modally: when preparing takes
    // a while the window comes up with the first pages and the others join
    // as they are made; closing it then ends the preparation.
    static void ShowPreparing(ReportEngine &engine, QWidget *parent = nullptr);
    // How long preparing goes on before the window shows what is there.
    static int &FirstPagesDelay();
    // Printing, saving and opening wait for the whole report.
    bool Preparing() const { return m_preparing; }

private:
    void SetPreparing(bool preparing);
    // More pages of the same report: the places are laid out again, the find kept.
    void PagesAdded(const PreparedReport &report);
    void UpdateZoomBox();
    void ShowError(const QString &text);

    PreparedReport m_report;
    bool m_preparing = false;
    QList<QAction *> m_wholeReportActions;
    double m_zoom = 1.0;
    int m_foundPage = -1;
    int m_foundBox = -1;
    QToolBar *m_toolBar = nullptr;
    QComboBox *m_zoomBox = nullptr;
    QLineEdit *m_findEdit = nullptr;
    QScrollArea *m_scroll = nullptr;
    ReportPreviewCanvas *m_canvas = nullptr;
    friend class ReportPreviewCanvas;
};
