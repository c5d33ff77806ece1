/*
 * A dialog shows a PreparedReport on a canvas in a scroll area, with zoom, find, print, save and
 * load on its toolbar. The canvas places pages from their frames alone and reads whole pages only
 * to paint those in view, taking the zoom, report and found box straight from the dialog as its
 * friend. Saving goes through a replaceable file dialog and the registered exports. ShowPreparing
 * runs the engine with a page callback that brings the window up after a delay, adds pages as they
 * come and ends the preparation when the window is closed.
 */
#include "ReportPreview.h"

#include "ReportEngine.h"
#include "ReportPrinting.h"
#include "ReportRenderer.h"
#include "UqdIcons.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
// Pixels between pages, above the first, below the last and on each side.
const int PageGap = 12;
// Kept ascending: zoom in takes the first step above the current zoom and zoom out the last one
// below it.
const double ZoomSteps[] = {0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0};
} // namespace

class ReportPreviewCanvas : public QWidget {
public:
    explicit ReportPreviewCanvas(ReportPreview *owner) : QWidget(owner), m_owner(owner) {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        setPalette(pal);
    }
    // Pixels per report unit (1/96 inch): zoom 1.0 at 96 dpi gives 1, and zoom 0.5 at 144 dpi
    // gives 0.75.
    double Scale() const { return m_owner->m_zoom * logicalDpiX() / 96.0; }
    // Needs m_tops from a Relayout at the current zoom; an index outside them gives an empty
    // rectangle. Narrower pages are centred on the widest: with m_width 800, a page 600 wide
    // starts at 12 + 100 = 112.
    QRect PageRect(int index) const {
        if (index < 0 || index >= m_tops.size()) return QRect();
        const double s = Scale();
        const PreparedPage frame = m_owner->m_report.PageFrame(index);
        const int w = qRound(frame.size.width() * s), h = qRound(frame.size.height() * s);
        return QRect(PageGap + (m_width - w) / 2, m_tops[index], w, h);
    }
    // The pages' places at the current zoom, from their sizes alone: a long
    // report is not read to lay it out.
    void Relayout() {
        const double s = Scale();
        const int count = m_owner->m_report.PageCount();
        m_tops.resize(count);
        // Tops run down from PageGap: two pages 1000 high at scale 1 get tops 12 and 1024, and h
        // ends at 2036.
        int w = 0, h = PageGap;
        for (int i = 0; i < count; ++i) {
            const PreparedPage frame = m_owner->m_report.PageFrame(i);
            w = std::max(w, qRound(frame.size.width() * s));
            m_tops[i] = h;
            h += qRound(frame.size.height() * s) + PageGap;
        }
        m_width = w;
        // An empty report still gets a canvas 2 * PageGap high; the fixed size is what the scroll
        // area scrolls over.
        setFixedSize(w + 2 * PageGap, std::max(h, 2 * PageGap));
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        const double s = Scale();
        const PreparedReport &report = m_owner->m_report;
        // The first page that reaches into the painted area, then on while they do.
        int i = static_cast<int>(std::upper_bound(m_tops.begin(), m_tops.end(), event->rect().top()) - m_tops.begin()) - 1;
        for (i = std::max(i, 0); i < m_tops.size() && m_tops[i] <= event->rect().bottom(); ++i) {
            const QRect r = PageRect(i);
            if (!r.intersects(event->rect())) continue;
            const PreparedPage page = report.Page(i);
            // The shadow is filled before the page is drawn over it, 3 pixels down and to the
            // right.
            painter.fillRect(r.translated(3, 3), QColor(0x50, 0x50, 0x50));
            painter.save();
            painter.translate(r.topLeft());
            painter.scale(s, s);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            ReportRenderer::DrawPage(painter, page);
            // The found indices come from Find and are checked against this page's boxes before
            // use.
            if (i == m_owner->m_foundPage && m_owner->m_foundBox >= 0 && m_owner->m_foundBox < page.boxes.size()) {
                QColor mark(255, 200, 0, 110);
                painter.fillRect(page.boxes[m_owner->m_foundBox].rect, mark);
            }
            painter.restore();
        }
    }

private:
    ReportPreview *m_owner;
    QVector<int> m_tops;
    int m_width = 0;
};

ReportPreview::ReportPreview(const PreparedReport &report, QWidget *parent) : QDialog(parent), m_report(report) {
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(22, 22));
    layout->addWidget(m_toolBar);

    QAction *zoomOut = m_toolBar->addAction(IconOf(TqdIcon::ZoomOut), QStringLiteral("Уменьшить"));
    zoomOut->setObjectName(QStringLiteral("actZoomOut"));
    zoomOut->setShortcut(QKeySequence::ZoomOut);
    m_zoomBox = new QComboBox(this);
    m_zoomBox->setObjectName(QStringLiteral("cbxZoom"));
    for (double z : ZoomSteps) m_zoomBox->addItem(QStringLiteral("%1%").arg(qRound(z * 100)), z);
    m_toolBar->addWidget(m_zoomBox);
    QAction *zoomIn = m_toolBar->addAction(IconOf(TqdIcon::ZoomIn), QStringLiteral("Увеличить"));
    zoomIn->setObjectName(QStringLiteral("actZoomIn"));
    zoomIn->setShortcut(QKeySequence::ZoomIn);
    m_toolBar->addSeparator();
    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName(QStringLiteral("edtFind"));
    m_findEdit->setPlaceholderText(QStringLiteral("Найти"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->setFixedWidth(180);
    m_toolBar->addWidget(m_findEdit);
    QAction *find = m_toolBar->addAction(IconOf(TqdIcon::Find), QStringLiteral("Найти"));
    find->setObjectName(QStringLiteral("actFind"));
    find->setShortcut(QKeySequence::Find);
    m_toolBar->addSeparator();
    QAction *print = m_toolBar->addAction(IconOf(TqdIcon::Print), QStringLiteral("Печать"));
    print->setObjectName(QStringLiteral("actPrint"));
    QAction *open = m_toolBar->addAction(IconOf(TqdIcon::Open), QStringLiteral("Открыть"));
    open->setObjectName(QStringLiteral("actOpen"));
    QAction *save = m_toolBar->addAction(IconOf(TqdIcon::Save), QStringLiteral("Сохранить"));
    save->setObjectName(QStringLiteral("actSave"));
    m_toolBar->addSeparator();
    QAction *close = m_toolBar->addAction(IconOf(TqdIcon::Close), QStringLiteral("Закрыть"));
    close->setObjectName(QStringLiteral("actClose"));

    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_canvas = new ReportPreviewCanvas(this);
    m_scroll->setWidget(m_canvas);
    layout->addWidget(m_scroll, 1);

    // A zoom between steps, such as 1.2, goes up to 1.5; at 4.0 or above nothing changes. The 1e-9
    // keeps a zoom equal to a step from matching itself.
    connect(zoomIn, &QAction::triggered, this, [this] {
        for (double z : ZoomSteps)
            if (z > m_zoom + 1e-9) { SetZoom(z); return; }
    });
    connect(zoomOut, &QAction::triggered, this, [this] {
        for (int i = static_cast<int>(std::size(ZoomSteps)) - 1; i >= 0; --i)
            if (ZoomSteps[i] < m_zoom - 1e-9) { SetZoom(ZoomSteps[i]); return; }
    });
    // activated fires only on a user's choice, so setCurrentIndex in UpdateZoomBox does not call
    // SetZoom again.
    connect(m_zoomBox, &QComboBox::activated, this, [this](int index) { SetZoom(m_zoomBox->itemData(index).toDouble()); });
    auto doFind = [this] {
        if (!m_findEdit->text().isEmpty() && !Find(m_findEdit->text()))
            QMessageBox::information(this, windowTitle(), QStringLiteral("Текст \"%1\" не найден").arg(m_findEdit->text()));
    };
    connect(find, &QAction::triggered, this, doFind);
    connect(m_findEdit, &QLineEdit::returnPressed, this, doFind);
    // New text drops the last match, so the next Find starts again from the first box of the first
    // page.
    connect(m_findEdit, &QLineEdit::textChanged, this, [this] { m_foundPage = m_foundBox = -1; m_canvas->update(); });
    connect(print, &QAction::triggered, this, &ReportPreview::PrintWithDialog);
    connect(save, &QAction::triggered, this, &ReportPreview::SaveWithDialog);
    connect(open, &QAction::triggered, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Открыть отчёт"), QString(),
                                                          QStringLiteral("Готовый отчёт (*.frp)"));
        if (!name.isEmpty()) LoadFrom(name);
    });
    connect(close, &QAction::triggered, this, &QDialog::accept);
    m_wholeReportActions = {print, open, save};

    resize(900, 700);
    m_canvas->Relayout();
    UpdateZoomBox();
}

ReportPreview::~ReportPreview() = default;

void ReportPreview::SetReport(const PreparedReport &report) {
    m_report = report;
    m_foundPage = m_foundBox = -1;
    m_canvas->Relayout();
}

void ReportPreview::SetZoom(double zoom) {
    m_zoom = std::clamp(zoom, 0.1, 8.0);
    m_canvas->Relayout();
    UpdateZoomBox();
}

void ReportPreview::UpdateZoomBox() {
    const QString text = QStringLiteral("%1%").arg(qRound(m_zoom * 100));
    // Items are matched by their text, so 0.999 selects the existing "100%"; a zoom with no item,
    // such as 0.33, gets one appended that stays in the box.
    int index = m_zoomBox->findText(text);
    if (index < 0) {
        m_zoomBox->addItem(text, m_zoom);
        index = m_zoomBox->count() - 1;
    }
    m_zoomBox->setCurrentIndex(index);
}

QRect ReportPreview::PageRect(int pageIndex) const { return m_canvas->PageRect(pageIndex); }

bool ReportPreview::Find(const QString &text) {
    if (text.isEmpty()) return false;
    // The search goes on after the last match: with page 2, box 5 found last, it starts at box 6
    // of page 2, then from box 0 on each later page.
    int p = m_foundPage < 0 ? 0 : m_foundPage;
    int b = m_foundPage < 0 ? 0 : m_foundBox + 1;
    for (; p < m_report.PageCount(); ++p, b = 0) {
        const PreparedPage prepared = m_report.Page(p);
        for (; b < prepared.boxes.size(); ++b) {
            if (prepared.boxes[b].text.contains(text, Qt::CaseInsensitive)) {
                m_foundPage = p;
                m_foundBox = b;
                const QRect page = m_canvas->PageRect(p);
                const double s = m_canvas->Scale();
                const QRectF r = prepared.boxes[b].rect;
                // Scrolls to the box's centre in canvas pixels, with margins of half its size plus
                // 20 across and 40 down.
                m_scroll->ensureVisible(page.left() + qRound(r.center().x() * s), page.top() + qRound(r.center().y() * s),
                                        qRound(r.width() * s / 2) + 20, qRound(r.height() * s / 2) + 40);
                m_canvas->update();
                return true;
            }
        }
    }
    // With no further match the state is cleared, so the next call starts from the first page
    // again.
    m_foundPage = m_foundBox = -1;
    m_canvas->update();
    return false;
}

void ReportPreview::ShowError(const QString &text) { QMessageBox::critical(this, windowTitle(), text); }

std::function<std::vector<ReportExportFilter *>()> &ReportPreview::RegisteredExports() {
    static std::function<std::vector<ReportExportFilter *>()> exports;
    return exports;
}

ReportPreview::SaveDialog &ReportPreview::SaveFileDialog() {
    static SaveDialog dialog = [](QWidget *parent, const QString &caption, const QStringList &filters, QString *selected) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filters.join(QStringLiteral(";;")), selected);
    };
    return dialog;
}

QStringList ReportPreview::SaveFilters() const {
    QStringList filters{QStringLiteral("Готовый отчёт (*.frp)")};
    if (RegisteredExports())
        for (ReportExportFilter *f : RegisteredExports()()) filters << f->Description();
    return filters;
}

void ReportPreview::SaveWithDialog() {
    const QStringList filters = SaveFilters();
    QString selected = filters.front();
    QString name = SaveFileDialog()(this, QStringLiteral("Сохранить отчёт"), filters, &selected);
    if (name.isEmpty()) return;
    ReportExportFilter *filter = nullptr;
    QString ext = QStringLiteral(".frp");
    // The chosen type is matched by its description; with no match the .frp save is kept, and with
    // several equal descriptions the last one wins.
    if (RegisteredExports())
        for (ReportExportFilter *f : RegisteredExports()())
            if (f->Description() == selected) {
                filter = f;
                ext = f->DefaultExt();
            }
    // The extension is added only when missing, case aside: for an export whose DefaultExt is
    // ".rtf", "out.RTF" stays and "out" becomes "out.rtf".
    if (!name.endsWith(ext, Qt::CaseInsensitive)) name += ext;
    SaveTo(name, filter);
}

void ReportPreview::SaveTo(const QString &fileName, ReportExportFilter *filter) {
    try {
        if (!filter) {
            m_report.SaveToFile(fileName);
            return;
        }
        // The exports of the program ask nothing; the file name is the user's.
        const QString oldName = filter->FileName;
        const bool oldDialog = filter->ShowDialog;
        // The filter object is shared by every preview, so its own file name and dialog setting
        // come back even when Export throws.
        auto restore = qScopeGuard([&] {
            filter->FileName = oldName;
            filter->ShowDialog = oldDialog;
        });
        filter->FileName = fileName;
        filter->ShowDialog = false;
        filter->Export(m_report);
    } catch (const Exception &e) {
        ShowError(e.message());
    }
}

void ReportPreview::LoadFrom(const QString &fileName) {
    try {
        SetReport(PreparedReport::LoadFromFile(fileName));
    } catch (const Exception &e) {
        ShowError(e.message());
    }
}

void ReportPreview::PrintWithDialog() {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setMinMax(1, m_report.PageCount());
    if (dialog.exec() != QDialog::Accepted) return;
    try {
        // Copies and collation chosen in the dialog are passed on, and PrintPreparedReport decides
        // whether the printer or its own loop makes them.
        PrintPreparedReport(m_report, printer, printer.copyCount(), printer.collateCopies());
    } catch (const Exception &e) {
        ShowError(e.message());
    }
}

void ReportPreview::Show(const PreparedReport &report, QWidget *parent) {
    ReportPreview preview(report, parent);
    preview.exec();
}

int &ReportPreview::FirstPagesDelay() {
    static int ms = 400;
    return ms;
}

void ReportPreview::SetPreparing(bool preparing) {
    m_preparing = preparing;
    for (QAction *a : std::as_const(m_wholeReportActions)) a->setEnabled(!preparing);
}

void ReportPreview::PagesAdded(const PreparedReport &report) {
    m_report = report;
    m_canvas->Relayout();
}

void ReportPreview::ShowPreparing(ReportEngine &engine, QWidget *parent) {
    ReportPreview preview(PreparedReport(), parent);
    preview.SetPreparing(true);
    QElapsedTimer clock;
    clock.start();
    qint64 shownAt = -1, lastLook = 0;
    // Whatever callback the engine had is captured now and put back on every way out, thrown ones
    // included.
    auto restore = qScopeGuard([&engine, old = engine.OnPagePrepared] { engine.OnPagePrepared = old; });
    engine.OnPagePrepared = [&] {
        const qint64 now = clock.elapsed();
        // With FirstPagesDelay at 400, calls at 50 and 300 ms do nothing, the one at 420 shows the
        // window, and after that pages are taken at most every 100 ms, so 480 is skipped and 530
        // updates.
        if (now < FirstPagesDelay() || (shownAt >= 0 && now - lastLook < 100)) return;
        lastLook = now;
        preview.PagesAdded(engine.Prepared);
        if (shownAt < 0) {
            shownAt = now;
            // show rather than exec: the preparation must keep running in this call stack, and
            // processEvents below lets the window paint and take input.
            preview.setWindowModality(Qt::ApplicationModal);
            preview.show();
        }
        QCoreApplication::processEvents();
        // A window closed during processEvents stops PrepareReport by this throw out of the
        // callback.
        if (!preview.isVisible()) throw EAbort(QString());
    };
    try {
        engine.PrepareReport();
    } catch (const EAbort &) {
        // Only an abort with the window shown and then closed is swallowed; any other EAbort goes
        // on to the caller.
        if (shownAt >= 0 && !preview.isVisible()) return;   // closed while the pages came
        throw;
    }
    if (shownAt >= 0 && !preview.isVisible()) return;   // closed as the last pages came
    // The actions come back and the last pages are laid out; if the window never came up during
    // preparation, exec below shows it for the first time.
    preview.SetPreparing(false);
    preview.PagesAdded(engine.Prepared);
    preview.exec();
}
