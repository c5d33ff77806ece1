#pragma once
#include "Exceptions.h"
#include "IqdDataSet.h"
#include "Variant.h"

#include <QString>
#include <QVector>
#include <memory>

// A tree of named values addressed by dotted names: Contact.fName reads the
// field fName of the current record of the data set registered as Contact.

VR_DECLARE_EXCEPTION(EqdValueError, Exception);

class TqdValue {
public:
    virtual ~TqdValue() = default;
    // The child of that name, or nullptr.
    virtual TqdValue *Child(const QString &name) = 0;
    virtual Variant GetValue() = 0;
    virtual void SetValue(const Variant &value) = 0;
};

// Named children kept sorted by name (case-insensitive, unique); owns them.
class TqdValueList : public TqdValue {
public:
    TqdValueList() = default;
    ~TqdValueList() override = default;
    TqdValueList(const TqdValueList &) = delete;
    TqdValueList &operator=(const TqdValueList &) = delete;

    // Takes ownership; a name already present raises the duplicate error.
    void Add(const QString &name, TqdValue *value);
    TqdValue *Child(const QString &name) override;
    Variant GetValue() override;                       // raises "Expected no value"
    void SetValue(const Variant &value) override;      // raises "Expected no value"

    int Count() const { return static_cast<int>(m_items.size()); }
    QString Names(int index) const { return m_items.at(index).name; }
    TqdValue *Items(int index) const { return m_items.at(index).value.get(); }

protected:
    TqdValue *Find(const QString &name) const;

private:
    struct Item {
        QString name;
        std::unique_ptr<TqdValue> value;
    };
    int Locate(const QString &name, bool &found) const;
    std::vector<Item> m_items;
};

// The root of a tree.
class TqdValues : public TqdValueList {};

// A data set (not owned): its fields become children on first use.
class TqdDataSetValue : public TqdValueList {
public:
    explicit TqdDataSetValue(IqdDataSet *dataSet) : m_dataSet(dataSet) {}
    TqdValue *Child(const QString &name) override;
    IqdDataSet *DataSet() const { return m_dataSet; }

private:
    IqdDataSet *m_dataSet;
};

class TqdStringValue : public TqdValue {
public:
    explicit TqdStringValue(const QString &text = QString()) : m_text(text) {}
    TqdValue *Child(const QString &) override { return nullptr; }
    Variant GetValue() override { return m_text; }
    void SetValue(const Variant &value) override { m_text = value.toString(); }

private:
    QString m_text;
};

class TqdDateTimeValue : public TqdValue {
public:
    explicit TqdDateTimeValue(double value = 0) : m_value(value) {}
    TqdValue *Child(const QString &) override { return nullptr; }
    Variant GetValue() override { return Variant::fromDate(m_value); }
    void SetValue(const Variant &value) override { m_value = value.toDouble(); }

private:
    double m_value;
};

// One field of a data set (not owned), looked up by name at every call.
class TqdFieldValue : public TqdValue {
public:
    TqdFieldValue(IqdDataSet *dataSet, const QString &fieldName) : m_dataSet(dataSet), m_fieldName(fieldName) {}
    TqdValue *Child(const QString &) override { return nullptr; }
    Variant GetValue() override;
    void SetValue(const Variant &value) override;

private:
    int FieldIndex() const;
    IqdDataSet *m_dataSet;
    QString m_fieldName;
};

TqdValue *FindValue(TqdValue *root, const QString &path);
Variant GetValueByPath(TqdValue *root, const QString &path);
void SetValueByPath(TqdValue *root, const QString &path, const Variant &value);
void AddStringValue(TqdValueList *list, const QString &name, const QString &text);
void AddDateTimeValue(TqdValueList *list, const QString &name, double value);
void AddDataSetValue(TqdValueList *list, const QString &name, IqdDataSet *dataSet);
