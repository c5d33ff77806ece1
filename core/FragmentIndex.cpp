#include "FragmentIndex.h"

#include "FbDataSet.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"
#include "ZoneFilter.h"

namespace {
const QString Parameter = QStringLiteral("aNameFrag");

int wholeNumber(TqdNode *value, const QString &child) {
    bool ok = false;
    const int n = NodeText(value, child).trimmed().toInt(&ok);
    return ok ? n : 0;
}
} // namespace

QStringList RequiredNameTexts(TqdNode *document) {
    QStringList texts;
    if (!document) return texts;
    TqdNode *values = document->ChildByName(QStringLiteral("values"));
    // Ready condition texts, and the zone pages' form, are searched as they are.
    if (!values->Exists() || values->ChildByName(QStringLiteral("contact"))->Exists()) return texts;
    for (int pos = 0; pos < values->ChildCount(); ++pos) {
        TqdNode *cond = values->Child(pos);
        const int rule = wholeNumber(cond, QStringLiteral("rule"));
        // An "or" after the first row makes no row a condition of every result.
        if (pos > 0 && rule >= 2) return {};
        const bool negated = rule == 1 || rule == 3;
        const bool joinedByAnd = pos == 0 ? !negated : rule == 0;
        if (!joinedByAnd || wholeNumber(cond, QStringLiteral("zone")) != zContact) continue;
        const QString name = NodeText(cond, QStringLiteral("name"));
        if (name != QLatin1String("Name")) continue;
        TqdNode *field = FindZoneField(zContact, name);
        const std::uint8_t kind = XTypeKind(NodeText(field, QStringLiteral("type")));
        if (kind != xkStringS && kind != xkStringM && kind != xkStringL) continue;
        // As the condition binds it.
        const QString text = NodeText(cond, QStringLiteral("val")).toUpper();
        if (text.trimmed().size() >= NameFragmentLength) texts << text;
    }
    return texts;
}

void JoinRarestNameFragment(FbDataSet &dataSet, const QStringList &texts, const QStringList &macros) {
    QStringList present;
    for (const QString &m : macros)
        if (dataSet.hasMacro(m)) {
            dataSet.setMacro(m, QString());
            present << m;
        }
    if (present.isEmpty() || texts.isEmpty() || !dataSet.database() || !dataSet.transaction()) return;
    QString rarest;
    qint64 fewest = -1;
    try {
        FbTransaction &tr = *dataSet.transaction();
        if (!tr.isActive()) tr.start();
        FbStatement st(dataSet.database(), &tr);
        st.setSql(QStringLiteral("select \"oFrag\", \"oCount\" from \"pNameFragRarest\"(:\"aText\")"));
        for (const QString &text : texts) {
            st.setParam(QStringLiteral("aText"), Variant(text));
            st.execute();
            if (!st.eof() && (fewest < 0 || st.value(1).toInt64() < fewest)) {
                rarest = st.value(0).toString();
                fewest = st.value(1).toInt64();
            }
            st.close();
        }
    } catch (const Exception &) {
        return;   // a database without the index: the scan finds the same rows
    }
    if (fewest < 0) return;
    // The fragment's rows lead and each finds its contact by key; the keys'
    // equality is kept from carrying the contacts' own tests over to them.
    const QString join = QStringLiteral(" join \"tNameFrag\" nf on (c.\"fObject\" = nf.\"fObject\" || '') and (nf.\"fFrag\" = :\"%1\")").arg(Parameter);
    for (const QString &m : present) dataSet.setMacro(m, join);
    dataSet.setParam(Parameter, Variant(rarest));
}
