#pragma once
#include "UqdClasses.h"
#include "Variant.h"

#include <QString>
#include <initializer_list>

// Typed one-line text of a Variant ("I:5", "F:      2.50000000", "D:...",
// "S:text", "B:T"), used for report parameters and filter values in XML.
QString ParamToText(const Variant &value);
Variant TextToParam(const QString &text);
QString FloatToParamText(double value);
double qdStrToFloat(const QString &text);

// Variant readers that fall back to the default for Null, Empty and any
// value the conversion refuses; they never raise.
QString VarToStrDef(const Variant &value, const QString &def);
int VarToIntDef(const Variant &value, int def);
double VarToFloatDef(const Variant &value, double def);
double VarToDateTimeDef(const Variant &value, double def);
inline QString VarAsStrDef(const Variant &value, const QString &def) { return VarToStrDef(value, def); }
inline int VarAsIntDef(const Variant &value, int def) { return VarToIntDef(value, def); }

// A new parameter list from alternating names and values.
IqdVarListPtr MakeVarList(std::initializer_list<Variant> namesAndValues);
IqdVarListPtr MakeVarList(const QVector<Variant> &namesAndValues);
