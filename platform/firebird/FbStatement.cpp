/*
 * Wraps one dynamic SQL statement on an FbDatabase. The text set by setSql goes through macro
 * expansion and, unless parameter checking is off, parameter rewriting; named values live in slots
 * kept across text changes, and unnamed ones are kept by position. prepare allocates the server
 * handle and prepares the rewritten text in the statement's transaction, and describe sizes the
 * output and input descriptor areas, giving each column its own buffer. execute binds the values
 * into the input area and runs the statement; for a select it opens a cursor and fetches the first
 * row. value decodes each column into a Variant, and blobs move in segments. While a cursor is
 * open the statement listens for its transaction's end and closes the cursor then.
 */
#include "FbStatement.h"

#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbTransaction.h"

#include <QBuffer>
#include <cmath>
#include <cstring>

namespace {

constexpr int kMjdOfDayZero = 15018;          // 1899-12-30 as a Firebird day number
// Firebird times count ten-thousandths of a second, so a day is 864,000,000 units and noon is
// 432,000,000.
constexpr double kTimeUnitsPerDay = 86400.0 * 10000.0;
// Size of each blob segment written or read; it stays within the unsigned short length that the
// segment calls take.
constexpr int kSegment = 32 * 1024;

XSQLDA *da(std::vector<char> &v) { return reinterpret_cast<XSQLDA *>(v.data()); }
const XSQLDA *da(const std::vector<char> &v) { return reinterpret_cast<const XSQLDA *>(v.data()); }

// The area is a header plus n variables, all zeroed. At least one variable is kept so the area is
// never empty, and sqln tells the server how many variables fit.
void allocDa(std::vector<char> &v, int n) {
    v.assign(XSQLDA_LENGTH(std::max(n, 1)), '\0');
    XSQLDA *d = da(v);
    d->version = SQLDA_VERSION1;
    d->sqln = static_cast<ISC_SHORT>(std::max(n, 1));
}

// Maps the charset names used here to their Firebird ids; any other name gives 0.
int charsetId(const QString &name) {
    const QString n = name.toUpper();
    if (n == QLatin1String("UTF8")) return 4;
    if (n == QLatin1String("WIN1251")) return 52;
    if (n == QLatin1String("UNICODE_FSS")) return 3;
    return 0;
}

// Maximum bytes per character, used to turn a CHAR or VARCHAR byte length into a character count:
// 4 for UTF8, 3 for UNICODE_FSS, 1 for anything else.
int bytesPerChar(int charset) {
    switch (charset) {
    case 4: return 4;
    case 3: return 3;
    default: return 1;
    }
}

// Charset 0 takes the connection's. UTF8 and UNICODE_FSS decode as UTF-8, id 1 decodes as Latin-1,
// and everything else goes through the WIN1251 codec.
QString decodeText(const char *p, int len, int charset, int connCharset) {
    if (charset == 0) charset = connCharset;
    switch (charset) {
    case 4:
    case 3:
        return QString::fromUtf8(p, len);
    case 1:
        return QString::fromLatin1(p, len);
    default:
        return Cp1251::decode(QByteArrayView(p, len));
    }
}

// Only the two UTF-8 charsets get UTF-8 bytes; every other charset is sent as WIN1251 bytes.
QByteArray encodeText(const QString &s, int charset) {
    if (charset == 4 || charset == 3) return s.toUtf8();
    return Cp1251::encode(s);
}

// The date value counts days from 1899-12-30: Firebird day 15018 gives 0, and 15019 gives 1.
double fromIscDate(ISC_DATE d) { return static_cast<double>(d - kMjdOfDayZero); }
// The time becomes a fraction of a day: 216,000,000 units (06:00) gives 0.25.
double fromIscTime(ISC_TIME t) { return static_cast<double>(t) / kTimeUnitsPerDay; }

// The time part is added away from zero, matching the date-value scheme in which -1.25 means day
// -1 at 06:00.
double combine(double days, double frac) { return days >= 0 ? days + frac : days - frac; }

// Inverse of combine: -1.25 splits into day -1 (Firebird day 15017) and 216,000,000 time units.
// The fraction is taken as an absolute value, so negative dates keep a positive time.
void splitDateValue(double v, ISC_DATE &date, ISC_TIME &time) {
    double day = std::trunc(v);
    double frac = std::fabs(v - day);
    qint64 units = std::llround(frac * kTimeUnitsPerDay);
    // Rounding to whole units can reach a full day: 0.99999999999 rounds to 864,000,000 units. The
    // day then moves on by one and the time becomes 0.
    if (units >= static_cast<qint64>(kTimeUnitsPerDay)) {   // rounding reached midnight
        units = 0;
        day += v >= 0 ? 1 : -1;
    }
    date = static_cast<ISC_DATE>(static_cast<qint64>(day) + kMjdOfDayZero);
    time = static_cast<ISC_TIME>(units);
}

FbColumn::Kind kindOf(short type, short scale, short subType) {
    switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: return FbColumn::Kind::Text;
    // Integer types with a negative scale are fixed-point NUMERIC or DECIMAL values and are read
    // as doubles.
    case SQL_SHORT: return scale < 0 ? FbColumn::Kind::Numeric : FbColumn::Kind::SmallInt;
    case SQL_LONG: return scale < 0 ? FbColumn::Kind::Numeric : FbColumn::Kind::Integer;
    case SQL_INT64: return scale < 0 ? FbColumn::Kind::Numeric : FbColumn::Kind::Int64;
    case SQL_FLOAT: return FbColumn::Kind::Float;
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return FbColumn::Kind::Double;
    case SQL_TIMESTAMP: return FbColumn::Kind::DateTime;
    case SQL_TYPE_DATE: return FbColumn::Kind::Date;
    case SQL_TYPE_TIME: return FbColumn::Kind::Time;
    case SQL_BOOLEAN: return FbColumn::Kind::Boolean;
    // Sub-type 1 is the text blob; every other sub-type is treated as binary.
    case SQL_BLOB: return subType == 1 ? FbColumn::Kind::TextBlob : FbColumn::Kind::Blob;
    case SQL_NULL: return FbColumn::Kind::Null;
    default: return FbColumn::Kind::Other;
    }
}

int dataSize(const XSQLVAR &v) {
    switch (v.sqltype & ~1) {
    // A VARYING buffer holds a two-byte length in front of the text, a NULL-typed column gets one
    // byte, and every buffer has at least one byte.
    case SQL_VARYING: return v.sqllen + 2;
    case SQL_NULL: return 1;
    default: return std::max<int>(v.sqllen, 1);
    }
}

// 10 to the power n; any n of zero or below gives 1.
qint64 pow10(int n) {
    qint64 r = 1;
    while (n-- > 0) r *= 10;
    return r;
}

} // namespace

// Registers with the database through setDatabase; a null database or transaction is accepted and
// can be set later.
FbStatement::FbStatement(FbDatabase *database, FbTransaction *transaction) {
    setDatabase(database);
    setTransaction(transaction);
}

// Frees the server handle while the database is still known, stops listening to the watched
// transaction and takes itself off the database's list.
FbStatement::~FbStatement() {
    releaseHandle();
    watchTransaction(nullptr);
    if (m_database) m_database->detachStatement(this);
}

// A handle belongs to one connection, so changing the database frees it first; the statement then
// moves from one database's list to the other's.
void FbStatement::setDatabase(FbDatabase *database) {
    if (database == m_database) return;
    releaseHandle();
    if (m_database) m_database->detachStatement(this);
    m_database = database;
    if (m_database) m_database->attachStatement(this);
}

void FbStatement::setTransaction(FbTransaction *transaction) {
    if (transaction == m_transaction) return;
    // An open cursor belongs to the old transaction, so it is closed; the prepared handle is kept.
    close();
    m_transaction = transaction;
}

// Falls back to the database's default transaction at call time, so changing that default also
// changes what an unbound statement uses.
FbTransaction *FbStatement::transaction() const {
    if (m_transaction) return m_transaction;
    return m_database ? m_database->defaultTransaction() : nullptr;
}

// A new text invalidates the prepared handle and every parameter slot; macro values are kept and
// apply to the new text.
void FbStatement::setSql(const QString &sql) {
    if (sql == m_sql) return;
    unprepare();
    m_sql = sql;
    m_parsedValid = false;
    m_values.clear();
    m_streams.clear();
    m_uniqueNames.clear();
    m_nameIndex.clear();
    // Parses at once, so paramNames and positionCount reflect the new text without a prepare.
    parseText();
}

// Turning the check on or off changes the text the server sees, so the statement is unprepared and
// parsed again.
void FbStatement::setParamCheck(bool on) {
    if (on == m_paramCheck) return;
    unprepare();
    m_paramCheck = on;
    m_parsedValid = false;
    parseText();
}

// Reads the macros from the unexpanded text on each call.
bool FbStatement::hasMacro(const QString &name) const {
    for (const FbSql::MacroRef &m : FbSql::macros(m_sql))
        if (m.name.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QStringList FbStatement::macroNames() const {
    QStringList names;
    for (const FbSql::MacroRef &m : FbSql::macros(m_sql)) names << m.name;
    return names;
}

// A set value wins; otherwise the macro's default from the text is used, and an unknown name gives
// an empty string.
QString FbStatement::macro(const QString &name) const {
    const auto it = m_macroValues.constFind(name.toUpper());
    if (it != m_macroValues.constEnd()) return *it;
    for (const FbSql::MacroRef &m : FbSql::macros(m_sql))
        if (m.name.compare(name, Qt::CaseInsensitive) == 0) return m.defaultText;
    return QString();
}

void FbStatement::setMacro(const QString &name, const QString &value) {
    const QString key = name.toUpper();
    const auto it = m_macroValues.constFind(key);
    // Setting the same value again keeps the prepared statement.
    if (it != m_macroValues.constEnd() && *it == value) return;
    unprepare();
    m_macroValues.insert(key, value);
    m_parsedValid = false;
    parseText();
}

// Runs only after the text, a macro value or the check has changed. Slots are appended for names
// not seen before and are never removed, so a value set for a name survives a macro change that
// keeps the name; a name that disappears keeps its slot, but hasParam no longer finds it.
void FbStatement::parseText() {
    if (m_parsedValid) return;
    const QString expanded = FbSql::expandMacros(m_sql, m_macroValues);
    if (m_paramCheck) {
        m_parsed = FbSql::parseParams(expanded);
    } else {
        m_parsed = FbSql::ParsedSql{expanded, {}};
    }
    m_parsedValid = true;
    // Keep values of names that survive a macro change.
    for (const QString &p : m_parsed.positions) {
        if (p.isEmpty()) continue;
        const QString key = p.toUpper();
        if (!m_nameIndex.contains(key)) {
            m_nameIndex.insert(key, static_cast<int>(m_values.size()));
            m_uniqueNames << p;
            m_values.append(Variant::null());
            m_streams.append(nullptr);
        }
    }
    // One unnamed value per '?' position; the entries at named positions stay unused.
    m_positional.resize(m_parsed.positions.size());
}

QString FbStatement::serverSql() const {
    // Parsing is lazy and caches its result in members, hence the cast in this const getter.
    const_cast<FbStatement *>(this)->parseText();
    return m_parsed.text;
}

QStringList FbStatement::paramNames() const {
    QStringList names;
    for (const QString &p : m_parsed.positions)
        if (!p.isEmpty() && !names.contains(p, Qt::CaseInsensitive)) names << p;
    return names;
}

bool FbStatement::hasParam(const QString &name) const {
    for (const QString &p : m_parsed.positions)
        if (p.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The index alone is not enough: after a macro change it may still hold names the current text no
// longer uses, so hasParam checks the parsed positions as well.
void FbStatement::setParam(const QString &name, const Variant &value) {
    const auto it = m_nameIndex.constFind(name.toUpper());
    if (it == m_nameIndex.constEnd() || !hasParam(name))
        throw EFbLayerError(QStringLiteral("Parameter \"%1\" not found").arg(name));
    m_values[*it] = value;
    // A plain value replaces any stream set for the same name, and setParamStream does the
    // reverse.
    m_streams[*it] = nullptr;
}

Variant FbStatement::param(const QString &name) const {
    const auto it = m_nameIndex.constFind(name.toUpper());
    if (it == m_nameIndex.constEnd() || !hasParam(name))
        throw EFbLayerError(QStringLiteral("Parameter \"%1\" not found").arg(name));
    return m_values[*it];
}

void FbStatement::setParamStream(const QString &name, QIODevice *source) {
    const auto it = m_nameIndex.constFind(name.toUpper());
    if (it == m_nameIndex.constEnd() || !hasParam(name))
        throw EFbLayerError(QStringLiteral("Parameter \"%1\" not found").arg(name));
    m_values[*it] = Variant::null();
    m_streams[*it] = source;
}

// Example: for "A = :a AND B = ?", position 0 sets the named slot of a and position 1 sets the
// unnamed value.
void FbStatement::setParamAt(int position, const Variant &value) {
    if (position < 0 || position >= m_parsed.positions.size())
        throw EFbLayerError(QStringLiteral("Parameter position %1 out of range").arg(position));
    const QString &name = m_parsed.positions[position];
    if (!name.isEmpty())
        setParam(name, value);
    else
        m_positional[position] = value;
}

int FbStatement::positionCount() const { return static_cast<int>(m_parsed.positions.size()); }

// Clears the values but keeps the slots and the prepared statement.
void FbStatement::clearParams() {
    for (Variant &v : m_values) v = Variant::null();
    for (auto &s : m_streams) s = nullptr;
    for (Variant &v : m_positional) v = Variant::null();
}

void FbStatement::requirePrepared() {
    if (!isPrepared()) prepare();
}

// The order matters: the handle is allocated on the connection and then prepared inside an active
// transaction, so the transaction is started here when automatic start is on.
void FbStatement::prepare() {
    if (isPrepared()) return;
    if (!m_database || !m_database->isConnected())
        throw EFbLayerError(QStringLiteral("Database is not connected"));
    FbTransaction *t = transaction();
    if (!t)
        throw EFbLayerError(QStringLiteral("Statement has no transaction"));
    if (!t->isActive()) {
        if (!m_autoStart) throw EFbLayerError(QStringLiteral("Transaction is not active"));
        t->start();
    }
    parseText();
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    if (api.isc_dsql_allocate_statement(st, m_database->handle(), &m_handle)) {
        m_handle = 0;
        m_database->client().raise(st);
    }
    // Sixteen output variables are offered first; describe enlarges the area when the statement
    // returns more columns.
    allocDa(m_outDa, 16);
    // The rewritten text is sent as UTF-8 bytes in SQL dialect 3.
    const QByteArray text = m_parsed.text.toUtf8();
    if (api.isc_dsql_prepare(st, t->handle(), &m_handle, 0, text.constData(), 3, da(m_outDa))) {
        ISC_STATUS_ARRAY st2;
        // The allocated handle is dropped before raising, so a failed prepare leaves the statement
        // unprepared.
        api.isc_dsql_free_statement(st2, &m_handle, DSQL_drop);
        m_handle = 0;
        m_database->client().raise(st);
    }
    // A failure in describe, such as a parameter count mismatch, also undoes the prepare.
    try {
        describe();
    } catch (...) {
        unprepare();
        throw;
    }
}

// Prepares on demand and then asks the server for the plan text.
QString FbStatement::plan() {
    if (!isPrepared()) prepare();
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    const char item = isc_info_sql_get_plan;
    // The info call takes its buffer length as a short, so 32767 is the largest buffer it can be
    // given.
    QByteArray buf(32767, '\0');
    if (api.isc_dsql_sql_info(st, &m_handle, 1, &item, static_cast<short>(buf.size()), buf.data())) m_database->client().raise(st);
    if (buf[0] != isc_info_sql_get_plan) return QString();
    // The reply is an item byte, a two-byte length and then the plan text; the length is capped to
    // what the buffer holds.
    const int len = static_cast<int>(api.isc_vax_integer(buf.constData() + 1, 2));
    return QString::fromLatin1(buf.constData() + 3, qMin(len, static_cast<int>(buf.size()) - 3)).trimmed();
}

void FbStatement::describe() {
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    // Statement type.
    const char item = isc_info_sql_stmt_type;
    char buf[16] = {};
    if (api.isc_dsql_sql_info(st, &m_handle, 1, &item, sizeof buf, buf)) m_database->client().raise(st);
    // The reply is an item byte, a two-byte length and then the type value of that length; a
    // missing item leaves the type as Other.
    int t = 0;
    if (buf[0] == isc_info_sql_stmt_type) {
        const int len = static_cast<int>(api.isc_vax_integer(buf + 1, 2));
        t = static_cast<int>(api.isc_vax_integer(buf + 3, static_cast<short>(len)));
    }
    switch (t) {
    case isc_info_sql_stmt_select: m_type = Type::Select; break;
    case isc_info_sql_stmt_select_for_upd: m_type = Type::SelectForUpdate; break;
    case isc_info_sql_stmt_insert: m_type = Type::Insert; break;
    case isc_info_sql_stmt_update: m_type = Type::Update; break;
    case isc_info_sql_stmt_delete: m_type = Type::Delete; break;
    case isc_info_sql_stmt_ddl: m_type = Type::Ddl; break;
    case isc_info_sql_stmt_exec_procedure: m_type = Type::ExecProcedure; break;
    case isc_info_sql_stmt_start_trans: m_type = Type::StartTrans; break;
    case isc_info_sql_stmt_commit: m_type = Type::Commit; break;
    case isc_info_sql_stmt_rollback: m_type = Type::Rollback; break;
    case isc_info_sql_stmt_set_generator: m_type = Type::SetGenerator; break;
    case isc_info_sql_stmt_savepoint: m_type = Type::SavePoint; break;
    default: m_type = Type::Other; break;
    }

    // Outputs.
    if (da(m_outDa)->sqld > da(m_outDa)->sqln) {
        // The prepare filled only the first sqln variables; when sqld is larger, the area is
        // reallocated and described again.
        allocDa(m_outDa, da(m_outDa)->sqld);
        if (api.isc_dsql_describe(st, &m_handle, 1, da(m_outDa))) m_database->client().raise(st);
    }
    XSQLDA *out = da(m_outDa);
    const int n = out->sqld;
    // Each column gets its own buffer and indicator, and the descriptor points at them, so every
    // fetch writes the row straight into these vectors.
    m_outData.assign(n, {});
    m_outInd.assign(n, 0);
    m_columns.clear();
    m_columnIndex.clear();
    // Columns without a charset of their own are measured in the connection's charset.
    const int conn = charsetId(m_database->connectionCharset());
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = out->sqlvar[i];
        m_outData[i].assign(dataSize(v), '\0');
        v.sqldata = m_outData[i].data();
        v.sqlind = &m_outInd[i];
        FbColumn c;
        c.name = QString::fromUtf8(v.aliasname, v.aliasname_length);
        c.fieldName = QString::fromUtf8(v.sqlname, v.sqlname_length);
        // Expressions without an alias fall back to their field name.
        if (c.name.isEmpty()) c.name = c.fieldName;
        c.relation = QString::fromUtf8(v.relname, v.relname_length);
        c.sqlType = static_cast<short>(v.sqltype & ~1);
        c.scale = v.sqlscale;
        c.subType = v.sqlsubtype;
        c.nullable = (v.sqltype & 1) != 0;
        c.kind = kindOf(c.sqlType, c.scale, c.subType);
        if (c.kind == FbColumn::Kind::Text) {
            // The low byte of the sub-type is the charset id: a UTF8 VARCHAR(10) has an sqllen of
            // 40, which gives a length of 10.
            int cs = v.sqlsubtype & 0xFF;
            if (cs == 0) cs = conn;
            c.length = v.sqllen / bytesPerChar(cs);
        } else {
            c.length = v.sqllen;
        }
        // Lookup is by upper-cased name; a later column with the same name replaces the earlier
        // one in the index.
        m_columnIndex.insert(c.name.toUpper(), i);
        m_columns.append(c);
    }

    // Inputs.
    allocDa(m_inDa, std::max(1, static_cast<int>(m_parsed.positions.size())));
    // The input area is first sized to the parsed '?' count and described, then grown if the
    // server counts more.
    if (api.isc_dsql_describe_bind(st, &m_handle, 1, da(m_inDa))) m_database->client().raise(st);
    if (da(m_inDa)->sqld > da(m_inDa)->sqln) {
        allocDa(m_inDa, da(m_inDa)->sqld);
        if (api.isc_dsql_describe_bind(st, &m_handle, 1, da(m_inDa))) m_database->client().raise(st);
    }
    // With checking on, a mismatch between the server's parameter count and the parsed positions
    // is raised here, before any value is bound.
    if (m_paramCheck && da(m_inDa)->sqld != m_parsed.positions.size())
        throw EFbLayerError(QStringLiteral("The statement has %1 parameters, the text names %2")
                                .arg(da(m_inDa)->sqld).arg(m_parsed.positions.size()));
}

void FbStatement::unprepare() {
    // The cursor is closed before the handle is dropped.
    close();
    // Without a live connection there is nothing to free on the server, so only the local state is
    // reset.
    if (m_handle && m_database && m_database->isConnected()) {
        ISC_STATUS_ARRAY st;
        m_database->api().isc_dsql_free_statement(st, &m_handle, DSQL_drop);
    }
    m_handle = 0;
    m_columns.clear();
    m_columnIndex.clear();
    m_type = Type::Unknown;
}

// Like unprepare, but the column list is kept. It also marks the cursor closed without a separate
// close call, since dropping the handle ends the cursor as well.
void FbStatement::releaseHandle() {
    if (m_handle && m_database && m_database->isConnected()) {
        ISC_STATUS_ARRAY st;
        m_database->api().isc_dsql_free_statement(st, &m_handle, DSQL_drop);
    }
    m_handle = 0;
    m_cursorOpen = false;
    m_eof = true;
    m_hasRow = false;
    watchTransaction(nullptr);
}

void FbStatement::watchTransaction(FbTransaction *t) {
    if (m_watched == t) return;
    // Only one listener is registered at a time; the old one is removed by its id first.
    if (m_watched) m_watched->removeEndListener(m_listenerId);
    m_watched = t;
    // The listener captures this, so it has to be removed before the statement goes away; the
    // destructor, releaseHandle and close all remove it through this method.
    m_listenerId = t ? t->addEndListener([this] { onTransactionEnd(); }) : 0;
}

// A commit or rollback ends the transaction's cursors on the server, so the local cursor state is
// closed to match.
void FbStatement::onTransactionEnd() { close(); }

// Creates a blob in the statement's transaction and fills it either from data or from source,
// which is read until it returns 0 bytes. The returned id is what the input parameter carries.
ISC_QUAD FbStatement::writeBlob(const QByteArray &data, QIODevice *source, bool textBlob) {
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    QByteArray bpb;
    if (textBlob) {
        // Text in the connection's character set; the server converts it to
        // the column's.
        const char cs = static_cast<char>(charsetId(m_database->connectionCharset()));
        // The blob parameter block declares both source and target as sub-type 1 in the same
        // charset; each entry is a tag, a one-byte length and a value.
        bpb.append(char(isc_bpb_version1));
        bpb.append(char(isc_bpb_source_type)); bpb.append(char(1)); bpb.append(char(1));
        bpb.append(char(isc_bpb_source_interp)); bpb.append(char(1)); bpb.append(cs);
        bpb.append(char(isc_bpb_target_type)); bpb.append(char(1)); bpb.append(char(1));
        bpb.append(char(isc_bpb_target_interp)); bpb.append(char(1)); bpb.append(cs);
    }
    if (api.isc_create_blob2(st, m_database->handle(), transaction()->handle(), &blob, &id,
                             static_cast<short>(bpb.size()), bpb.isEmpty() ? nullptr : bpb.constData()))
        m_database->client().raise(st);
    auto put = [&](const char *p, qint64 n) {
        while (n > 0) {
            // Example: 80,000 bytes go out as segments of 32,768, 32,768 and 14,464.
            const unsigned short chunk = static_cast<unsigned short>(std::min<qint64>(n, kSegment));
            if (api.isc_put_segment(st, &blob, chunk, p)) {
                ISC_STATUS_ARRAY st2;
                // A failed write cancels the blob before raising, so no partial blob is left in
                // the transaction.
                api.isc_cancel_blob(st2, &blob);
                m_database->client().raise(st);
            }
            p += chunk;
            n -= chunk;
        }
    };
    if (source) {
        QByteArray chunk(kSegment, '\0');
        for (;;) {
            const qint64 got = source->read(chunk.data(), chunk.size());
            // A read error also cancels the blob before raising.
            if (got < 0) {
                ISC_STATUS_ARRAY st2;
                api.isc_cancel_blob(st2, &blob);
                throw EFbLayerError(QStringLiteral("Cannot read the blob source: %1").arg(source->errorString()));
            }
            if (got == 0) break;
            put(chunk.constData(), got);
        }
    } else {
        put(data.constData(), data.size());
    }
    if (api.isc_close_blob(st, &blob)) m_database->client().raise(st);
    return id;
}

// Fills the input buffers from the parameter values just before each execute; with checking off it
// returns before touching any buffer.
void FbStatement::bindInputs() {
    XSQLDA *in = da(m_inDa);
    const int n = in->sqld;
    if (!m_paramCheck) return;
    m_inData.assign(n, {});
    m_inInd.assign(n, 0);
    const int conn = charsetId(m_database->connectionCharset());
    // Describe again: earlier bindings override the types.
    ISC_STATUS_ARRAY st;
    if (m_database->api().isc_dsql_describe_bind(st, &m_handle, 1, in)) m_database->client().raise(st);
    for (int i = 0; i < n; ++i) {
        XSQLVAR &v = in->sqlvar[i];
        const QString &name = m_parsed.positions[i];
        Variant value;
        QIODevice *stream = nullptr;
        // Unnamed positions take their own value. Named ones take the value or stream of the
        // name's shared slot, so a name used twice is bound twice from one value.
        if (name.isEmpty()) {
            value = m_positional[i];
        } else {
            const int slot = m_nameIndex.value(name.toUpper());
            value = m_values[slot];
            stream = m_streams[slot];
        }
        const short type = static_cast<short>(v.sqltype & ~1);
        // Every input is marked nullable so the indicator set below is honoured for any column.
        v.sqltype = static_cast<short>(type | 1);
        v.sqlind = &m_inInd[i];
        std::vector<char> &buf = m_inData[i];
        // An empty Variant is also sent as NULL. The buffer is still allocated, at least 8 bytes,
        // so the descriptor points at valid memory.
        if (!stream && value.isNullOrEmpty()) {
            m_inInd[i] = -1;
            buf.assign(std::max(dataSize(v), 8), '\0');
            v.sqldata = buf.data();
            continue;
        }
        auto asText = [&](const QString &s) {
            // Text columns use their own charset from the low byte of the sub-type, and other
            // columns that receive text use the connection's. Charset 0 becomes the connection's,
            // and charset 1 is sent as Latin-1.
            int cs = (type == SQL_TEXT || type == SQL_VARYING) ? (v.sqlsubtype & 0xFF) : conn;
            if (cs == 0 || cs == 1) cs = (cs == 1 ? 1 : conn);
            const QByteArray bytes = cs == 1 ? s.toLatin1() : encodeText(s, cs);
            // The value is rebound as VARCHAR: a two-byte length in host byte order followed by
            // the bytes, leaving the conversion to the column's type to the server.
            buf.assign(bytes.size() + 2, '\0');
            const unsigned short len = static_cast<unsigned short>(bytes.size());
            std::memcpy(buf.data(), &len, 2);
            std::memcpy(buf.data() + 2, bytes.constData(), bytes.size());
            v.sqltype = SQL_VARYING | 1;
            v.sqllen = static_cast<ISC_SHORT>(bytes.size());
            v.sqlsubtype = static_cast<ISC_SHORT>(cs);
            v.sqlscale = 0;
        };
        auto put = [&](const auto &x) {
            buf.assign(sizeof x, '\0');
            std::memcpy(buf.data(), &x, sizeof x);
        };
        switch (type) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            // A string value for a numeric column is sent as text and left for the server to
            // convert.
            if (value.isString()) { asText(value.toString()); break; }
            qint64 x;
            // A scaled column takes the value times 10 to the power of minus the scale, rounded:
            // 1.5 into NUMERIC(9,2) is sent as 150.
            if (v.sqlscale < 0) {
                x = std::llround(value.toDouble() * static_cast<double>(pow10(-v.sqlscale)));
            } else {
                // Booleans give 1 or 0; all other values go through toInt64.
                x = value.type() == Variant::Type::Boolean ? (value.toBool() ? 1 : 0) : value.toInt64();
            }
            // Send every integer as a 64-bit one; the server narrows it.
            v.sqltype = SQL_INT64 | 1;
            v.sqllen = 8;
            put(static_cast<ISC_INT64>(x));
            break;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            if (value.isString()) { asText(value.toString()); break; }
            // Every floating-point column is sent as a double.
            v.sqltype = SQL_DOUBLE | 1;
            v.sqllen = 8;
            v.sqlscale = 0;
            put(value.toDouble());
            break;
        }
        case SQL_TIMESTAMP:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME: {
            if (value.isString()) { asText(value.toString()); break; }
            ISC_TIMESTAMP ts;
            // The date value is split once: a TIMESTAMP gets both parts, a DATE only the day and a
            // TIME only the fraction of the day.
            splitDateValue(value.toDateValue(), ts.timestamp_date, ts.timestamp_time);
            if (type == SQL_TIMESTAMP) put(ts);
            else if (type == SQL_TYPE_DATE) put(ts.timestamp_date);
            else put(ts.timestamp_time);
            break;
        }
        case SQL_BOOLEAN: {
            if (value.isString()) { asText(value.toString()); break; }
            // A string goes as text; any other value is reduced to true or false.
            const FB_BOOLEAN b = value.toBool() ? FB_TRUE : FB_FALSE;
            put(b);
            break;
        }
        case SQL_BLOB: {
            const bool text = v.sqlsubtype == 1;
            QByteArray bytes;
            // Text blobs are encoded in the connection charset, which the blob parameter block
            // then declares, and binary blobs take the string's WIN1251 bytes. With a stream, the
            // bytes are read from the stream instead.
            if (!stream) bytes = text ? encodeText(value.toString(), conn) : Cp1251::encode(value.toString());
            put(writeBlob(bytes, stream, text));
            break;
        }
        // Unknown types are sent as text.
        default:
            asText(value.toString());
            break;
        }
        // Set after the switch, because asText and put reassign the buffer and that moves its
        // data.
        v.sqldata = buf.data();
    }
}

void FbStatement::execute() {
    // Any previous cursor is closed first, so running a select again starts from the first row.
    close();
    requirePrepared();
    FbTransaction *t = transaction();
    if (!t->isActive()) {
        if (!m_autoStart) throw EFbLayerError(QStringLiteral("Transaction is not active"));
        t->start();
    }
    bindInputs();
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    // The input and output areas are passed only when they have variables; a select's output area
    // is used by the later fetches instead.
    XSQLDA *in = da(m_inDa)->sqld > 0 ? da(m_inDa) : nullptr;
    const bool select = m_type == Type::Select || m_type == Type::SelectForUpdate;
    // A non-select with outputs, such as an EXECUTE PROCEDURE that returns values, gets its single
    // row filled by the execute itself.
    XSQLDA *out = (!select && da(m_outDa)->sqld > 0) ? da(m_outDa) : nullptr;
    if (api.isc_dsql_execute2(st, t->handle(), &m_handle, 1, in, out))
        m_database->client().raise(st);
    m_rowsAffected = 0;
    // The first row is fetched at once, so after execute the current row is the first one and
    // next() moves to the second.
    if (select) {
        m_cursorOpen = true;
        m_eof = false;
        watchTransaction(t);
        fetchRow();
    } else if (out) {
        // That single row is current, but no cursor is open, so next() returns false.
        m_hasRow = true;
        m_eof = false;
    } else {
        m_eof = true;
    }
    // The affected-row count is read only for data-changing statements; a failed info call leaves
    // it at 0.
    if (m_type == Type::Insert || m_type == Type::Update || m_type == Type::Delete || m_type == Type::ExecProcedure) {
        const char item = isc_info_sql_records;
        char buf[64] = {};
        if (!api.isc_dsql_sql_info(st, &m_handle, 1, &item, sizeof buf, buf) && buf[0] == isc_info_sql_records) {
            // Skips the item byte and its two-byte length. After that each entry is a code, a
            // two-byte length and a count, up to the end tag; insert, update and delete counts are
            // summed and select counts are ignored.
            const char *p = buf + 3;
            while (*p != isc_info_end) {
                const char code = *p++;
                const int len = static_cast<int>(api.isc_vax_integer(p, 2));
                p += 2;
                const qint64 count = api.isc_vax_integer(p, static_cast<short>(len));
                p += len;
                if (code == isc_info_req_insert_count || code == isc_info_req_update_count || code == isc_info_req_delete_count)
                    m_rowsAffected += count;
            }
        }
    }
}

void FbStatement::fetchRow() {
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    const ISC_STATUS rc = api.isc_dsql_fetch(st, &m_handle, 1, da(m_outDa));
    // 100 is the fetch's end-of-cursor return code.
    if (rc == 100) {
        m_eof = true;
        m_hasRow = false;
        return;
    }
    // On a fetch error the cursor is marked finished before raising, so next() returns false
    // afterwards.
    if (rc) {
        m_eof = true;
        m_hasRow = false;
        m_database->client().raise(st);
    }
    m_hasRow = true;
}

bool FbStatement::next() {
    // Once the end is reached, it keeps returning false without calling the server.
    if (!m_cursorOpen || m_eof) {
        m_eof = true;
        m_hasRow = false;
        return false;
    }
    fetchRow();
    return !m_eof;
}

void FbStatement::close() {
    // DSQL_close ends the cursor only; the prepared handle stays for the next execute.
    if (m_cursorOpen && m_handle && m_database && m_database->isConnected()) {
        ISC_STATUS_ARRAY st;
        m_database->api().isc_dsql_free_statement(st, &m_handle, DSQL_close);
    }
    m_cursorOpen = false;
    m_eof = true;
    m_hasRow = false;
    watchTransaction(nullptr);
}

int FbStatement::fieldIndex(const QString &name) const { return m_columnIndex.value(name.toUpper(), -1); }

int FbStatement::requireField(const QString &name) const {
    const int i = fieldIndex(name);
    if (i < 0) throw EFbLayerError(QStringLiteral("Field \"%1\" not found").arg(name));
    return i;
}

bool FbStatement::isNull(int index) const {
    if (!m_hasRow) throw EFbLayerError(QStringLiteral("No current record"));
    return m_outInd.at(index) < 0;
}

// A negative indicator means NULL; only non-null values are decoded.
Variant FbStatement::value(int index) const {
    if (!m_hasRow) throw EFbLayerError(QStringLiteral("No current record"));
    if (index < 0 || index >= fieldCount()) throw EFbLayerError(QStringLiteral("Field index %1 out of range").arg(index));
    if (m_outInd[index] < 0) return Variant::null();
    return decode(index);
}

Variant FbStatement::decode(int index) const {
    const XSQLVAR &v = da(m_outDa)->sqlvar[index];
    const char *p = v.sqldata;
    const FbColumn &c = m_columns[index];
    const int conn = charsetId(m_database->connectionCharset());
    // Copies the value out of the buffer with memcpy, since the buffer need not be aligned for the
    // type.
    auto get = [p](auto x) { std::memcpy(&x, p, sizeof x); return x; };
    switch (c.sqlType) {
    case SQL_TEXT: {
        // CHAR values come without their blank padding, so that keys read
        // back compare equal to the texts they were written from.
        QString s = decodeText(p, v.sqllen, v.sqlsubtype & 0xFF, conn);
        // The buffer holds the length times the bytes per character. A UTF8 CHAR(3) holding "ab"
        // decodes to "ab" plus ten blanks; it is cut to 3 characters and then stripped to "ab".
        if (s.size() > c.length) s.truncate(c.length);
        qsizetype n = s.size();
        while (n > 0 && s.at(n - 1) == u' ') --n;
        s.truncate(n);
        return s;
    }
    case SQL_VARYING: {
        // A VARYING buffer starts with the two-byte length of the text that follows.
        const unsigned short len = get(static_cast<unsigned short>(0));
        return decodeText(p + 2, len, v.sqlsubtype & 0xFF, conn);
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
        qint64 x = c.sqlType == SQL_SHORT ? get(ISC_SHORT(0)) : c.sqlType == SQL_LONG ? get(ISC_LONG(0)) : get(ISC_INT64(0));
        // A negative scale divides the stored integer: 12345 with scale -2 gives 123.45. A
        // positive scale multiplies it instead and keeps the integer type.
        if (c.scale < 0) return Variant(static_cast<double>(x) / static_cast<double>(pow10(-c.scale)));
        if (c.scale > 0) x *= pow10(c.scale);
        if (c.sqlType == SQL_SHORT) return Variant::fromSmallInt(static_cast<qint16>(x));
        if (c.sqlType == SQL_LONG) return Variant(static_cast<int>(x));
        return Variant(static_cast<qint64>(x));
    }
    case SQL_FLOAT: return Variant::fromSingle(get(float(0)));
    case SQL_DOUBLE:
    case SQL_D_FLOAT: return Variant(get(double(0)));
    case SQL_TIMESTAMP: {
        const ISC_TIMESTAMP ts = get(ISC_TIMESTAMP{});
        // Both parts are joined into one date value, as in combine.
        return Variant::fromDate(combine(fromIscDate(ts.timestamp_date), fromIscTime(ts.timestamp_time)));
    }
    case SQL_TYPE_DATE: return Variant::fromDate(fromIscDate(get(ISC_DATE(0))));
    // A TIME becomes a date value on day 0, which is 1899-12-30, plus the time of day.
    case SQL_TYPE_TIME: return Variant::fromDate(fromIscTime(get(ISC_TIME(0))));
    case SQL_BOOLEAN: return Variant(get(FB_BOOLEAN(0)) != 0);
    case SQL_BLOB: {
        // The blob is read in full in the statement's transaction; text blobs decode in the
        // connection charset, and all others decode as WIN1251.
        const QByteArray bytes = readBlobId(get(ISC_QUAD{}));
        return c.subType == 1 ? decodeText(bytes.constData(), static_cast<int>(bytes.size()), conn, conn)
                              : Cp1251::decode(bytes);
    }
    default:
        throw EFbLayerError(QStringLiteral("Field \"%1\" has a type the layer cannot read (%2)").arg(c.name).arg(c.sqlType));
    }
}

// Collects a blob in memory by streaming it into a QBuffer that writes into the result array.
QByteArray FbStatement::readBlobId(const ISC_QUAD &id) const {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    streamBlob(id, b);
    return out;
}

void FbStatement::streamBlob(const ISC_QUAD &id, QIODevice &target) const {
    const FbApi &api = m_database->api();
    ISC_STATUS_ARRAY st;
    isc_blob_handle blob = 0;
    // Copied because the open call takes a non-const id.
    ISC_QUAD copy = id;
    if (api.isc_open_blob2(st, m_database->handle(), transaction()->handle(), &blob, &copy, 0, nullptr))
        m_database->client().raise(st);
    std::vector<char> buf(kSegment);
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS rc = api.isc_get_segment(st, &blob, &got, static_cast<unsigned short>(buf.size()), buf.data());
        // isc_segment reports a segment larger than the buffer: the part read so far is written
        // and reading goes on.
        if (rc == 0 || st[1] == isc_segment) {
            // A short write by the target closes the blob and raises.
            if (target.write(buf.data(), got) != got) {
                ISC_STATUS_ARRAY st2;
                api.isc_close_blob(st2, &blob);
                throw EFbLayerError(QStringLiteral("Cannot write the blob: %1").arg(target.errorString()));
            }
            continue;
        }
        // End of the blob; any other status closes the blob and raises.
        if (st[1] == isc_segstr_eof) break;
        ISC_STATUS_ARRAY st2;
        api.isc_close_blob(st2, &blob);
        m_database->client().raise(st);
    }
    api.isc_close_blob(st, &blob);
}

QByteArray FbStatement::blobBytes(int index) const {
    if (isNull(index)) return QByteArray();
    if (!m_columns[index].isBlob()) throw EFbLayerError(QStringLiteral("Field \"%1\" is not a blob").arg(m_columns[index].name));
    ISC_QUAD id;
    // The column buffer holds the blob id of the current row.
    std::memcpy(&id, da(m_outDa)->sqlvar[index].sqldata, sizeof id);
    return readBlobId(id);
}

// Raw bytes of a CHAR or VARCHAR column, without decoding and with a CHAR's padding kept. The view
// points into the row buffer, so it changes with the next fetch.
QByteArrayView FbStatement::textBytes(int index) const {
    if (isNull(index)) return {};
    const XSQLVAR &v = da(m_outDa)->sqlvar[index];
    switch (m_columns[index].sqlType) {
    case SQL_TEXT: return QByteArrayView(v.sqldata, v.sqllen);
    case SQL_VARYING: {
        unsigned short len = 0;
        std::memcpy(&len, v.sqldata, sizeof len);
        return QByteArrayView(v.sqldata + 2, len);
    }
    default: throw EFbLayerError(QStringLiteral("Field \"%1\" is not a text").arg(m_columns[index].name));
    }
}

// Streams a blob column to target without holding the whole blob in memory; a NULL writes nothing.
void FbStatement::readBlob(int index, QIODevice &target) const {
    if (isNull(index)) return;
    if (!m_columns[index].isBlob()) throw EFbLayerError(QStringLiteral("Field \"%1\" is not a blob").arg(m_columns[index].name));
    ISC_QUAD id;
    std::memcpy(&id, da(m_outDa)->sqlvar[index].sqldata, sizeof id);
    streamBlob(id, target);
}
