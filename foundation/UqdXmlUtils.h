#pragma once
#include <QString>

// Dates inside documents: yyyy.mm.dd, as day numbers of the shared date type.
QString DateToXmlText(double date);
double XmlTextToDate(const QString &text);
