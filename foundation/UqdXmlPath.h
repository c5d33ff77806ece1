#pragma once
#include "UqdXmlDom.h"

// name, name/, name[N], name[key='value'] steps below a root; nullptr when missing.
TqdNode *FindNode(TqdNode *root, const QString &path);
QString GetNodeText(TqdNode *root, const QString &path);
