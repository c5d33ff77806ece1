#pragma once
#include "Variant.h"

#include <QString>

// A field editor that a record editor can read and write without knowing its
// class: the number edit and the date edit. The control owns itself; holding
// this interface never keeps it alive or frees it.
class IqdFieldControl {
public:
    virtual QString GetControlField() const = 0;
    virtual void SetControlField(const QString &value) = 0;
    virtual Variant GetValue() const = 0;
    virtual void SetValue(const Variant &value) = 0;

protected:
    ~IqdFieldControl() = default;
};
