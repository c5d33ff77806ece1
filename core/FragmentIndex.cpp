#include "FragmentIndex.h"

#include "Cp1251.h"
#include "FbDataSet.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"
#include "ZoneFilter.h"

#include <QHash>
#include <algorithm>
#include <vector>

namespace {
const QString Parameter = QStringLiteral("aNameFrag");

// The fragments of a folded word to read: of each two in a row one, the
// choice that reads the fewest rows in all.
QStringList CoveringFragments(const QString &folded, const QHash<QString, qint64> &count) {
    const int m = static_cast<int>(folded.size()) - 2;
    if (m < 2) return {};
    std::vector<qint64> taken(m), passed(m);   // the fewest rows to here, fragment i read or not
    std::vector<bool> takenAfterTaken(m);
    taken[0] = count.value(folded.mid(0, 3));
    passed[0] = 0;
    for (int i = 1; i < m; ++i) {
        takenAfterTaken[i] = taken[i - 1] <= passed[i - 1];
        taken[i] = count.value(folded.mid(i, 3)) + std::min(taken[i - 1], passed[i - 1]);
        passed[i] = taken[i - 1];
    }
    QStringList out;
    bool read = taken[m - 1] <= passed[m - 1];
    for (int i = m - 1; i >= 0; --i) {
        if (read) {
            out << folded.mid(i, 3);
            read = i > 0 && takenAfterTaken[i];
        } else {
            read = true;   // a fragment passed over has its neighbour read
        }
    }
    return out;
}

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

QByteArray FoldedNameBytes(const QString &text) {
    QByteArray b = Cp1251::encode(text);
    for (char &ch : b) {
        int k = static_cast<unsigned char>(ch);
        if ((k >= 97 && k <= 122) || k >= 224) k -= 32;
        else if (k == 168 || k == 184) k = 197;
        else if (k == 144 || k == 154 || (k >= 156 && k <= 159)) k -= 16;
        else if (k == 131) k = 129;
        else if (k == 162) k = 161;
        else if (k == 188) k = 163;
        else if (k == 180) k = 165;
        else if (k == 186) k = 170;
        else if (k == 191) k = 175;
        else if (k == 179) k = 178;
        else if (k == 190) k = 189;
        ch = static_cast<char>(k);
    }
    return b;
}

bool FragmentsCoveringWords(FbDatabase &db, FbTransaction &tr, const QStringList &words, QStringList &fragments) {
    tr.startIfNeeded();
    FbStatement st(&db, &tr);
    // Each fragment counted among the first 4000 contacts by key (all of them
    // in a smaller database), as pNameFragRarest counts them.
    st.setSql(QStringLiteral("select first 1 skip 4000 \"fObject\" from \"tContact\" where \"fObject\" > '000000000000' order by \"fObject\""));
    st.execute();
    const Variant upTo = st.eof() ? Variant::null() : st.value(0);
    st.close();
    st.setSql(upTo.isNull() ? QStringLiteral("select count(*) from \"tNameFrag\" where \"fFrag\" = :\"aFrag\"")
                            : QStringLiteral("select count(*) from \"tNameFrag\" where (\"fFrag\" = :\"aFrag\") and (\"fObject\" < :\"aUpTo\")"));
    QHash<QString, qint64> count;
    fragments.clear();
    qint64 rows = 0;
    for (const QString &word : words) {
        const QString folded = Cp1251::decode(FoldedNameBytes(word));
        for (int i = 0; i + NameFragmentLength <= folded.size(); ++i) {
            const QString f = folded.mid(i, NameFragmentLength);
            if (count.contains(f)) continue;
            st.setParam(QStringLiteral("aFrag"), Variant(f));
            if (!upTo.isNull()) st.setParam(QStringLiteral("aUpTo"), upTo);
            st.execute();
            count.insert(f, st.eof() ? 0 : st.value(0).toInt64());
            st.close();
        }
        for (const QString &f : CoveringFragments(folded, count))
            if (!fragments.contains(f)) {
                fragments << f;
                rows += count.value(f);
            }
    }
    return upTo.isNull() || rows <= 400;
}
