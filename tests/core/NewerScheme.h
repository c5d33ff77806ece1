#pragma once
// A newer scheme made the way the user-field setup makes one: scheme.mod.xml
// from the templates' scheme.postproc.xml with version 1000000000, run
// through the generator. Raises what the generator raises.
#include "UqdMakeScm.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QString>
#include <memory>

inline void MakeNewerScheme(const QString &templates, const QString &schemeFile) {
    std::unique_ptr<TqdNode> mod = XmlLoadFile(templates + QStringLiteral("/scheme.postproc.xml"));
    mod->ForceChild(QStringLiteral("version"))->Content().SetString(QStringLiteral("1000000000"));
    XmlSaveFile(mod.get(), templates + QStringLiteral("/scheme.mod.xml"));
    TqdMakeScm make;
    make.SetIncludeFolder(QStringLiteral("inc"), templates + QStringLiteral("/inc.qd"));
    make.SetIncludeFolder(QStringLiteral("common"), templates + QStringLiteral("/inc.common"));
    make.Make(templates + QStringLiteral("/scheme.mod.xml"), templates + QStringLiteral("/ma.sql"), schemeFile);
}
