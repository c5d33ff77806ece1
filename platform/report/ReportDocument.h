#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QVector>
#include <memory>

class TqdNode;

// A report file: one format for both endings (".frf" and ".fr3"). The file is
// the tree's text form with root "report" and "format" "report-1"; sizes are
// in 1/96 inch. A ".frf" carries its parameter description after the root as
// "{$REPORTPARAMS" CR LF, a blank, the text and "}".
VR_DECLARE_EXCEPTION(EReportFileError, Exception);

inline constexpr const char *ReportFormatName = "report-1";

// Frame sides as the boxes store them.
namespace ReportFrame {
enum : int { Right = 1, Bottom = 2, Left = 4, Top = 8, All = 15 };
}
// Alignment bits 0-1: 0 left, 1 right, 2 centre, 3 justified; bit 2: turned 90 degrees.
namespace ReportAlign {
enum : int { Left = 0, Right = 1, Center = 2, Justify = 3, HorizontalMask = 3, Rotated = 4 };
}

struct ReportFontSpec {
    QString name = QStringLiteral("Arial");
    double size = 10;        // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const ReportFontSpec &o) const = default;
};

struct ReportView {
    enum class Kind { Memo, Picture };
    Kind kind = Kind::Memo;
    QString name;
    QRectF bounds;           // within the band
    QString text;            // memo: text with [expressions]
    ReportFontSpec font;
    int frame = 0;
    int align = 0;
    QString tag;             // picture: the expression giving the picture's source
    // memo: grows downwards to show its whole text, and its band with it
    bool stretched = false;
};

// A band grows by as much as its stretched memos need; a box below a grown
// one (and over the same columns) moves down by as much.
struct ReportBand {
    enum class Type { Title, PageHeader, Master, Summary, PageFooter };
    Type type = Type::Master;
    double height = 0;
    QString source;          // master: a query name or "VirtualSource"
    QVector<ReportView> views;
};

struct ReportQueryParam {
    QString name;
    QString expression;      // empty: the parameter's own name is looked up
};

struct ReportQuery {
    QString name;
    QString sql;             // ":name" parameters; "[expr]" put in as text
    QVector<ReportQueryParam> params;
};

struct ReportPageSetup {
    double width = 794;      // A4 at 96 dots an inch
    double height = 1123;
    int orientation = 0;     // 0 portrait, 1 landscape
    double marginLeft = 38, marginTop = 38, marginRight = 38, marginBottom = 38;
};

class ReportDocument {
public:
    ReportPageSetup page;
    QString description;
    QVector<ReportQuery> queries;
    QVector<ReportBand> bands;

    const ReportBand *Band(ReportBand::Type type) const;

    // Reads a report file; anything that is not one raises with the file's name.
    static ReportDocument LoadFromFile(const QString &fileName);
    static ReportDocument LoadFromBytes(const QByteArray &bytes, const QString &fileName = QString());
    // ".frf": the description after the root; otherwise in options/description.
    QByteArray SaveToBytes(bool frfEnding) const;
    void SaveToFile(const QString &fileName) const;
};

QString ReportBandTypeName(ReportBand::Type type);
