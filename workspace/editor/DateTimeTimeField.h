#pragma once
// The time of day of records that keep date and time in one column
// fDateTime: the date editor shows the day, the extra field "DateTime_Time"
// the time. The record editor neither loads nor saves extra fields.
#include "FbDataSet.h"
#include "UcmpQDMaskEdit.h"
#include "UfrmDataDlg.h"
#include "UprgFieldControls.h"
#include "UprgUtils.h"
#include "UqdLayout.h"
#include "UqdXmlDom.h"

#include <QTime>
#include <cmath>

namespace DateTimeTime {

inline const QString FieldName = QStringLiteral("DateTime_Time");

inline void AddField(TqdNode *extraFields, const QString &layout) {
    TqdNode *f = extraFields->AddChild(QStringLiteral("field"));
    f->AddChild(QStringLiteral("name"))->Content().SetString(FieldName);
    f->AddChild(QStringLiteral("type"))->Content().SetString(QStringLiteral("time"));
    f->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("время"));
    f->AddChild(QStringLiteral("layout"))->Content().SetString(layout);
}

inline TqdMaskEdit *Editor(const TfrmDataDlg &dlg) {
    if (!dlg.Layout || !dlg.Layout->HasRow(FieldName)) return nullptr;
    return qobject_cast<TqdMaskEdit *>(dlg.Layout->RowByName(FieldName)->Editor());
}

inline void Load(TfrmDataDlg &dlg) {
    TqdMaskEdit *e = Editor(dlg);
    const Variant v = dlg.DataSet->fieldByName(QStringLiteral("fDateTime"))->value();
    if (!e || v.isNullOrEmpty()) return;
    const double t = v.toDateValue();
    e->SetText(TimeToText(true, t - std::floor(t)));
}

inline void Save(TfrmDataDlg &dlg) {
    FbField *f = dlg.DataSet->fieldByName(QStringLiteral("fDateTime"));
    const Variant v = f->value();
    if (v.isNullOrEmpty()) return;   // no date: no time either
    TqdMaskEdit *e = Editor(dlg);
    const double day = std::floor(v.toDateValue());
    f->setValue(Variant::fromDate(day + (e ? MaskEditTime(e, e->Text(), false) : 0.0)));
}

// A new record's time editor shows the time of day now.
inline void ShowNow(TfrmDataDlg &dlg) {
    if (TqdMaskEdit *e = Editor(dlg)) e->SetText(TfrmDataDlg::Clock().toString(QStringLiteral("hh:mm")));
}

} // namespace DateTimeTime
