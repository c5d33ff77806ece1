#pragma once
#include "PreparedReport.h"

// The prepared pages as RTF: each box a frame at an absolute place on its
// page (position and size from the page's corner, exact height), with its
// frame sides, font and alignment; a page break after each page.
class ReportRtfExport : public ReportExportFilter {
public:
    QString Description() const override;
    QString DefaultExt() const override { return QStringLiteral(".rtf"); }
    void Export(const PreparedReport &report) override;

    static QByteArray ToRtf(const PreparedReport &report);
    // Written into the device page by page when one is given (nothing is
    // then returned), else returned whole.
    static QByteArray WriteRtf(const PreparedReport &report, QIODevice *device);
    // Report units (1/96 inch) in twips.
    static int Twips(double units) { return qRound(units * 15.0); }
};
