#pragma once
#include <QString>

// Secrets kept in settings files: AES-256-GCM under a per-user key file (mode
// 0600, outside the program folder), Base64 behind a marker. A value without
// the marker is a plain one written by hand and reads as it stands.
QString ProtectText(const QString &plain);
QString UnprotectText(const QString &stored);
bool IsProtectedText(const QString &stored);
