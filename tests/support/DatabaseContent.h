#pragma once
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"

#include <QCryptographicHash>
#include <QStringList>
#include <algorithm>

// Every row of every user table written out ("table|col=value|..."; blobs
// and text as hex of their bytes), sorted, with every generator's value: two
// databases hold the same data when their lists are equal. Tables named in
// skip are left out.
inline QStringList DatabaseContent(const QString &name, const QString &user = QString(), const QString &password = QString(),
                                   const QStringList &skip = {}) {
    FbDatabase db;
    db.setDatabaseName(name);
    if (!user.isEmpty()) db.setUserName(user);
    if (!password.isEmpty()) db.setPassword(password);
    db.open();
    FbTransaction t(&db, {QStringLiteral("read"), QStringLiteral("concurrency")});
    t.start();
    auto column = [&](const QString &sql) {
        QStringList out;
        FbStatement st(&db, &t);
        st.setSql(sql);
        for (st.execute(); !st.eof(); st.next()) out << st.value(0).toString();
        st.close();
        return out;
    };
    QStringList lines;
    const QStringList tables = column(QStringLiteral(
        "select trim(rdb$relation_name) from rdb$relations where coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null "
        "order by 1"));
    for (const QString &table : tables) {
        if (skip.contains(table)) continue;
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select * from \"%1\"").arg(table));
        for (st.execute(); !st.eof(); st.next()) {
            QString line = table;
            for (int i = 0; i < st.fieldCount(); ++i) {
                line += u'|' + st.column(i).name + u'=';
                if (st.isNull(i))
                    line += QStringLiteral("<null>");
                else if (st.column(i).isBlob())
                    line += QString::fromLatin1(st.blobBytes(i).toHex());
                else
                    line += st.value(i).toString();
            }
            lines << line;
        }
        st.close();
    }
    for (const QString &g : column(QStringLiteral("select trim(rdb$generator_name) from rdb$generators where "
                                                  "coalesce(rdb$system_flag, 0) = 0 order by 1")))
        lines << QStringLiteral("generator %1=%2").arg(g, column(QStringLiteral("select gen_id(\"%1\", 0) from rdb$database").arg(g)).value(0));
    t.commit();
    db.close();
    std::sort(lines.begin(), lines.end());
    return lines;
}

// "" when equal, else the first line where they part and how many lines each has.
inline QString ContentDifference(const QStringList &a, const QStringList &b) {
    if (a == b) return QString();
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        if (a[i] != b[i]) return QStringLiteral("line %1:\n  %2\n  %3").arg(i).arg(a[i].left(300), b[i].left(300));
    return QStringLiteral("%1 lines against %2").arg(a.size()).arg(b.size());
}
