/*
 * Applies a newer scheme to an open database by comparing the old and new meta/dbobjects,
 * meta/types and meta/tables trees and running DDL one statement at a time. Run goes through a
 * fixed order of counted stages. It drops old triggers, procedures, indexes, keys and external
 * functions, reconnects, then alters, drops and creates tables and columns. After that it creates
 * functions, keys, indexes, procedure headers, bodies and triggers, and may rebuild two index
 * tables. Each statement commits on its own, so an interrupted run leaves the database part way. A
 * TqdUpgradeResume names the stage to begin from, and on resumed stages the system tables are
 * asked which objects already exist.
 */
#include "UqdUpgrade.h"

#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdDDL.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"

#include <QVector>
#include <csignal>

// Shown and logged by CheckDatabase when its probe alter fails while the probe procedure exists.
QString UsersConnectedMessage() {
    return QStringLiteral("С базой данных работают пользователи, продолжение невозможно");
}

void UpgradeKillPoint(const QString &point) {
    // Read once, on the first call; an empty variable never matches. A point whose name equals the
    // variable kills the process at once, with no unwinding, leaving the database as the
    // statements so far committed it.
    static const QString wanted = qEnvironmentVariable("VR_UPGRADE_KILL_AT");
    if (!wanted.isEmpty() && wanted == point) std::raise(SIGKILL);
}

namespace {
// Follows child names one after another, e.g. {"meta", "types"} reads root/meta/types; each step
// is taken on whatever the previous ChildByName returned.
TqdNode *path(TqdNode *root, std::initializer_list<const char *> steps) {
    TqdNode *n = root;
    for (const char *s : steps) n = n->ChildByName(QString::fromLatin1(s));
    return n;
}

// A snapshot of the children in order, so the loops below walk a fixed list.
QVector<TqdNode *> children(TqdNode *list) {
    QVector<TqdNode *> out;
    for (int i = 0; i < list->ChildCount(); ++i) out << list->Child(i);
    return out;
}

// Entries whose names are empty or start with "*" are passed over, in tables and fields alike.
bool ignoredName(const QString &name) { return name.isEmpty() || name.startsWith(u'*'); }

// Fields whose "virtual" flag is "1" are passed over too: no column is altered, dropped or added
// for them.
bool ignoredField(TqdNode *field) { return ignoredName(NodeText(field, QStringLiteral("name"))) || SchemeFlag(field, QStringLiteral("virtual")); }

// "!UID" names the column UID itself (system tables); others get "f".
QString columnName(const QString &field) { return field.startsWith(u'!') ? field.mid(1) : QStringLiteral("f") + field; }

// The procedure text without its trailing terminator "^".
QString withoutTerminator(const QString &ddl) {
    // Removes the last character of the trimmed text whatever it is, so the text must end in the
    // terminator: "begin end ^\n" gives "begin end ".
    QString s = ddl.trimmed();
    s.chop(1);
    return s;
}

// One upgrade run. It holds references to the database, both scheme trees, the progress sink, the
// statement callback and the resume data, none of which it owns, so it must not outlive the call
// that made it.
class Upgrade {
public:
    Upgrade(FbDatabase &db, TqdNode *oldScheme, TqdNode *newScheme, TqdProgress *progress,
            const std::function<void(const QString &)> &onStatement, const TqdUpgradeResume &resume)
        : m_db(db), m_old(oldScheme), m_new(newScheme), m_progress(progress), m_onStatement(onStatement), m_resume(resume),
          m_tr(&db) {}

    void Run();

private:
    void ExecDDL(const QString &sql);
    // False for a stage an interrupted upgrade had finished: it is passed over.
    bool Begin(const QString &caption, int steps);
    // Numbers a stage without a caption; false when it is passed over.
    bool NextStage();
    // fromStage 0 or 1 is a fresh run: no stage is skipped and every existence probe answers no.
    bool Resuming() const { return m_resume.fromStage > 1; }
    // Whether the query finds a row; only asked while resuming.
    bool Found(const QString &sql, const QStringList &params, bool always = false);
    bool ProcedureExists(const QString &name) {
        return Found(QStringLiteral("select 1 from rdb$procedures where rdb$procedure_name = :p0"), {name});
    }
    bool TableExists(const QString &table) {
        return Found(QStringLiteral("select 1 from rdb$relations where rdb$relation_name = :p0"), {table});
    }
    bool ColumnExists(const QString &table, const QString &column) {
        return Found(QStringLiteral("select 1 from rdb$relation_fields where rdb$relation_name = :p0 and rdb$field_name = :p1"),
                     {table, column});
    }
    // Names of keys, indexes and external functions the DDL leaves unquoted.
    bool ObjectExists(const QString &systemTable, const QString &column, const QString &name) {
        return Found(QStringLiteral("select 1 from %1 where upper(trim(%2)) = upper(:p0)").arg(systemTable, column), {name});
    }
    void Step() { m_progress->SetPosition(++m_position); }
    // Fires the kill point "stage<N>" once per stage: after the stage's first committed statement,
    // or when the next stage begins if none committed.
    void StageKillPoint() {
        if (m_killPending) UpgradeKillPoint(QStringLiteral("stage") + QString::number(m_stage));
        m_killPending = false;
    }
    // One object: the item on the log line, the status in the log file.
    // Tolerant items end in "Fail" and the stage goes on; others stop.
    template <class F>
    void Item(const QString &text, bool tolerant, F makeStatement);
    // Carries the current stage number, so whoever catches it learns at which stage the upgrade
    // stopped.
    [[noreturn]] void Stop(const QString &message) { throw EqdSchemeUpgradeError(message, m_stage); }

    void CheckDatabase();
    void ModifyTables();
    // Whether the newer scheme splits texts (into words, into fragments)
    // otherwise, by procedure name, and has the procedure rebuild that fills
    // the index again.
    static bool ProcedureChanged(TqdNode *oldObjects, TqdNode *newObjects, const QString &name, const QString &rebuild);

    FbDatabase &m_db;
    TqdNode *m_old;
    TqdNode *m_new;
    TqdProgress *m_progress;
    // A reference: the callback object must live as long as this Upgrade.
    const std::function<void(const QString &)> &m_onStatement;
    const TqdUpgradeResume &m_resume;
    // Every DDL statement of the upgrade goes through this one transaction.
    FbTransaction m_tr;
    // Counted by NextStage for every stage, skipped or not, so a stage keeps its number on a
    // resumed run.
    int m_stage = 0;
    int m_position = 0;
    // Set when a stage starts and cleared once that stage's kill point has had its chance.
    bool m_killPending = false;
};

void Upgrade::ExecDDL(const QString &sql) {
    // The callback sees the text before it runs, also for statements that then fail.
    if (m_onStatement) m_onStatement(sql);
    m_tr.commitOrRollback([&] { m_db.executeImmediate(sql, &m_tr); });
    // Reached only when commitOrRollback returns without throwing, so a failed statement fires no
    // kill point.
    StageKillPoint();
}

// Example: with fromStage 5, stages 1 to 4 still count up m_stage but return false here, and stage
// 5 is the first to run. The previous stage's pending kill point fires first, and onStage hears
// the number before the stage does any work.
bool Upgrade::NextStage() {
    StageKillPoint();
    ++m_stage;
    if (m_stage < m_resume.fromStage) return false;
    m_killPending = true;
    if (m_resume.onStage) m_resume.onStage(m_stage);
    return true;
}

bool Upgrade::Begin(const QString &caption, int steps) {
    if (!NextStage()) return false;
    // Each stage's progress bar counts from zero.
    m_position = 0;
    m_progress->BeginStage(caption, steps);
    return true;
}

bool Upgrade::Found(const QString &sql, const QStringList &params, bool always) {
    // Outside a resume the database is taken to hold none of the objects, so fresh runs make no
    // queries; CheckDatabase passes always to ask anyway.
    if (!Resuming() && !always) return false;
    // Its own read-only read-committed transaction, apart from m_tr, so it sees every statement
    // committed so far.
    FbTransaction tr(&m_db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    tr.start();
    FbStatement st(&m_db, &tr);
    st.setSql(sql);
    // Parameters are bound by position as p0, p1, and so on, matching the :p0 and :p1 of the
    // queries above.
    for (int i = 0; i < params.size(); ++i) st.setParam(QStringLiteral("p%1").arg(i), Variant(params.at(i)));
    st.execute();
    const bool found = !st.eof();
    st.close();
    tr.commit();
    return found;
}

// makeStatement runs inside the try, so an exception while building the text is reported like a
// failing statement. A tolerant failure writes the server message to the log file; a stop leaves
// the message to the exception.
template <class F>
void Upgrade::Item(const QString &text, bool tolerant, F makeStatement) {
    m_progress->AppendToLine(text + QStringLiteral("..."));
    m_progress->LogToFile(text);
    try {
        ExecDDL(makeStatement());
    } catch (const Exception &e) {
        m_progress->AppendAndEndLine(QStringLiteral("Fail"));
        if (!tolerant) Stop(e.message());
        m_progress->LogToFile(e.message());
        return;
    }
    m_progress->Ok();
}

void Upgrade::CheckDatabase() {
    // The server refuses to alter a procedure that another connection uses.
    m_progress->AppendToLine(QStringLiteral("Check database ..."));
    try {
        // The probe: altering pInitCheck to an empty body fails when another connection uses the
        // procedure.
        ExecDDL(QStringLiteral("alter procedure \"pInitCheck\" as begin end"));
    } catch (const Exception &e) {
        m_progress->AppendAndEndLine(QStringLiteral("Fail"));
        // Without the procedure the check tells nothing of other users.
        bool missing = false;
        try {
            // If even this query fails, missing stays false and the failure is reported as
            // connected users.
            missing = !Found(QStringLiteral("select 1 from rdb$procedures where rdb$procedure_name = 'pInitCheck'"), {}, true);
        } catch (const Exception &) {
        }
        // A missing procedure means the alter failed for some other reason, so that server message
        // is what stops the upgrade.
        if (missing) {
            m_progress->LogToFile(e.message());
            Stop(e.message());
        }
        m_progress->AddLine(UsersConnectedMessage());
        m_progress->LogToFile(UsersConnectedMessage());
        m_progress->LogToFile(e.message());
        Stop(UsersConnectedMessage());
    }
    m_progress->Ok();
}

void Upgrade::Run() {
    TqdNode *oldObjects = path(m_old, {"meta", "dbobjects"});
    TqdNode *newObjects = path(m_new, {"meta", "dbobjects"});
    // Old procedures are listed once for stages 1 and 2, whose bars step once per procedure;
    // triggers add no steps.
    const auto oldProcs = children(oldObjects->ChildByName(QStringLiteral("procedures")));

    // 1; triggers go first, as they hold on to procedures and columns.
    if (Begin(QStringLiteral("Деактивация процедур"), int(oldProcs.size()))) {
        // The users check belongs to stage 1, so a run resumed at a later stage skips it.
        CheckDatabase();
        for (TqdNode *t : children(oldObjects->ChildByName(QStringLiteral("triggers")))) {
            const QString name = NodeText(t, QStringLiteral("name"));
            // On resume, a trigger already dropped is passed over instead of ending its line in
            // Fail.
            if (Resuming() && !ObjectExists(QStringLiteral("rdb$triggers"), QStringLiteral("rdb$trigger_name"), name)) continue;
            Item(name, true, [&] { return QStringLiteral("drop trigger \"%1\";").arg(name); });
        }
        for (TqdNode *p : oldProcs) {
            // Each old procedure is altered to the stub form ProcedureStubDDL gives its ddl, the
            // same form stage 13 creates as a header, and only in stage 2 are they dropped.
            Item(NodeText(p, QStringLiteral("name")), true,
                 [&] { return withoutTerminator(CreateToAlterDDL(ProcedureStubDDL(NodeText(p, QStringLiteral("ddl"))))); });
            Step();
        }
    }
    // 2
    if (Begin(QStringLiteral("Удаление процедур"), int(oldProcs.size()))) {
        // Drops are tolerant: a procedure already gone, as on a resumed run, only ends its line in
        // Fail.
        for (TqdNode *p : oldProcs) {
            const QString name = NodeText(p, QStringLiteral("name"));
            Item(name, true, [&] { return QStringLiteral("drop procedure \"%1\";").arg(name); });
            Step();
        }
    }
    // 3: the server keeps the dropped procedures' requests per connection.
    if (NextStage()) {
        try {
            m_db.close();
            m_db.open();
        } catch (const Exception &e) {
            Stop(e.message());
        }
        UpgradeKillPoint(QStringLiteral("stage3"));
        m_killPending = false;
    }
    // 4
    const auto oldIndexes = children(oldObjects->ChildByName(QStringLiteral("indexes")));
    if (Begin(QStringLiteral("Удаление индексов"), int(oldIndexes.size()))) {
        for (TqdNode *entry : oldIndexes) {
            // The bar steps once per entry of the list, not once per index inside it.
            for (TqdNode *index : children(entry->ChildByName(QStringLiteral("indexes")))) {
                QString name;
                try {
                    // While dropping, an entry whose index name cannot be made is reported and
                    // skipped; in stage 12 the same failure stops the upgrade.
                    name = IndexName(entry, index);
                } catch (const Exception &e) {
                    m_progress->AddLine(e.message());
                    continue;
                }
                // Unquoted, like the key and function names below, which is why ObjectExists
                // compares in upper case.
                Item(name, true, [&] { return QStringLiteral("drop index %1;").arg(name); });
            }
            Step();
        }
    }
    // 5, 6
    auto dropKeys = [&](const QString &caption, const QString &list) {
        const auto keys = children(oldObjects->ChildByName(list));
        if (!Begin(caption, int(keys.size()))) return;
        for (TqdNode *k : keys) {
            const QString name = NodeText(k, QStringLiteral("name"));
            Item(name, true, [&] {
                // The table comes from the key's own ddl in the old scheme, so the new scheme need
                // not know the table.
                return QStringLiteral("alter table \"%1\" drop constraint %2;")
                    .arg(AlterTableName(NodeText(k, QStringLiteral("ddl"))), name);
            });
            Step();
        }
    };
    // Foreign keys go before primary keys, as a primary key still referred to by a foreign key
    // cannot be dropped.
    dropKeys(QStringLiteral("Удаление внешних ключей"), QStringLiteral("fkeys"));
    dropKeys(QStringLiteral("Удаление первичных ключей"), QStringLiteral("pkeys"));
    // 7
    const auto oldUdfs = children(oldObjects->ChildByName(QStringLiteral("udfs")));
    if (Begin(QStringLiteral("Удаление внешних функций"), int(oldUdfs.size()))) {
        for (TqdNode *u : oldUdfs) {
            const QString name = NodeText(u, QStringLiteral("name"));
            Item(name, true, [&] { return QStringLiteral("DROP EXTERNAL FUNCTION %1;").arg(name); });
            Step();
        }
    }
    // 8
    ModifyTables();
    // 9 to 11; a resumed stage passes over what it had made.
    auto createFromDDL = [&](const QString &caption, const QString &list, const QString &systemTable, const QString &column) {
        // Creation is not tolerant: the first failure stops the upgrade with this stage's number.
        const auto objects = children(newObjects->ChildByName(list));
        if (!Begin(caption, int(objects.size()))) return;
        for (TqdNode *o : objects) {
            const QString name = NodeText(o, QStringLiteral("name"));
            if (ObjectExists(systemTable, column, name)) {
                m_progress->AppendToLine(name + QStringLiteral("..."));
                m_progress->Ok();
            } else {
                // Unlike procedure texts, the stored ddl is run without removing a terminator.
                Item(name, false, [&] { return NodeText(o, QStringLiteral("ddl")); });
            }
            Step();
        }
    };
    createFromDDL(QStringLiteral("Создание внешних функций"), QStringLiteral("udfs"), QStringLiteral("rdb$functions"),
                  QStringLiteral("rdb$function_name"));
    // Primary keys come before the foreign keys that refer to them.
    createFromDDL(QStringLiteral("Создание первичных ключей"), QStringLiteral("pkeys"), QStringLiteral("rdb$relation_constraints"),
                  QStringLiteral("rdb$constraint_name"));
    createFromDDL(QStringLiteral("Создание внешних ключей"), QStringLiteral("fkeys"), QStringLiteral("rdb$relation_constraints"),
                  QStringLiteral("rdb$constraint_name"));
    // 12
    const auto newIndexes = children(newObjects->ChildByName(QStringLiteral("indexes")));
    if (Begin(QStringLiteral("Создание индексов"), int(newIndexes.size()))) {
        for (TqdNode *entry : newIndexes) {
            for (TqdNode *index : children(entry->ChildByName(QStringLiteral("indexes")))) {
                QString name;
                try {
                    name = IndexName(entry, index);
                } catch (const Exception &e) {
                    // Stop never returns, so name is always set below.
                    Stop(e.message());
                }
                if (ObjectExists(QStringLiteral("rdb$indices"), QStringLiteral("rdb$index_name"), name)) {
                    m_progress->AppendToLine(name + QStringLiteral("..."));
                    m_progress->Ok();
                    continue;
                }
                Item(name, false, [&] { return CreateIndexDDL(entry, index); });
            }
            Step();
        }
    }
    // 13, 14: headers first, so that any body may call any procedure.
    const auto newProcs = children(newObjects->ChildByName(QStringLiteral("procedures")));
    // Headers come from the stub form of the new ddl; on resume, procedures already present are
    // kept.
    if (Begin(QStringLiteral("Создание заголовков процедур"), int(newProcs.size()))) {
        for (TqdNode *p : newProcs) {
            const QString name = NodeText(p, QStringLiteral("name"));
            if (ProcedureExists(name)) {
                m_progress->AppendToLine(name + QStringLiteral("..."));
                m_progress->Ok();
            } else {
                Item(name, false, [&] { return withoutTerminator(ProcedureStubDDL(NodeText(p, QStringLiteral("ddl")))); });
            }
            Step();
        }
    }
    if (Begin(QStringLiteral("Создание процедур"), int(newProcs.size()))) {
        for (TqdNode *p : newProcs) {
            // Every body is altered again even on resume, since an alter can run again on a
            // procedure that stage 13 made.
            Item(NodeText(p, QStringLiteral("name")), false,
                 [&] { return withoutTerminator(CreateToAlterDDL(NodeText(p, QStringLiteral("ddl")))); });
            Step();
        }
        // "create or alter": a resumed stage makes them again.
        for (TqdNode *t : children(newObjects->ChildByName(QStringLiteral("triggers"))))
            Item(NodeText(t, QStringLiteral("name")), false,
                 [&] { return withoutTerminator(CreateToCreateOrAlterDDL(NodeText(t, QStringLiteral("ddl")))); });
    }
    // 15: words the older tokenizer indexed are not the words the newer one
    // finds, so an index in use is built again by the newer one.
    if (ProcedureChanged(oldObjects, newObjects, QStringLiteral("pFTIWords"), QStringLiteral("pFTIRebuild")) &&
        Begin(QStringLiteral("Перестроение индекса слов"), 1)) {
        // Within one execute block: only when tDatabase has fFTIActive = 1 are all rows of tFTI
        // deleted and pFTIRebuild read through to its end; the empty loop body only drives the
        // selectable procedure.
        Item(QStringLiteral("tFTI"), false, [] {
            return QStringLiteral("execute block as declare variable o char(12); begin "
                                  "if (exists(select 1 from \"tDatabase\" where \"fFTIActive\" = 1)) then begin "
                                  "delete from \"tFTI\"; "
                                  "for select \"oObject\" from \"pFTIRebuild\" into :o do begin end "
                                  "end end");
        });
        Step();
    }
    // 16: the same for the contacts' name fragments, which an older
    // database may not have had at all.
    if (ProcedureChanged(oldObjects, newObjects, QStringLiteral("pNameFrags"), QStringLiteral("pNameFragRebuild")) &&
        Begin(QStringLiteral("Заполнение указателя фрагментов названий"), 1)) {
        // Stage numbers are counted, not fixed: if the word index needed no rebuild, Begin above
        // was never called and this stage takes number 15.
        Item(QStringLiteral("tNameFrag"), false, [] { return QStringLiteral("execute procedure \"pNameFragRebuild\""); });
        Step();
    }
    // Fires the last stage's kill point if that stage ran no statement.
    StageKillPoint();
}

// Example: an old scheme without pNameFrags gives "" against the new text, so a new scheme with
// both pNameFrags and pNameFragRebuild answers true; without the rebuild procedure in the new
// scheme it answers false. Texts are compared trimmed, and only the first entry of a name counts.
bool Upgrade::ProcedureChanged(TqdNode *oldObjects, TqdNode *newObjects, const QString &name, const QString &rebuild) {
    const auto ddlOf = [](TqdNode *objects, const QString &name) -> QString {
        for (TqdNode *p : children(objects->ChildByName(QStringLiteral("procedures"))))
            if (NodeText(p, QStringLiteral("name")) == name) return NodeText(p, QStringLiteral("ddl")).trimmed();
        return QString();
    };
    const QString newer = ddlOf(newObjects, name);
    if (newer.isEmpty() || ddlOf(newObjects, rebuild).isEmpty()) return false;
    return ddlOf(oldObjects, name) != newer;
}

void Upgrade::ModifyTables() {
    TqdNode *oldTypes = path(m_old, {"meta", "types"});
    TqdNode *newTypes = path(m_new, {"meta", "types"});
    const auto oldTables = children(path(m_old, {"meta", "tables"}));
    const auto newTables = children(path(m_new, {"meta", "tables"}));
    // The bar counts old tables only; tables created in the second pass take no step.
    if (!Begin(QStringLiteral("Модификация таблиц"), int(oldTables.size()))) return;

    auto findTable = [](const QVector<TqdNode *> &tables, const QString &name) -> TqdNode * {
        for (TqdNode *t : tables)
            if (NodeText(t, QStringLiteral("name")) == name) return t;
        return nullptr;
    };
    // Stop never returns; the last return only gives the lambda one return type on every path.
    auto typeText = [&](TqdNode *types, TqdNode *field) {
        try {
            return ColumnTypeDDL(types, field);
        } catch (const Exception &e) {
            Stop(e.message());
        }
        return QString();
    };

    QVector<TqdNode *> pairedTables;
    QStringList defaults;
    for (TqdNode *oldTable : oldTables) {
        const QString t = NodeText(oldTable, QStringLiteral("name"));
        if (ignoredName(t)) {
            Step();
            continue;
        }
        m_progress->AddLine(t);
        // Tables pair by exact name with the first new table of that name; the table's name in SQL
        // is "t" plus the name, e.g. Client becomes tClient.
        TqdNode *newTable = findTable(newTables, t);
        if (!newTable) {
            // On resume a table dropped before the interruption is passed over; outside a resume
            // the drop always runs and a failure stops.
            if (Resuming() && !TableExists(QStringLiteral("t") + t)) {
                Step();
                continue;
            }
            Item(QStringLiteral("Удаление таблицы ") + t, false, [&] { return QStringLiteral("drop table \"t%1\";").arg(t); });
            Step();
            continue;
        }
        pairedTables << newTable;
        QVector<TqdNode *> pairedFields;
        for (TqdNode *oldField : children(oldTable->ChildByName(QStringLiteral("fields")))) {
            if (ignoredField(oldField)) continue;
            const QString f = NodeText(oldField, QStringLiteral("name"));
            TqdNode *newField = FindField(newTable, f);
            if (newField) {
                pairedFields << newField;
                // The full column type texts each scheme resolves are compared, and an alter is
                // issued only when they differ, using the new scheme's SQL type.
                if (typeText(oldTypes, oldField) != typeText(newTypes, newField)) {
                    Item(QStringLiteral("Изменение типа поля ") + f, false, [&] {
                        return QStringLiteral("alter table \"t%1\" alter \"%2\" type %3;")
                            .arg(t, columnName(f), ColumnSQLType(newTypes, newField));
                    });
                }
            } else if (!Resuming() || ColumnExists(QStringLiteral("t") + t, columnName(f))) {
                Item(QStringLiteral("Удаление поля ") + f, false,
                     [&] { return QStringLiteral("alter table \"t%1\" drop \"%2\";").arg(t, columnName(f)); });
            }
        }
        QStringList refstr;
        for (TqdNode *newField : children(newTable->ChildByName(QStringLiteral("fields")))) {
            // Pairing is by node, so a field renamed between schemes counts as one dropped and one
            // added.
            if (ignoredField(newField) || pairedFields.contains(newField)) continue;
            const QString f = NodeText(newField, QStringLiteral("name"));
            const QString type = typeText(newTypes, newField);
            // Outside a resume ColumnExists answers no, so the add always runs; on resume a column
            // added before the stop is kept.
            if (!ColumnExists(QStringLiteral("t") + t, columnName(f)))
                Item(QStringLiteral("Добавление поля ") + f, false,
                     [&] { return QStringLiteral("alter table \"t%1\" add \"%2\" %3;").arg(t, columnName(f), type); });
            // Refstr fields are gathered even when their column already existed, so a resumed run
            // sets them again.
            if (IsXKindName(NodeText(newField, QStringLiteral("type")), xkRefStr)) refstr << f;
        }
        if (!refstr.isEmpty()) {
            QStringList sets;
            for (const QString &f : std::as_const(refstr)) sets << QStringLiteral("\"%1\" = '-3'").arg(columnName(f));
            // Example: new refstr fields A and B of Client give update "tClient" set "fA" = '-3',
            // "fB" = '-3', which touches every row.
            defaults << QStringLiteral("update \"t%1\" set %2").arg(t, sets.join(QStringLiteral(", ")));
        }
        Step();
    }
    // Second pass: new tables that no old table paired with are created.
    for (TqdNode *newTable : newTables) {
        const QString t = NodeText(newTable, QStringLiteral("name"));
        if (ignoredName(t) || pairedTables.contains(newTable)) continue;
        // Only the first table of a name pairs; a later twin is not created twice.
        if (findTable(newTables, t) != newTable) continue;
        // TableExists answers only on resume; a fresh run creates every such table.
        if (TableExists(QStringLiteral("t") + t)) continue;
        Item(QStringLiteral("Создание таблицы ") + t, false, [&] { return CreateTableDDL(newTypes, newTable); });
    }
    m_progress->AppendToLine(QStringLiteral("Установка значений по умолчанию..."));
    m_progress->LogToFile(QStringLiteral("Установка значений по умолчанию"));
    // The updates run only after every table is altered, each committed on its own; the first
    // failure ends the line in Fail and stops.
    for (const QString &sql : std::as_const(defaults)) {
        try {
            ExecDDL(sql);
        } catch (const Exception &e) {
            m_progress->AppendAndEndLine(QStringLiteral("Fail"));
            Stop(e.message());
        }
    }
    m_progress->Ok();
}
} // namespace

// Runs a whole upgrade from the first stage with a default TqdUpgradeResume, passing each
// statement text to onStatement first; the temporary Upgrade lives only for this one statement.
void ApplyScheme(FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, TqdProgress *progress,
                 const std::function<void(const QString &)> &onStatement) {
    Upgrade(database, oldScheme, newScheme, progress, onStatement, TqdUpgradeResume()).Run();
}

// Resumes an interrupted upgrade at resume.fromStage with no statement callback; the empty
// std::function is a temporary that lasts while Run does, within this one statement.
void ApplyScheme(FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, TqdProgress *progress,
                 const TqdUpgradeResume &resume) {
    Upgrade(database, oldScheme, newScheme, progress, {}, resume).Run();
}
