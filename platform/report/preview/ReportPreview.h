#pragma once
#include "PreparedReport.h"

#include <QDialog>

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

    void SaveTo(const QString &fileName);
    void LoadFrom(const QString &fileName);
    // The print dialog, then the printer.
    void PrintWithDialog();

    QToolBar *ToolBar() const { return m_toolBar; }
    QLineEdit *FindEdit() const { return m_findEdit; }
    QComboBox *ZoomBox() const { return m_zoomBox; }
    QScrollArea *ScrollArea() const { return m_scroll; }

    // Shows the pages modally.
    static void Show(const PreparedReport &report, QWidget *parent = nullptr);

private:
    void UpdateZoomBox();
    void ShowError(const QString &text);

    PreparedReport m_report;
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
