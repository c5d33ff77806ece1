#pragma once
#include "FbDataSet.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdClasses.h"
#include "UqdScheme.h"
#include "UqdValue.h"
#include "UqdLayout.h"
#include "UqdXmlDom.h"
#include "ZoneFilter.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

class TqdFIBDataSet;

// The program folder: the executable's folder; every run-time file is relative to it.
QString ProgramFolder();
void SetProgramFolderForTests(const QString &folder);
QString ProgramFile(const QString &name);

// Trace log: on only when enlog.bin lies in the program folder at the first call.
void TraceLog(const QString &text);
void AppendLogLine(const QString &text);

// Global display and synchronisation settings, kept for the whole run.
struct TGlobalSettings {
    int ContactFrom = 0xFFC0C0;
    int ContactSteps = 5;
    int ContactLen = 1;
    int ProjectLevel1 = 0xC0C0FF;
    int ProjectLevel2 = 0xFFC0C0;
    int ProjectLevel3 = 0xC0FFC0;
    QString ReplyHost = QStringLiteral("127.0.0.1");
    int ReplyPort = 7475;
    QString ReplyDest;
    bool ReplySyncAll = false;
};
TGlobalSettings &GlobalSettings();
void LoadGlobalSettings(TqdNode *visual);
void SaveGlobalSettings(TqdNode *visual);

// Reserved identifiers.
namespace ObjectID {
inline const QString None = QStringLiteral("-3");
inline const QString All = QStringLiteral("-4");
inline const QString FormItem = QStringLiteral("-2");
inline const QString Highest = QStringLiteral("ZZZZZZZZZZZZ");
} // namespace ObjectID

class TdtmMain : public QObject {
    Q_OBJECT
public:
    explicit TdtmMain(QObject *parent = nullptr);
    ~TdtmMain() override;

    void DataModuleCreate(const QStringList &arguments);
    void DataModuleDestroy();

    bool Connected() const { return dtbMain.isConnected(); }
    void CloseConnection();

    // The connection and its transactions, for the whole run.
    FbDatabase dtbMain;
    FbTransaction trnRead;
    FbTransaction trnWorkRead;
    FbTransaction trnWorkWrite;
    FbTransaction trnWait;
    FbTransaction trnReplyRead;
    FbTransaction trnReplyWrite;
    FbStatement qryRead;
    FbStatement qryUser;
    FbStatement qrySelectRow;
    FbStatement qryExecCommand;
    FbStatement qryWrite;
    FbStatement qryGetScheme;

    // Puts the data set on the work transactions: it reads on trnWorkRead and
    // writes on trnWorkWrite; a name, when given, is the one its messages use.
    void UseWorkTransactions(FbDataSet &dataSet, const QString &name = QString());
    // A new such data set, freed with its owner.
    TqdFIBDataSet *NewWorkDataSet(QObject *owner, const QString &name = QString());

    TqdNode *Settings() const { return m_settings.get(); }
    TqdNode *Visual() const { return m_visual; }
    // The run-time scheme (nullptr until read from the database).
    TqdScheme *RunScheme() const { return m_scheme.get(); }
    TqdNode *Scheme() const { return m_scheme ? m_scheme->Root() : nullptr; }
    // Parses the text as the run-time scheme (replacing any earlier one).
    void SetSchemeText(const QString &text);
    QStringList &Links() { return m_links; }
    const QString &ClientLibrary() const { return m_clientLibrary; }
    QString DatabaseName() const { return dtbMain.databaseName(); }

    // Program variables: aUser, aGroup, dates, and the registered data sets.
    TqdValues &Values() { return *m_values; }

    // The user who logged in; a user switch leaves these alone.
    QString CurrentUserName;
    QString CurrentUserRights;
    QString CurrentUserID;
    QString CurrentUserGroup;
    // Makes the tUser row (fObject, fGroup, fName, fRights) the current user.
    void SetCurrentUser(const IqdVarList &row);

    // Object identifiers, made by the database.
    QString NewObjectID(const QString &generator);
    QString NewObjectIDWork(const QString &generator);
    QString NewID();
    void AssignNewID(FbDataSet &dataSet, const QString &fieldName, const QString &generator = QStringLiteral("gObject"));
    // Null reference fields of the scheme table become "-3".
    void FillNullRefFields(FbDataSet &dataSet, const QString &tableName);

    // Scheme lookups (cached for the run).
    TqdNode *TableMeta(const QString &name);
    TqdNode *FindDataset(const QString &name, const QString &suffix = QString());
    TqdNode *DatasetByName(const QString &name);
    // select: the query the data set reads by ("select" unless another of
    // the data set's queries is named).
    void AssignDataSetSQL(FbDataSet &dataSet, TqdNode *dataset, const QString &select = QStringLiteral("select"));
    void LoadDataSetSQL(FbDataSet &dataSet, const QString &name, const QString &select = QStringLiteral("select"));
    void LoadQuerySQL(FbStatement &query, const QString &name);
    void ApplyDisplayFormats(FbDataSet &dataSet, const QString &name);

    // Query parameters named after program variables take their values.
    void BindVariables(FbDataSet &dataSet);
    void ReloadDataSet(FbDataSet &dataSet);
    void RefreshIfActive(FbDataSet &dataSet);
    void RefreshDataSet(FbDataSet &dataSet);
    void RefreshKeepPosition(FbDataSet &dataSet);

    // Server time, or the local clock when the server cannot say.
    double ServerTime();

    void CheckAdmin();
    bool IsAdmin() const;
    // Reads as another user (an administrator's command); rights stay.
    void SwitchUser(const QString &name);
    // The working data sets a user switch refreshes, in order (the working
    // data module fills it).
    QList<FbDataSet *> UserDataSets;

    // ---- rights, record details, deletion, temporary folder ----------------
    bool CanViewAll() const;
    // A scheme node's access list for the current user.
    bool AclAllows(TqdNode *node, const QString &operation) const;
    // The field filter of every automatic layout: every field is placed.
    bool LayoutFieldFilter(TqdNode *field) const;
    TqdFieldFilter FieldFilter() const;

    // One line of a record's details: caption, value, and whether the value
    // is an address (the field's "bhvr" is "email" or "link").
    struct DetailLine {
        QString Caption;
        QString Value;
        bool Link = false;
    };
    QList<DetailLine> RecordDetailLines(FbDataSet &dataSet, TqdNode *table);
    QString RecordDetailText(FbDataSet &dataSet, TqdNode *table);

    // Asks, then deletes the object and everything that hangs on it.
    bool DeleteObject(const QString &id);

    // The run's own folder WKM0000... under the system's temporary folder,
    // made on first use (mode 0700) and removed at exit; paths end in "/".
    QString GetTempFolder();
    QString NewTempFolder();
    void RemoveTempFolder();

    // Time-only fields show as "hh:nn".
    static void SetTimeFormats(FbDataSet &dataSet);

    // The placed fields of the table's automatic layout, in placement order;
    // made once per data set.
    const TqdFieldNameList &LayoutRowsFor(FbDataSet &dataSet, const QString &tableName);
    // The layout unit of that layout (a tenth of the scale box of the main window).
    int LayoutUnit = 8;

    // The search zones' join aliases; PruneZoneAliases blanks those whose
    // switch parameter the zone's select-old lacks.
    TprgZoneAliases ZoneAliases = DefaultZoneAliases();
    void PruneZoneAliases();
    // The condition of the saved filter in force.
    TprgZoneFilter ZoneFilter;

    // The database's check and upgrade procedures, after every connection.
    void RunInitProcedures();
    // Offers an administrator the waiting scheme.new.xml; true when it was applied.
    bool UpgradeAtStart();

    // Stock 32x32 images and their places in the shell image list.
    QVector<QImage> iml32x32;
    QVector<QImage> imlShell32;
    QVector<int> StockImageMap;
    void LoadStockImages();

    // 12x12 images of the date edit; image 0 carries today's day number.
    QVector<QImage> imlDateEdit;
    void DrawDateDigits(int dayOfMonth);

    // Set once the login gave the connection its account (written back at exit).
    bool AccountSet = false;

    // Set once a launcher took over: the program is to end.
    bool Terminated = false;

    // Whether the document program is installed: found at the first call of the run.
    bool DocProgramInstalled();

private:
    void LoadLinks();
    void SaveLinks();
    void LoadSettings();
    void ApplyCommandLine(const QStringList &arguments);
    void ReadScheme();
    void StoreConnectionSettings();

    std::unique_ptr<TqdNode> m_settings;
    TqdNode *m_visual = nullptr;
    std::unique_ptr<TqdScheme> m_scheme;
    std::unique_ptr<TqdValues> m_values;
    QStringList m_links;
    QString m_clientLibrary;
    bool m_destroyed = false;
    QString m_tempFolder;
    int m_tempCounter = 0;
    // Per data set and table: one data set may list records of several tables.
    QHash<QPair<const FbDataSet *, QString>, TqdFieldNameList> m_layoutRows;
    QSet<const FbDataSet *> m_layoutRowsFollowed;
    int m_docProgramInstalled = -1;   // unknown, no, yes
    FbStatement m_qryMCDetail;
};

// The multi-choice values of a record (aRef) in a class (aClass), with their texts.
QString MCDataReadSql();

extern TdtmMain *dtmMain;

// One row of a select on qrySelectRow: out holds its columns by alias. No row
// clears out and, with a message, raises it.
void SelectRow(FbTransaction &transaction, const QString &sql, const IqdVarList *params, IqdVarListPtr &out,
               const QString &message = QString());
// A statement in its own run of the transaction: committed, or rolled back and re-raised.
void ExecCommand(FbTransaction &transaction, const QString &sql, const IqdVarList *params = nullptr);

// Reference fields of the table node that the data set has become "-3".
void ResetRefFields(FbDataSet &dataSet, TqdNode *table);

// The server part of the connection's database name ("" for a local file).
QString ServerNameOf(FbDatabase &database);
// The same rule on a name alone; asks for the site name through ask when the
// name does not tell.
QString ServerNameOfName(const QString &databaseName, const std::function<QString()> &ask);

QVector<Variant> DataSetToVarArray(FbDataSet &dataSet);
void VarArrayToDataSet(FbDataSet &dataSet, const QVector<Variant> &values);

// The launcher of the program folder takes over (database choice, restore);
// this program then ends.
void RunLauncherConnect();
void RunLauncherRestore();
