#pragma once
#include "DataSetModel.h"
#include "Variant.h"

#include <QObject>
#include <QString>
#include <QVector>

// An in-memory table: fields declared before use, rows appended and removed
// by the program, a current record. Its one table model (Model) serves the
// grids; each change is announced to it before it is made.
class TRxMemoryData : public QObject {
    Q_OBJECT
public:
    struct FieldDef {
        QString Name;
        IqdTableDataSet::FieldKind Kind = IqdTableDataSet::FieldKind::Text;
        int Size = 0;   // characters of a text field; longer values are cut
    };

    explicit TRxMemoryData(QObject *parent = nullptr);
    ~TRxMemoryData() override;

    void AddField(const QString &name, IqdTableDataSet::FieldKind kind = IqdTableDataSet::FieldKind::Text, int size = 0);
    int FieldCount() const { return m_fields.size(); }
    const FieldDef &Field(int index) const { return m_fields.at(index); }
    int FindField(const QString &name) const;   // without regard to case; -1 when none
    int FieldByName(const QString &name) const; // raises when none

    void Open();                                 // empty
    void Close();
    bool Active() const { return m_active; }
    void EmptyTable();

    int RecordCount() const { return m_rows.size(); }
    bool IsEmpty() const { return m_rows.isEmpty(); }
    int RecNo() const { return m_rows.isEmpty() ? -1 : m_current; }   // 0-based
    void SetRecNo(int row);

    // Appends a row with the values in field order (missing ones null); it
    // becomes the current record.
    void AppendRecord(const QVector<Variant> &values);
    void Delete();                               // the current record
    Variant Value(int field) const;              // of the current record
    Variant RecordValue(int row, int field) const;
    void SetValue(int field, const Variant &value);

    // A record's field as text (empty when null), the cursor left in place.
    QString GetRecordFieldText(int recordIndex, int field) const;

    DataSetModel *Model();

signals:
    void Changed();   // rows added, removed, or the table emptied

private:
    void RequireActive() const;
    Variant Fit(int field, const Variant &value) const;
    friend class RxTableDataSet;
    QVector<FieldDef> m_fields;
    QVector<QVector<Variant>> m_rows;
    int m_current = 0;
    bool m_active = false;
    DataSetModel *m_model = nullptr;
};
