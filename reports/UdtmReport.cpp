/*
 * Report data module. It owns two report engines, the function libraries they call, the export
 * filters, and the charts and parsed XML trees that report functions create under integer handles.
 * DataModuleCreate publishes the module through dtmReport, connects both engines to the main
 * connection's read transaction, and wires their value lookups and document events.
 * DataModuleDestroy removes the published hooks. Lookup for frpCommon tries the registered
 * handlers, then the parameter hook, then the main module's value tree. Handle objects live from
 * the start of a document to its end.
 */
#include "UdtmReport.h"

#include "ReportOdsExport.h"
#include "ReportOdtExport.h"
#include "ReportRtfExport.h"

#include "ReportPreview.h"
#include "ReportPrinting.h"
#include "JobTitleDeclension.h"
#include "NumberWords.h"
#include "PadegNames.h"
#include "UdtmMain.h"
#include "UprgUtils.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "UqdXmlPath.h"
#include "ZoneFilter.h"

#include <QDate>
#include <QLocale>
#include <QPageSetupDialog>
#include <QScopeGuard>
#include <cmath>


TdtmReport *dtmReport = nullptr;

namespace {

EReportError objectNotFound() { return EReportError(QStringLiteral("Object not found")); }

bool isNullValue(const Variant &v) { return v.isNullOrEmpty(); }

// Numbers and dates give their double value, and a string gives its trimmed parse. For example, "
// 12.5 " gives 12.5, while "abc" or Null gives def.
double numberOr(const Variant &v, double def) {
    if (v.isNumeric() || v.type() == Variant::Type::Date) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok) return d;
    }
    return def;
}

int intOr(const Variant &v, int def) {
    // NaN marks a failed conversion, so any real number, 0 included, is kept. The cast truncates
    // toward zero: 2.9 becomes 2, and -2.9 becomes -2.
    const double d = numberOr(v, std::nan(""));
    return std::isnan(d) ? def : static_cast<int>(d);
}

// The platform's Format for "%s" items with optional "N:" indexes.
QString formatTexts(const QString &format, const QStringList &args) {
    QString out;
    int next = 0;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c != u'%') { out += c; continue; }
        if (i + 1 < format.size() && format[i + 1] == u'%') { out += u'%'; ++i; continue; }
        int j = i + 1;
        int index = next;
        int k = j;
        while (k < format.size() && format[k].isDigit()) ++k;
        if (k > j && k < format.size() && format[k] == u':') {
            index = format.mid(j, k - j).toInt();
            j = k + 1;
        }
        if (j < format.size() && format[j].toLower() == u's') {
            if (index < 0 || index >= args.size()) throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
            out += args[index];
            next = index + 1;
            i = j;
        } else {
            throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
        }
    }
    return out;
}

QStringList splitFio(const QString &fio) {
    // Pads the parts to at least three, so "Иванов;Иван" gives {"Иванов","Иван",""} and the
    // indexes below stay in range.
    QStringList parts = fio.split(u';');
    while (parts.size() < 3) parts.append(QString());
    return parts;
}

QString declineFio(const QString &fio, int padeg, bool sex) {
    const QStringList p = splitFio(fio);
    QString result;
    // A nonzero code from the declension call gives an empty string, not the undeclined name.
    return PadegGetFIO(p[0].trimmed(), p[1].trimmed(), p[2].trimmed(), sex, padeg, &result) == 0 ? result : QString();
}

QString declineFioAS(const QString &fio, int padeg, const Variant &format) {
    const QStringList p = splitFio(fio);
    QString result;
    // Without a patronymic the first name tells the sex (Смит Анна is a
    // woman), then the surname; a man's name only when neither does.
    if (PadegGetFIOAS(p[0].trimmed(), p[1].trimmed(), p[2].trimmed(), padeg, &result) != 0) return QString();
    // Splits the declined text at its first two spaces into the first word, the second word and
    // the rest. The rest may itself contain spaces.
    const QString text = result.trimmed();
    const int b1 = text.indexOf(u' ');
    const QString first = b1 < 0 ? text : text.left(b1);
    const QString tail = b1 < 0 ? QString() : text.mid(b1 + 1);
    const int b2 = tail.indexOf(u' ');
    const QString second = b2 < 0 ? tail : tail.left(b2);
    const QString rest = b2 < 0 ? QString() : tail.mid(b2 + 1);
    // The arguments are the second word, the first word and the rest, then their initials. The
    // default format keeps the words in their declined order.
    const QString fmt = format.isString() && !format.toString().isEmpty() ? format.toString() : QStringLiteral("%1:s %0:s %2:s");
    return formatTexts(fmt, {second, first, rest, second.left(1), first.left(1), rest.left(1)});
}

QString words(qint64 number, int gender) {
    return IntToWords(number, gender);
}

QString moneyWords(double amount, const QString &format) {
    return CurrToText(amount, format);
}

QString declineTitle(const Variant &title, const Variant &padeg, const Variant &variant) {
    return DeclineTitle(title.toString(), padeg, variant);
}

} // namespace

// ---- TFloatToWordsLib ------------------------------------------------------

const QStringList &TFloatToWordsLib::Names() {
    // The position of a name in this list selects its case in Call. Adding or moving a name shifts
    // every case after it.
    static const QStringList names = {
        QStringLiteral("CHARTADDVAL"), QStringLiteral("CHARTNEW"), QStringLiteral("CHARTSERIESCOLOR"), QStringLiteral("COALESCE"),
        QStringLiteral("CRLF"), QStringLiteral("FILTERCONDITION"), QStringLiteral("GETFIOPADEG"), QStringLiteral("GETFIOPADEGAS"),
        QStringLiteral("GETPADEGPROF"), QStringLiteral("INCMONTH"), QStringLiteral("LONGMONTHNAME"), QStringLiteral("SHORTMONTHNAME"),
        QStringLiteral("USERSTRICT"), QStringLiteral("VARTOSTR"), QStringLiteral("VIRTUALSETCOUNT"), QStringLiteral("XCOUNT"),
        QStringLiteral("XPARSE"), QStringLiteral("XPATH")};
    return names;
}

bool TFloatToWordsLib::HasFunction(const QString &upperName) const { return Names().contains(upperName); }

Variant TFloatToWordsLib::Call(const QString &upperName, const ReportArgs &args) {
    auto p = [&](int i) { return args.Value(i); };
    switch (Names().indexOf(upperName)) {
    case 0: { // CHARTADDVAL
        const QString spec = ReportValueText(p(0));
        // The first argument is "handle.series.label". For example, "3.1.Март" gives chart 3,
        // series 1 and label "Март". A missing label is empty, and a missing series number fails
        // the conversion below.
        const int dot1 = spec.indexOf(u'.');
        const int dot2 = dot1 < 0 ? -1 : spec.indexOf(u'.', dot1 + 1);
        const QString handle = dot1 < 0 ? spec : spec.left(dot1);
        const QString series = dot1 < 0 ? QString() : (dot2 < 0 ? spec.mid(dot1 + 1) : spec.mid(dot1 + 1, dot2 - dot1 - 1));
        const QString label = dot2 < 0 ? QString() : spec.mid(dot2 + 1);
        bool ok = false;
        const int h = handle.trimmed().toInt(&ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(handle));
        const int n = series.trimmed().toInt(&ok);
        if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(series));
        ReportLineChart *chart = m_owner->ChartByHandle(h);
        while (chart->SeriesCount() <= n) chart->AddLineSeries();
        ReportLineChart::Point point;
        point.x = ReportValueNumber(p(2));
        point.y = ReportValueNumber(p(1));
        point.label = label;
        // A value of zero or less is stored as a null point.
        point.isNull = !(point.y > 0);
        chart->SeriesAt(n).points.append(point);
        return Variant(-1);
    }
    case 1: { // CHARTNEW
        auto chart = std::make_unique<ReportLineChart>();
        chart->Color = Qt::white;
        chart->BackColor = Qt::white;
        return Variant(m_owner->RegisterObject(std::move(chart)));
    }
    case 2: { // CHARTSERIESCOLOR
        const int h = intOr(p(0), 0);
        const int n = intOr(p(1), 0);
        // Handle 0 or a series number out of range gives white, 0xFFFFFF.
        if (h == 0) return Variant(0xFFFFFF);
        ReportLineChart *chart = m_owner->ChartByHandle(h);
        if (n < 0 || n >= chart->SeriesCount()) return Variant(0xFFFFFF);
        const QColor c = chart->SeriesAt(n).color;
        // For example, red 0x12, green 0x34 and blue 0x56 give 0x563412.
        return Variant(c.red() | (c.green() << 8) | (c.blue() << 16));   // the platform's colour: $BBGGRR
    }
    case 3: { // COALESCE
        const Variant a = p(0);
        if (!isNullValue(a)) return a;
        const Variant b = p(1);
        if (!isNullValue(b)) return b;
        return p(2);
    }
    case 4: // CRLF
        return Variant(QStringLiteral("\r\n"));
    case 5: // FILTERCONDITION
        return Variant(m_owner->FilterCondition(ReportValueText(p(0)), ReportValueText(p(1))));
    case 6: { // GETFIOPADEG
        const Variant sex = p(2);
        // Passes the sex as true only when the third argument is the boolean true. Any other value
        // counts as false.
        return Variant(declineFio(ReportValueText(p(0)), intOr(p(1), 1), sex.type() == Variant::Type::Boolean && sex.toBool()));
    }
    case 7: // GETFIOPADEGAS
        return Variant(declineFioAS(ReportValueText(p(0)), intOr(p(1), 1), p(2)));
    case 8: // GETPADEGPROF
        return Variant(declineTitle(p(0), p(1), p(2)));
    case 9: { // INCMONTH
        const double value = ReportValueNumber(p(0));
        const QDate d = DateValue::toDate(std::floor(value));
        const int month = d.month() == 12 ? 1 : d.month() + 1;
        const int year = d.month() == 12 ? d.year() + 1 : d.year();
        // Keeps the day, so the 31st of January makes an invalid date and throws. The fraction of
        // the value, the time of day, is added back.
        const QDate next(year, month, d.day());
        if (!next.isValid()) throw EConvertError(QStringLiteral("Invalid argument to date encode"));
        return Variant::fromDate(DateValue::fromDate(next) + (value - std::floor(value)));
    }
    case 10: // LONGMONTHNAME
    case 11: { // SHORTMONTHNAME
        const int m = intOr(p(0), 0);
        // Only months 1 to 12 have names. Anything else, including a non-number, gives an empty
        // string.
        if (m < 1 || m > 12) return Variant(QString());
        return Variant(QLocale().standaloneMonthName(m, upperName == u"LONGMONTHNAME" ? QLocale::LongFormat : QLocale::ShortFormat));
    }
    case 12: { // USERSTRICT
        bool all = false;
        // The argument is returned as text only when the user may view all contacts and the
        // setting view/all/contact is "1". Otherwise the result is the aUser value, or empty when
        // there is none.
        if (dtmMain && CanViewAll(dtmMain->CurrentUserRights) && dtmMain->Settings()) {
            all = dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))
                      ->ChildByName(QStringLiteral("contact"))->Content().AsString() == u"1";
        }
        if (all) return Variant(ReportValueText(p(0)));
        if (!dtmMain) return Variant(QString());
        TqdValue *user = FindValue(&dtmMain->Values(), QStringLiteral("aUser"));
        return user ? user->GetValue() : Variant(QString());
    }
    case 13: // VARTOSTR
        return Variant(ReportValueText(p(0)));
    case 14: { // VIRTUALSETCOUNT
        int count = 0;
        try {
            // A count that cannot be converted is treated as 0.
            count = static_cast<int>(p(0).toInt64());
        } catch (const Exception &) {
            count = 0;
        }
        m_owner->frpCommon.SetVirtualCount(count);
        return Variant(0);
    }
    case 15: { // XCOUNT
        TqdNode *root = m_owner->NodeByHandle(intOr(p(0), 0));
        TqdNode *node = FindNode(root, ReportValueText(p(1)));
        // A path that finds no node gives 0, not an error.
        return Variant(node ? node->ChildCount() : 0);
    }
    case 16: // XPARSE
        // The parsed tree is registered and its handle returned. The tree lives until ClearObjects
        // runs at the end of the document.
        return Variant(m_owner->RegisterObject(XmlLoadString(ReportValueText(p(0)))));
    case 17: { // XPATH
        const int h = intOr(p(0), 0);
        if (h == 0) return Variant(QString());
        return Variant(GetNodeText(m_owner->NodeByHandle(h), ReportValueText(p(1))));
    }
    }
    throw EReportError(QStringLiteral("Unknown function %1").arg(upperName));
}

// ---- TqdfrUDFLib -----------------------------------------------------------

const QStringList &TqdfrUDFLib::Names() {
    static const QStringList names = {QStringLiteral("COALESCE"), QStringLiteral("CURRTOTEXT"), QStringLiteral("EQU"),
                                      QStringLiteral("EXTRACTPARAM"), QStringLiteral("INTTOTEXT"), QStringLiteral("QDFORMATFLOAT"),
                                      QStringLiteral("ISEMPTYSTR")};
    return names;
}

bool TqdfrUDFLib::HasFunction(const QString &upperName) const { return Names().contains(upperName); }

Variant TqdfrUDFLib::Call(const QString &upperName, const ReportArgs &args) {
    // Three argument texts: an empty one is Null, any other is evaluated.
    Variant p[3];
    // A blank argument is Null without being evaluated, so COALESCE(, , x) skips the first two.
    // Every call sees exactly three arguments.
    for (int i = 0; i < 3; ++i) p[i] = args.Text(i).trimmed().isEmpty() ? Variant::null() : args.Value(i);
    switch (Names().indexOf(upperName)) {
    case 0:
        if (!isNullValue(p[0])) return p[0];
        if (!isNullValue(p[1])) return p[1];
        return p[2];
    case 1: {
        const double amount = numberOr(p[0], 0);
        // An empty or non-string format falls back to the default money picture.
        const QString format = p[1].isString() && !p[1].toString().isEmpty() ? p[1].toString() : QStringLiteral("#Ra #rl #cn\"00\" #cl");
        return Variant(moneyWords(amount, format));
    }
    case 2: {
        const double a = numberOr(p[0], 0), b = numberOr(p[1], 0);
        // The tolerance defaults to 0.0001, so EQU(1, 1.00005) is true and EQU(1, 1.001) is false.
        const double eps = numberOr(p[2], 0.0001);
        return Variant(std::fabs(a - b) < eps);
    }
    case 3:
        return Variant::null();
    case 4: {
        // Past 15 digits there are no words (and past 64 bits no whole number).
        const double number = numberOr(p[0], 0);
        // NaN, infinity and magnitudes of 1e18 or more give an empty string before the conversion
        // to qint64.
        if (!std::isfinite(number) || std::fabs(number) >= 1e18) return Variant(QString());
        return Variant(words(static_cast<qint64>(number), intOr(p[1], 0)));
    }
    case 5: {
        const QString format = ReportValueText(p[0]);
        int cut = -1, found = 0;
        for (int i = 0; i < format.size(); ++i)
            if (format[i] == u';' && ++found == 3) { cut = i; break; }
        const QString numberFormat = cut < 0 ? format : format.left(cut);
        const QString missing = cut < 0 ? QString() : format.mid(cut + 1);
        // Null and empty text give the missing text.
        if (isNullValue(p[1]) || (p[1].isString() && p[1].toString().isEmpty())) return Variant(missing);
        try {
            if (!p[1].isNumeric() && p[1].type() != Variant::Type::Date) {
                bool ok = false;
                const double d = p[1].toString().trimmed().toDouble(&ok);
                if (!ok) return Variant(missing);
                return Variant(FormatFloatPicture(numberFormat, d));
            }
            return Variant(FormatFloatPicture(numberFormat, p[1].toDouble()));
        } catch (const Exception &) {
            return Variant(missing);
        }
    }
    case 6:
        return Variant(ReportValueText(p[0]).isEmpty());
    }
    throw EReportError(QStringLiteral("Unknown function %1").arg(upperName));
}

// ---- TqdFunctions ----------------------------------------------------------

const QStringList &TqdFunctions::Declarations() {
    // Declarations that the frxCommon engine sees for the two functions that Call answers.
    static const QStringList declarations = {
        QStringLiteral("function FilterCondition(aFilter: string): string"),
        QStringLiteral("function GetFIOPadegAS(aFIO: stringt; const aPadeg: Integer; const aFormat: string): string")};
    return declarations;
}

bool TqdFunctions::HasFunction(const QString &upperName) const {
    return upperName == u"FILTERCONDITION" || upperName == u"GETFIOPADEGAS";
}

Variant TqdFunctions::Call(const QString &upperName, const ReportArgs &args) {
    if (upperName == u"FILTERCONDITION") return Variant(m_owner->FilterCondition(ReportValueText(args.Value(0)), QString()));
    // Every name other than FILTERCONDITION goes here, and HasFunction admits only GETFIOPADEGAS.
    return Variant(declineFioAS(ReportValueText(args.Value(0)), intOr(args.Value(1), 1), args.Value(2)));
}

// ---- TdtmReport ------------------------------------------------------------

TdtmReport::TdtmReport(QObject *parent) : QObject(parent) {}

TdtmReport::~TdtmReport() {
    // Clears the global only if it still points here, so a newer module published through
    // dtmReport is not lost.
    if (dtmReport == this) dtmReport = nullptr;
}

void TdtmReport::SetupEngine(ReportEngine &engine) {
    // Reports read through the read-only transaction of the main connection.
    if (dtmMain) engine.SetDatabase(&dtmMain->dtbMain, &dtmMain->trnRead);
}

void TdtmReport::DataModuleCreate() {
    // Published first, so objects that read dtmReport during setup find this module.
    dtmReport = this;
    SetupEngine(frpCommon);
    SetupEngine(frxCommon);
    frpCommon.AddLibrary(&m_words);
    frpCommon.AddLibrary(&m_udf);
    frpCommon.OnGetValue = [this](const QString &name, Variant &value) { frpCommonGetValue(name, value); };
    frpCommon.OnBeginDoc = [this] { frpCommonBeginDoc(); };
    frpCommon.OnEndDoc = [this] { frpCommonEndDoc(); };
    frpCommon.OnBeforePrint = [this](const ReportView &view, PreparedBox &box) { frpCommonBeforePrint(view, box); };
    frxCommon.AddLibrary(&m_functions);
    frxCommon.OnGetValue = [this](const QString &name, Variant &value) { frxCommonGetValue(name, value); };

    // The order of these lists is the order in which the exports are offered. The frx exports come
    // first, then the workbook filter and the image exports, as AllExports joins them.
    m_frxExports.push_back(std::make_unique<ReportPdfExport>());
    m_frxExports.push_back(std::make_unique<ReportOdsExport>());
    m_frxExports.push_back(std::make_unique<ReportOdtExport>());
    m_frxExports.push_back(std::make_unique<ReportRtfExport>());
    m_frxExports.push_back(std::make_unique<ReportXmlExport>());
    m_excFilter = std::make_unique<TqdExcFilter>();
    for (const char *format : {"BMP", "JPG", "PNG"}) m_imageExports.push_back(std::make_unique<ReportImageExport>(format));
    // The preview asks for the exports through this hook, which calls back into this module.
    // DataModuleDestroy resets it before the filters go.
    ReportPreview::RegisteredExports() = [this] { return AllExports(); };
    // The main data module keeps the conditions of the filter chosen in the
    // main window's box (empty for "все"); a report gets them as text.
    ChosenFilterCondition = [](const QString &zone, const QString &part) {
        // The zone is matched by table name without regard to case. The "mcjoin" part gives the
        // join, and any other part gives the where clause with its values written in. An unknown
        // zone gives empty text.
        if (!dtmMain) return QString();
        for (int k = 0; k < ZoneCount; ++k) {
            if (ZoneTableName(k).compare(zone, Qt::CaseInsensitive) != 0) continue;
            const TprgZoneParams &params = dtmMain->ZoneFilter[size_t(k)];
            return part == u"mcjoin" ? params.join : params.WhereWithLiterals();
        }
        return QString();
    };
}

void TdtmReport::DataModuleDestroy() {
    // Removes the preview hook first, so no preview can reach the filters freed below.
    ReportPreview::RegisteredExports() = nullptr;
    ClearObjects();
    m_imageExports.clear();
    m_excFilter.reset();
    m_frxExports.clear();
    if (dtmReport == this) dtmReport = nullptr;
}

std::vector<ReportExportFilter *> TdtmReport::frxExports() const {
    std::vector<ReportExportFilter *> out;
    for (const auto &f : m_frxExports) out.push_back(f.get());
    return out;
}

std::vector<ReportExportFilter *> TdtmReport::frpExports() const {
    std::vector<ReportExportFilter *> out;
    if (m_excFilter) out.push_back(m_excFilter.get());
    for (const auto &f : m_imageExports) out.push_back(f.get());
    return out;
}

std::vector<ReportExportFilter *> TdtmReport::AllExports() const {
    std::vector<ReportExportFilter *> out = frxExports();
    for (ReportExportFilter *f : frpExports()) out.push_back(f);
    return out;
}

bool TdtmReport::psdCommonExecute(QWidget *parent) {
    QPageSetupDialog dialog(&m_printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void TdtmReport::frpCommonGetValue(const QString &name, Variant &value) {
    // Tries the handlers in slot order, starting each from an empty value. The first one that
    // answers true ends the lookup. Emptied slots are skipped.
    for (const auto &[handler, data] : m_valueHandlers) {
        if (!handler) continue;
        value = Variant();
        if (handler(data, name, value)) return;
    }
    if (m_paramHook) m_paramHook(m_paramData, name, value);
    // The main module's value tree is asked only when neither a handler nor the hook gave a value.
    // A node without its own value throws, which is caught and leaves the value empty.
    if (value.isEmpty() && dtmMain) {
        try {
            if (TqdValue *v = FindValue(&dtmMain->Values(), name)) value = v->GetValue();
        } catch (const Exception &) {
            // a node of the tree without a value of its own answers nothing
        }
    }
}

void TdtmReport::frxCommonGetValue(const QString &name, Variant &value) {
    if (name == u"fr4_test") {
        value = QStringLiteral("12345");
        return;
    }
    // "Current." must be followed by at least one character. For example, "current.office" gives
    // the fObject of the current office row through CurrentObject. An unknown entity after the
    // prefix leaves the value untouched and skips the parameter hook.
    if (name.size() > 8 && name.startsWith(QLatin1String("Current."), Qt::CaseInsensitive)) {
        const QString rest = name.mid(8, 50);
        for (const char *entity : {"Contact", "Office", "People", "Project", "Stage"}) {
            if (rest.compare(QLatin1String(entity), Qt::CaseInsensitive) == 0) {
                value = CurrentObject ? CurrentObject(QLatin1String(entity)) : QString();
                return;
            }
        }
        return;
    }
    if (m_paramHook) m_paramHook(m_paramData, name, value);
}

void TdtmReport::frpCommonBeginDoc() {
    // Drops the charts and trees of a previous run and resets the virtual record count before the
    // new document.
    ClearObjects();
    frpCommon.SetVirtualCount(0);
    // gScheme carries the handle that NodeByHandle maps to the main module's scheme, so XPATH and
    // XCOUNT can read it.
    frpCommon.SetVariable(QStringLiteral("gScheme"), m_schemeHandle);
    for (const char *entity : {"Contact", "Office", "People", "Project", "Stage"})
        frpCommon.SetVariable(QStringLiteral("Current.") + QLatin1String(entity),
                              CurrentObject ? CurrentObject(QLatin1String(entity)) : QString());
}

void TdtmReport::frpCommonEndDoc() { ClearObjects(); }

void TdtmReport::frpCommonBeforePrint(const ReportView &view, PreparedBox &box) {
    // Only picture views with a tag are handled. The tag is evaluated to a chart handle, and
    // anything that names no registered chart leaves the box unchanged.
    if (view.kind != ReportView::Kind::Picture || view.tag.trimmed().isEmpty()) return;
    const QString handle = ReportValueText(frpCommon.Calc(view.tag)).trimmed();
    ReportLineChart *chart = ChartByText(handle);
    if (!chart) return;
    // The chart is drawn at the view's own size, rounded to whole units.
    chart->Width = qRound(view.bounds.width());
    chart->Height = qRound(view.bounds.height());
    box.picture = chart->ToPicture();
    box.hasPicture = true;
}

void TdtmReport::AddValueHandler(TqdValueHandler handler, void *data) {
    // Reuses the first emptied slot before growing, so handlers added and removed by successive
    // scopes do not lengthen the list.
    for (auto &slot : m_valueHandlers) {
        if (!slot.first) {
            slot = {handler, data};
            return;
        }
    }
    m_valueHandlers.emplace_back(handler, data);
}

void TdtmReport::RemoveValueHandler(TqdValueHandler handler, void *data) {
    // Clears the matching slots instead of erasing them, so the positions of the other handlers
    // stay put.
    for (auto &slot : m_valueHandlers)
        if (slot.first == handler && slot.second == data) slot = {nullptr, nullptr};
}

void TdtmReport::SetParamHook(TqdParamHook hook, void *data) {
    m_paramHook = hook;
    // Removing the hook also forgets its data pointer.
    m_paramData = hook ? data : nullptr;
}

int TdtmReport::RegisterObject(std::unique_ptr<ReportLineChart> chart) {
    // Handles come from one counter shared by charts and trees, so a handle names exactly one
    // object.
    const int h = m_nextHandle++;
    m_objects[h].chart = std::move(chart);
    return h;
}

int TdtmReport::RegisterObject(std::unique_ptr<TqdNode> tree) {
    const int h = m_nextHandle++;
    m_objects[h].tree = std::move(tree);
    return h;
}

void TdtmReport::ClearObjects() { m_objects.clear(); }

TqdNode *TdtmReport::NodeByHandle(int handle) {
    // The scheme handle is checked before the map, and the main module's scheme is returned
    // without being registered.
    if (handle == m_schemeHandle && dtmMain && dtmMain->Scheme()) return dtmMain->Scheme();
    auto it = m_objects.find(handle);
    // Handle 0 and unknown handles throw "Object not found". A handle that holds a chart throws a
    // cast error.
    if (handle == 0 || it == m_objects.end()) throw objectNotFound();
    if (!it->second.tree) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return it->second.tree.get();
}

ReportLineChart *TdtmReport::ChartByHandle(int handle) {
    auto it = m_objects.find(handle);
    if (handle == 0 || it == m_objects.end()) {
        // The scheme handle names a tree, not a chart, so it is reported as a wrong type rather
        // than as missing.
        if (handle == m_schemeHandle && dtmMain && dtmMain->Scheme()) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
        throw objectNotFound();
    }
    if (!it->second.chart) throw EInvalidCast(QStringLiteral("Invalid class typecast"));
    return it->second.chart.get();
}

ReportLineChart *TdtmReport::ChartByText(const QString &text) {
    bool ok = false;
    // Text that is not a whole number, an unknown handle, or a handle that holds a tree all give
    // null, with no exception.
    const int handle = text.toInt(&ok);
    if (!ok) return nullptr;
    auto it = m_objects.find(handle);
    return it == m_objects.end() ? nullptr : it->second.chart.get();
}

QString TdtmReport::FilterCondition(const QString &zone, const QString &part) const {
    static const QStringList zones = {QStringLiteral("Contact"), QStringLiteral("Office"), QStringLiteral("People"), QStringLiteral("Event")};
    bool known = false;
    // Only these four zones are answered. Any other zone, or no chosen-filter hook, gives empty
    // text.
    for (const QString &z : zones) known = known || z.compare(zone, Qt::CaseInsensitive) == 0;
    if (!known || !ChosenFilterCondition) return QString();
    // The part is reduced to "mcjoin", in any case, or empty, which selects the where clause.
    return ChosenFilterCondition(zone, part.compare(QLatin1String("mcjoin"), Qt::CaseInsensitive) == 0 ? QStringLiteral("mcjoin") : QString());
}

void TdtmReport::ShowFrfPreview(const QString &fileName, QWidget *parent) {
    frpCommon.LoadFromFile(fileName);
    // The preview prepares the loaded report itself, so no PrepareReport call is needed here.
    ReportPreview::ShowPreparing(frpCommon, parent);
}

void TdtmReport::PrintFrf(const QString &fileName, int copies) {
    frpCommon.LoadFromFile(fileName);
    frpCommon.PrepareReport();
    // Prints on m_printer, so page settings chosen in psdCommonExecute apply to this job.
    PrintPreparedReport(frpCommon.Prepared, m_printer, copies, true);
}
