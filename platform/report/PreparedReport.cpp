#include "PreparedReport.h"

#include "ReportRenderer.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>

namespace {

double number(TqdNode *node, double def = 0) {
    bool ok = false;
    const double d = node->Content().AsString().trimmed().toDouble(&ok);
    return ok ? d : def;
}
void setNumber(TqdNode *node, const QString &name, double value) {
    node->AddChild(name)->Content().SetString(QString::number(value, 'g', 10));
}

void commitOrRaise(QSaveFile &f, const QString &fileName) {
    if (!f.commit()) throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
}

} // namespace

QByteArray PreparedReport::SaveToBytes() const {
    TqdNode root(nullptr, QStringLiteral("prepared"));
    for (const PreparedPage &page : pages) {
        TqdNode *pn = root.AddChild(QStringLiteral("page"));
        setNumber(pn, QStringLiteral("width"), page.size.width());
        setNumber(pn, QStringLiteral("height"), page.size.height());
        setNumber(pn, QStringLiteral("orientation"), page.orientation);
        TqdNode *bs = pn->AddChild(QStringLiteral("boxes"));
        for (const PreparedBox &b : page.boxes) {
            TqdNode *bn = bs->AddChild(b.kind == ReportView::Kind::Memo ? QStringLiteral("memo") : QStringLiteral("picture"));
            setNumber(bn, QStringLiteral("left"), b.rect.left());
            setNumber(bn, QStringLiteral("top"), b.rect.top());
            setNumber(bn, QStringLiteral("width"), b.rect.width());
            setNumber(bn, QStringLiteral("height"), b.rect.height());
            if (b.kind == ReportView::Kind::Memo) {
                bn->AddChild(QStringLiteral("text"))->Content().SetString(b.text);
                TqdNode *f = bn->AddChild(QStringLiteral("font"));
                f->AddChild(QStringLiteral("name"))->Content().SetString(b.font.name);
                setNumber(f, QStringLiteral("size"), b.font.size);
                if (b.font.bold) f->AddChild(QStringLiteral("bold"))->Content().SetBoolean(true);
                if (b.font.italic) f->AddChild(QStringLiteral("italic"))->Content().SetBoolean(true);
                if (b.font.underline) f->AddChild(QStringLiteral("underline"))->Content().SetBoolean(true);
            } else if (b.hasPicture) {
                bn->AddChild(QStringLiteral("data"))->Content().SetString(
                    QString::fromLatin1(QByteArray(b.picture.data(), b.picture.size()).toBase64()));
            }
            setNumber(bn, QStringLiteral("frame"), b.frame);
            setNumber(bn, QStringLiteral("align"), b.align);
        }
    }
    return XmlSaveBytes(&root);
}

void PreparedReport::SaveToFile(const QString &fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(fileName);
    f.write(SaveToBytes());
    commitOrRaise(f, fileName);
}

PreparedReport PreparedReport::LoadFromFile(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    return LoadFromBytes(f.readAll(), fileName);
}

PreparedReport PreparedReport::LoadFromBytes(const QByteArray &bytes, const QString &fileName) {
    std::unique_ptr<TqdNode> root;
    try {
        // A prepared listing of every contact holds many small objects.
        root = XmlLoadBytes(bytes, XmlLimits{qint64(1) << 30, 20000000});
    } catch (const Exception &e) {
        throw EReportFileError(QStringLiteral("\"%1\" is not a prepared report: %2").arg(fileName, e.message()));
    }
    if (root->Name() != u"prepared")
        throw EReportFileError(QStringLiteral("\"%1\" is not a prepared report: the root is \"%2\"").arg(fileName, root->Name()));
    PreparedReport report;
    for (int i = 0; i < root->ChildCount(); ++i) {
        TqdNode *pn = root->Child(i);
        PreparedPage page;
        page.size = QSizeF(number(pn->ChildByName(QStringLiteral("width")), 794), number(pn->ChildByName(QStringLiteral("height")), 1123));
        page.orientation = pn->ChildByName(QStringLiteral("orientation"))->Content().AsInteger(0);
        TqdNode *bs = pn->ChildByName(QStringLiteral("boxes"));
        for (int k = 0; k < bs->ChildCount(); ++k) {
            TqdNode *bn = bs->Child(k);
            PreparedBox b;
            b.kind = bn->Name() == u"picture" ? ReportView::Kind::Picture : ReportView::Kind::Memo;
            b.rect = QRectF(number(bn->ChildByName(QStringLiteral("left"))), number(bn->ChildByName(QStringLiteral("top"))),
                            number(bn->ChildByName(QStringLiteral("width"))), number(bn->ChildByName(QStringLiteral("height"))));
            b.text = bn->ChildByName(QStringLiteral("text"))->Content().AsString();
            TqdNode *f = bn->ChildByName(QStringLiteral("font"));
            b.font.name = f->ChildByName(QStringLiteral("name"))->Content().AsString(b.font.name);
            b.font.size = number(f->ChildByName(QStringLiteral("size")), b.font.size);
            b.font.bold = f->ChildByName(QStringLiteral("bold"))->Content().AsBoolean(false);
            b.font.italic = f->ChildByName(QStringLiteral("italic"))->Content().AsBoolean(false);
            b.font.underline = f->ChildByName(QStringLiteral("underline"))->Content().AsBoolean(false);
            b.frame = bn->ChildByName(QStringLiteral("frame"))->Content().AsInteger(0);
            b.align = bn->ChildByName(QStringLiteral("align"))->Content().AsInteger(0);
            const QByteArray data = QByteArray::fromBase64(bn->ChildByName(QStringLiteral("data"))->Content().AsString().toLatin1());
            if (!data.isEmpty()) {
                b.picture.setData(data.constData(), static_cast<uint>(data.size()));
                b.hasPicture = !b.picture.isNull();
            }
            page.boxes.append(b);
        }
        report.pages.append(page);
    }
    return report;
}

void ReportExportFilter::Export(const PreparedReport &report) {
    OnBeginDoc(report);
    for (int i = 0; i < report.pages.size(); ++i) {
        const PreparedPage &page = report.pages[i];
        OnBeginPage(page, i);
        for (const PreparedBox &box : page.boxes) OnData(box.rect.left(), box.rect.top(), box);
        OnEndPage();
    }
    OnEndDoc();
}

QString ReportPdfExport::Description() const { return QStringLiteral("Файл PDF (*.pdf)"); }

void ReportPdfExport::Export(const PreparedReport &report) {
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(FileName);
    {
        QPdfWriter pdf(&file);
        pdf.setCreator(QStringLiteral("Ворсиль"));
        const int dpi = 1200;
        pdf.setResolution(dpi);
        QPainter painter;
        for (int i = 0; i < report.pages.size(); ++i) {
            const PreparedPage &page = report.pages[i];
            const QPageSize size(QSizeF(page.size.width() * 72.0 / 96.0, page.size.height() * 72.0 / 96.0), QPageSize::Point,
                                 QString(), QPageSize::ExactMatch);
            pdf.setPageSize(size);
            pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
            if (i == 0) {
                if (!painter.begin(&pdf)) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(FileName));
            } else {
                pdf.newPage();
            }
            painter.resetTransform();
            painter.scale(ReportRenderer::ScaleFor(dpi), ReportRenderer::ScaleFor(dpi));
            ReportRenderer::DrawPage(painter, page);
        }
        if (report.pages.isEmpty()) {
            if (!painter.begin(&pdf)) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(FileName));
        }
        painter.end();
    }
    commitOrRaise(file, FileName);
}

QString ReportXmlExport::Description() const { return QStringLiteral("Файл XML (*.xml)"); }

void ReportXmlExport::Export(const PreparedReport &report) { report.SaveToFile(FileName); }

QString ReportImageExport::Description() const {
    const QString f = QString::fromLatin1(m_format).toUpper();
    return QStringLiteral("Рисунок %1 (*.%2)").arg(f, f.toLower());
}

QString ReportImageExport::PageFileName(const QString &fileName, int pageIndex) {
    if (pageIndex == 0) return fileName;
    const QFileInfo fi(fileName);
    const QString suffix = fi.suffix();
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    return base + QStringLiteral("_%1").arg(pageIndex + 1) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

void ReportImageExport::Export(const PreparedReport &report) {
    for (int i = 0; i < report.pages.size(); ++i) {
        const PreparedPage &page = report.pages[i];
        const double scale = ReportRenderer::ScaleFor(Resolution);
        QImage image(qRound(page.size.width() * scale), qRound(page.size.height() * scale), QImage::Format_RGB32);
        const int dpm = qRound(Resolution / 0.0254);
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.scale(scale, scale);
            ReportRenderer::DrawPage(painter, page);
        }
        const QString name = PageFileName(FileName, i);
        QSaveFile file(name);
        if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(name);
        const QByteArray fmt = m_format.toUpper() == "JPG" ? QByteArray("JPEG") : m_format.toUpper();
        if (!image.save(&file, fmt.constData())) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(name));
        commitOrRaise(file, name);
    }
}
