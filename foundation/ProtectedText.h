#pragma once
#include "Exceptions.h"

#include <QString>

// Secrets kept in settings files (passwords) are stored encrypted under a
// per-user key: AES-256-GCM, Base64 behind a marker. A value without the
// marker is a plain value written by an earlier version or by hand.
//
// The key is 32 random bytes in a file of mode 0600 in the user's
// configuration folder ($XDG_CONFIG_HOME/vorsil/protect.key, normally
// ~/.config/vorsil/protect.key), made at the first ProtectText. The
// environment variable VR_KEY_FILE names another key file (tests).

VR_DECLARE_EXCEPTION(EProtectedText, Exception);

namespace ProtectedTextMarker {
inline constexpr char16_t text[] = u"{VRP1}";
}

// Encrypts the text (any text, the empty one included) under the user's key,
// creating the key file when there is none. Raises EProtectedText when the key
// file can be neither read nor made.
QString ProtectText(const QString &plain);

// The plain text of a value that ProtectText made; a value without the marker
// is returned as it stands. Raises EProtectedText when the key is missing or
// the value does not decrypt under it (another user's or a damaged value).
QString UnprotectText(const QString &stored);

// True when the value carries the marker of ProtectText.
bool IsProtectedText(const QString &stored);

// The key file used: VR_KEY_FILE when set, else the per-user default.
QString ProtectedTextKeyFile();
