#pragma once
#include "UqdExcFilter.h"

// The prepared pages as an OpenDocument spreadsheet on the same grid of
// cells as the workbook: the boxes' own edges, spans, frame sides, wrapped
// text aligned as the box, numbers as numbers.
class ReportOdsExport : public TqdExcFilter {
public:
    QString Description() const override { return QStringLiteral("Таблица OpenDocument (*.ods)"); }
    QString DefaultExt() const override { return QStringLiteral(".ods"); }

protected:
    void WriteWorkbook(const QString &fileName) override;

private:
    QByteArray ContentXml();
    QByteArray StylesXml() const;
    PreparedPage m_firstPage;
    int m_scale = 100;       // printed size in per cent
    void OnBeginDoc(const PreparedReport &report) override;
};
