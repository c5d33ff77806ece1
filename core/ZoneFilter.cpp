#include "ZoneFilter.h"

#include "DatePeriodValue.h"
#include "FieldMC.h"
#include "UdtmMain.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"

#include <QRegularExpression>
#include <cmath>
#include <memory>

namespace {
const char *const kZoneTables[ZoneCount] = {"Contact", "Office", "People", "Event"};
const char *const kTextChildren[ZoneCount] = {"contact", "office", "people", "event"};

QString column(const QString &alias, const QString &fieldName) { return alias + QStringLiteral(".\"f") + fieldName + u'"'; }

QString sqlLiteral(const QString &value) {
    QString v = value;
    return u'\'' + v.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// A "zone" or "rule" text: not a whole number counts as 0; a number outside
// 0..3 is refused, as no list statement could hold it.
int smallNumber(TqdNode *value, const QString &child) {
    const QString text = NodeText(value, child).trimmed();
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok) return 0;
    if (n < 0 || n > 3)
        throw EZoneFilterError(QStringLiteral("Условие фильтра: недопустимое значение %1 = %2").arg(child, text));
    return n;
}

double qdStrToFloat(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return 0;
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d)) throw EZoneFilterError(QStringLiteral("qdStrToFloat: Invalid floating point value"));
    return d;
}

// Conditions of the zone pages form as a condition list.
void collectZonePages(TqdNode *zonePages, TqdNode *values) {
    for (int n = 0; n < ZoneCount; ++n) {
        TqdNode *page = zonePages->ChildByName(QString::number(n));
        if (NodeText(page, QStringLiteral("active")) != QLatin1String("1")) continue;
        TqdNode *table = dtmMain ? FindEntry(dtmMain->Scheme()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("tables")),
                                             ZoneTableName(n))
                                 : nullptr;
        TqdNode *conditions = page->ChildByName(QStringLiteral("values"));
        for (int i = 0; i < conditions->ChildCount(); ++i) {
            TqdNode *c = conditions->Child(i);
            const QString name = NodeText(c, QStringLiteral("name"));
            TqdNode *field = table ? FindField(table, name) : nullptr;
            if (!field) continue;
            TqdNode *v = values->AddChild(QStringLiteral("value"));
            v->AddChild(QStringLiteral("name"))->Content().SetString(NodeText(field, QStringLiteral("name")));
            v->AddChild(QStringLiteral("val"))->Content().SetString(NodeText(c, QStringLiteral("val")));
            v->AddChild(QStringLiteral("zone"))->Content().SetInteger(n);
            v->AddChild(QStringLiteral("rule"))->Content().SetInteger(0);
        }
    }
}
} // namespace

QString ZoneTableName(int zone) {
    if (zone < 0 || zone >= ZoneCount) throw EZoneFilterError(QStringLiteral("zone %1 out of range").arg(zone));
    return QLatin1String(kZoneTables[zone]);
}

TprgZoneAliases DefaultZoneAliases() {
    TprgZoneAliases a;
    a[zContact] = {QStringLiteral("c"), QStringLiteral("fo"), QStringLiteral("fp"), QStringLiteral("fe")};
    a[zOffice] = {QString(), QStringLiteral("o"), QStringLiteral("fp"), QStringLiteral("fe")};
    a[zPeople] = {QString(), QString(), QStringLiteral("p"), QStringLiteral("fe")};
    a[zEvent] = {QString(), QString(), QString(), QStringLiteral("e")};
    return a;
}

QString TprgZoneParams::WhereWithLiterals() const {
    // One pass over whole placeholders: ":fv1" is not the start of ":fv10",
    // and a value that looks like a placeholder stays as it is.
    static const QRegularExpression re(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    QString out;
    qsizetype from = 0;
    for (auto it = re.globalMatch(where); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        for (const auto &p : parameters) {
            if (p.first != name) continue;
            out += where.mid(from, m.capturedStart() - from) + sqlLiteral(p.second);
            from = m.capturedEnd();
            break;
        }
    }
    return out + where.mid(from);
}

QString WrapZoneCondition(const QString &text) {
    if (text.isEmpty()) return QString();
    return QStringLiteral(" and (") + text + u')';
}

TqdNode *FindZoneField(int zone, const QString &name) {
    const QString tableName = ZoneTableName(zone);
    if (!dtmMain || !dtmMain->Scheme()) throw EZoneFilterError(QStringLiteral("table %1 not found").arg(tableName));
    TqdNode *tables = dtmMain->Scheme()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("tables"));
    TqdNode *table = FindEntry(tables, tableName);
    if (!table) throw EZoneFilterError(QStringLiteral("table %1 not found").arg(tableName));
    TqdNode *field = FindField(table, name);
    if (!field) throw EZoneFilterError(QStringLiteral("field %1 in table %2 not found").arg(name, tableName));
    return field;
}

void CheckConditionText(const QString &text) {
    const auto refuse = [](const QString &why) {
        throw EZoneFilterError(QStringLiteral("Текст условия отклонён: %1").arg(why));
    };
    int depth = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\'' || c == u'"') {
            const int close = text.indexOf(c, i + 1);
            if (close < 0) refuse(QStringLiteral("незакрытая кавычка"));
            i = close;   // a doubled quote just opens the next literal
            continue;
        }
        if (c == u';') refuse(QStringLiteral("точка с запятой"));
        if (c == u'-' && i + 1 < text.size() && text.at(i + 1) == u'-') refuse(QStringLiteral("комментарий \"--\""));
        if (c == u'/' && i + 1 < text.size() && text.at(i + 1) == u'*') refuse(QStringLiteral("комментарий \"/*\""));
        if (c == u'(') ++depth;
        if (c == u')' && --depth < 0) refuse(QStringLiteral("лишняя закрывающая скобка"));
    }
    if (depth != 0) refuse(QStringLiteral("незакрытая скобка"));
}

void MakeZoneParams(TqdNode *document, TprgZoneFilter &result, bool wrap, const TprgZoneAliases &aliases) {
    for (TprgZoneParams &z : result) z.Clear();
    if (!document) return;

    TqdNode *values = document->ChildByName(QStringLiteral("values"));
    if (values->Exists() && values->ChildByName(QStringLiteral("contact"))->Exists()) {
        // Ready SQL texts: an administrator's tool, and each must stay inside
        // the parentheses it is wrapped in.
        if (dtmMain) dtmMain->CheckAdmin();
        for (int k = 0; k < ZoneCount; ++k) {
            const QString text = NodeText(values, QLatin1String(kTextChildren[k]));
            CheckConditionText(text);
            result[k].where = WrapZoneCondition(text);
        }
        return;
    }

    std::unique_ptr<TqdNode> temporary;
    TqdNode *zonePages = document->ChildByName(QStringLiteral("zone"));
    if (!values->Exists() && zonePages->Exists()) {
        temporary = std::make_unique<TqdNode>(nullptr, QStringLiteral("values"));
        collectZonePages(zonePages, temporary.get());
        values = temporary.get();
    }

    // The contact statement's split form: only for the statement whose joins
    // it writes out below.
    const TprgZoneAliases standard = DefaultZoneAliases();
    bool splits = aliases[zContact][zContact] == standard[zContact][zContact];
    for (int l = zOffice; l < ZoneCount; ++l)
        splits = splits && (aliases[zContact][l].isEmpty() || aliases[zContact][l] == standard[zContact][l]);
    std::array<QStringList, ZoneCount> ownTests;   // zone 0: plain tests; MC counts kept apart to run after them
    QStringList ownCounts;
    std::array<bool, ZoneCount> noNullRow{};       // a zone's tests all fail on the empty row of a contact without rows

    for (int k = 0; k < ZoneCount; ++k) {
        TprgZoneParams &zone = result[k];
        QString text;
        bool first = true;
        for (int pos = 0; pos < values->ChildCount(); ++pos) {
            TqdNode *cond = values->Child(pos);
            const int l = smallNumber(cond, QStringLiteral("zone"));
            const int r = smallNumber(cond, QStringLiteral("rule"));
            const QString alias = aliases[k][l];
            if (alias.isEmpty()) continue;
            zone.zones |= static_cast<std::uint8_t>(1u << l);

            const QString name = NodeText(cond, QStringLiteral("name"));
            TqdNode *field = FindZoneField(l, name);
            const TqdZoneTest kindTest = XKindInfo(XTypeKind(NodeText(field, QStringLiteral("type")))).zoneTest;
            const QString col = column(alias, name);

            QString connector, negation;
            const bool negated = r == 1 || r == 3;
            if (first) {
                negation = negated ? QStringLiteral("not ") : QString();
                first = false;
            } else {
                if (k == zContact && r >= 2) splits = false;
                connector = r < 2 ? QStringLiteral("and") : QStringLiteral("or");
                negation = negated ? QStringLiteral("not") : QString();
            }

            const QString value = NodeText(cond, QStringLiteral("val"));
            const QString param = QStringLiteral("fv") + QString::number(pos);
            QString c, anyChoice;
            switch (kindTest) {
            case TqdZoneTest::Text:
                // An empty column reads as the empty text: it holds no other
                // text, and the test stays true or false under "not".
                c = QStringLiteral("upper(coalesce(%1, '') collate pxw_cyrl) containing :%2").arg(col, param);
                zone.parameters.append({param, value.toUpper()});
                break;
            case TqdZoneTest::Number: {
                const double d = std::nearbyint(qdStrToFloat(value));
                c = col + QStringLiteral("='") + QString::number(static_cast<qint64>(d)) + u'\'';
                break;
            }
            case TqdZoneTest::Period: {
                if (value.size() != 21)
                    throw EZoneFilterError(QStringLiteral("Условие по полю %1: значение \"%2\" не является периодом").arg(name, value));
                c = PeriodToSQL(TextToPeriod(value), col);
                break;
            }
            case TqdZoneTest::Key:
                c = col + QStringLiteral(" = :") + param;
                zone.parameters.append({param, value});
                break;
            case TqdZoneTest::Choices: {
                const int n = static_cast<int>(value.size() / 12);
                if (n == 0) {
                    c = QStringLiteral("1=1");
                    break;
                }
                QStringList keys;
                for (int i = 0; i < n; ++i) {
                    const QString p = param + u'_' + QString::number(i);
                    keys << u':' + p;
                    zone.parameters.append({p, value.mid(i * 12, 12)});
                }
                // Only the record's own choices are looked up: an index on the
                // class or the value would be read whole for every record.
                const QString rows = QStringLiteral("from \"tMCData\" mcd where (mcd.\"fRef\" = %1.\"fObject\") and (mcd.\"fClass\" || '' = %2)"
                                                    " and (mcd.\"fVal\" || '' in (%3))")
                                         .arg(alias, sqlLiteral(FieldMCClass(field)), keys.join(QStringLiteral(", ")));
                c = QStringLiteral("(select count(*) ") + rows + QStringLiteral(") = ") + QString::number(n);
                anyChoice = QStringLiteral("exists(select 1 ") + rows + u')';
                break;
            }
            case TqdZoneTest::None: throw EZoneFilterError(QStringLiteral("Unknown type"));
            }

            if (kindTest != TqdZoneTest::Choices && (r == 1 || r == 3))
                text += u' ' + connector + QStringLiteral(" ((") + negation + QStringLiteral(" (") + c + QStringLiteral("))") +
                        QStringLiteral(" or (") + col + QStringLiteral(" is null))");
            else
                text += u' ' + connector + u' ' + negation + QStringLiteral(" (") + c + QStringLiteral(") ");

            if (k == zContact && splits) {
                // The server tests a count only after the list's own joins,
                // an exists on the record itself: the exists, implied by the
                // count, goes first.
                const QString test = !negated ? (anyChoice.isEmpty() ? u'(' + c + u')' : u'(' + anyChoice + QStringLiteral(" and (") + c + QStringLiteral("))"))
                                     : kindTest == TqdZoneTest::Choices
                                         ? QStringLiteral("(not (") + c + QStringLiteral("))")
                                         : QStringLiteral("((not (") + c + QStringLiteral(")) or (") + col + QStringLiteral(" is null))");
                if (l == zContact) (kindTest == TqdZoneTest::Choices ? ownCounts : ownTests[zContact]) << test;
                else ownTests[l] << test;
                // Whether the test is sure to fail on a row of NULLs.
                bool failsOnNull = false;
                if (kindTest == TqdZoneTest::Choices) failsOnNull = negated == (value.size() / 12 == 0);
                else if (!negated)   // the empty column holds only the empty text; blanks are text too
                    failsOnNull = kindTest != TqdZoneTest::Text || !value.isEmpty();
                if (failsOnNull) noNullRow[l] = true;
            }
        }
        if (!text.isEmpty()) zone.where = wrap ? WrapZoneCondition(text) : text;
    }

    // Conditions joined by "and" fall apart by zone: the contact's own tests,
    // then one subquery per joined zone, so each contact that fails its own
    // tests costs no join, and a zone without tests costs none at all. A
    // contact with no row in a zone is tested, as the joined statement does,
    // on an empty row, unless some test of the zone surely fails on it.
    if (splits) {
        static const char *const tables[ZoneCount] = {nullptr, "tOffice", "tPeople", "tEvent"};
        static const char *const switches[ZoneCount] = {nullptr, "no", "np", "ne"};
        QStringList tests = ownTests[zContact] + ownCounts;
        for (int l = zOffice; l < ZoneCount; ++l) {
            if (ownTests[l].isEmpty()) continue;
            const QString a = aliases[zContact][l], c = aliases[zContact][zContact];
            const QString rows = QStringLiteral("(%1.\"fContact\" = %2.\"fObject\") and (%1.\"fObject\" || '' < :\"%3\")")
                                     .arg(a, c, QLatin1String(switches[l]));
            const QString all = ownTests[l].join(QStringLiteral(" and "));
            tests << (noNullRow[l] ? QStringLiteral("exists(select 1 from \"%1\" %2 where %3 and %4)").arg(QLatin1String(tables[l]), a, rows, all)
                                   : QStringLiteral("exists(select 1 from rdb$database left join \"%1\" %2 on %3 where %4)")
                                         .arg(QLatin1String(tables[l]), a, rows, all));
        }
        if (!tests.isEmpty()) result[zContact].ownWhere = WrapZoneCondition(tests.join(QStringLiteral(" and ")));
    }
}
