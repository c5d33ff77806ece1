#pragma once
#include "FbDataSet.h"
#include "FbStatement.h"
#include "UqdFIB.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTimer>

class QListWidget;
class QMenu;
class TqdNode;

// The entity data sets the pages, dialogs and reports work on, with the list
// of this instance's own changes, the contact field rights and the detail
// lists that follow the current contact.
class TdtmWork : public QObject {
    Q_OBJECT
public:
    explicit TdtmWork(QObject *parent = nullptr);
    ~TdtmWork() override;

    // Registers the data sets and gives them their SQL; opens none.
    void DataModuleCreate();

    TqdFIBDataSet qryContact;
    FbDataSet qryOffice;
    FbDataSet qryPeople;
    FbDataSet qryEvent;
    FbDataSet qryProject;
    FbDataSet qryStage;
    FbDataSet qryCalendar;
    FbDataSet qryEventList;
    FbDataSet qryRemindNow;

    FbStatement qryRead;          // general reads (work read transaction)
    FbStatement qryWrite;         // work write transaction
    FbStatement qryMCDataRead;    // a record's multi-choice values: aRef, aClass
    FbStatement qryProjectTop;

    QTimer timContactSync;
    QMenu *pumColumns = nullptr;

    // The shared table models (the data sources of the grids).
    DataSetModel *srcContact() { return DataSetModelOf(&qryContact); }
    DataSetModel *srcOffice() { return DataSetModelOf(&qryOffice); }
    DataSetModel *srcPeople() { return DataSetModelOf(&qryPeople); }
    DataSetModel *srcEvent() { return DataSetModelOf(&qryEvent); }
    DataSetModel *srcProject() { return DataSetModelOf(&qryProject); }
    DataSetModel *srcStage() { return DataSetModelOf(&qryStage); }
    DataSetModel *srcCalendar() { return DataSetModelOf(&qryCalendar); }
    DataSetModel *srcEventList() { return DataSetModelOf(&qryEventList); }

    // Identifiers this instance posted since the last poll (sorted, unique).
    QStringList OwnChanges;
    void AddOwnChange(const QString &id);

    // The poll's first time stamp.
    double PollStamp = 0;

    // Operations.
    // The first column of the first row of sql, Null when none; params are
    // bound by name.
    using SqlParams = QList<QPair<QString, Variant>>;
    Variant SelectValue(const QString &sql, FbStatement *query = nullptr, bool *found = nullptr, const SqlParams &params = {});
    // The newest stored template text of a table's field.
    QString TemplateDefault(const QString &tableName, const QString &fieldName);
    void LoadTopProjects();
    int TypeLength(const QString &typeName);
    bool FillAttachList(QListWidget *list, FbDataSet &dataSet);
    bool CanEditContact();
    bool CanEditProject();
    void CheckEditContact();
    void CheckEditProject();
    void StartContactSync();
    void BeginBatch() { ++m_batch; }
    void EndBatch() {
        if (m_batch > 0) --m_batch;
    }
    bool InBatch() const { return m_batch > 0; }
    void SetContactFilter(bool on);
    QString ProjectUserFilter();
    QString ProjectUserWhere();
    QString ProjectUserAnd();
    void SetContactUserFilter();
    void SetProjectUserFilter();
    void SetCalendarUserMacros();
    void SyncDetails();
    void ComputeContactACL();

    // The top three projects: identifier to row, and (name, done) per row.
    QHash<QString, int> TopProjectIndex;
    QList<QPair<QString, int>> TopProjects;

    // The contact field rights (one byte per field, bit 0: readable; empty:
    // all readable).
    const QByteArray &ContactACL() const { return m_acl; }
    bool ContactACLComputed() const { return m_aclComputed; }

    // The column chooser of the active grid.
    void pumColumnsPopup();

signals:
    // The contacts page renders the details again.
    void ContactRefreshed();
    void OfficeRefreshed();
    void PeopleRefreshed();

private:
    bool ContactFieldHook(FbField &field, Variant &value, bool &handled);
    void srcContactDataChange();
    bool viewAllContacts();
    QString viewAllSetting();
    void setupDataSet(FbDataSet &ds, const QString &name);
    void hookNewRecords();
    void hookOpening();
    void hookOwnChanges();
    void hookFollowing();

    int m_batch = 0;
    // Null while the list is closed: an empty list after a closed one still
    // empties the lists below it.
    QString m_lastContact;
    QByteArray m_acl;
    bool m_aclComputed = false;
    bool m_hookBusy = false;
    QHash<QString, int> m_typeLengths;
};

extern TdtmWork *dtmWork;
