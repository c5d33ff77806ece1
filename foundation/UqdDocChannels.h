#pragma once
#include <QString>

// The two request channels between the CRM and the document program; both
// programs take their names from here. VR_IPC_SCOPE, when set, is appended to
// both, so that separate runs on one account (test runs, a second
// installation) never answer each other's requests.
inline QString IpcScopedName(const char *base) {
    return QString::fromLatin1(base) + qEnvironmentVariable("VR_IPC_SCOPE");
}
// The CRM's channel: the document program sends "attach-doc" and "go-doc".
inline QString MainIpcChannelName() { return IpcScopedName("ru.vorsil.vrmain"); }
// The document program's channel: the CRM sends "show-doc".
inline QString DocIpcChannelName() { return IpcScopedName("ru.vorsil.hx7"); }
