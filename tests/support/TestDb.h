#pragma once
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "Variant.h"

#include <QString>
#include <QStringList>

// Every row of the select as text ("<null>" for NULL), columns joined by "|";
// the transaction is started when needed and committed.
inline QStringList TextRows(FbDatabase &db, FbTransaction &t, const QString &sql) {
    t.startIfNeeded();
    FbStatement st(&db, &t);
    st.setSql(sql);
    st.execute();
    QStringList out;
    for (; !st.eof(); st.next()) {
        QStringList cols;
        for (int i = 0; i < st.fieldCount(); ++i) cols << (st.isNull(i) ? QStringLiteral("<null>") : st.value(i).toString());
        out << cols.join(u'|');
    }
    st.close();
    t.commit();
    return out;
}

// A connection with one write transaction, committed by the caller.
struct TestDb {
    FbDatabase db;
    FbTransaction t{&db};
    explicit TestDb(const QString &path) {
        db.setDatabaseName(path);
        db.open();
        db.setDefaultTransaction(&t);
    }
    // The first column of the first row; Empty when there is none.
    Variant one(const QString &sql) {
        FbStatement st(&db, &t);
        st.setAutoStartTransaction(true);
        st.setSql(sql);
        st.execute();
        Variant v = st.eof() ? Variant() : st.value(0);
        st.close();
        return v;
    }
    void exec(const QString &sql) {
        FbStatement st(&db, &t);
        st.setAutoStartTransaction(true);
        st.setSql(sql);
        st.execute();
        st.close();
    }
    qint64 count(const QString &table, const QString &where = QString()) {
        const QString from = table.startsWith(u't') ? u'"' + table + u'"' : table;
        return one(QStringLiteral("select count(*) from %1 %2").arg(from, where)).toInt64();
    }
};
