#pragma once
#include <QByteArray>
#include <QHash>
#include <QString>

// The hub's own key and self-signed certificate, and its stations' secrets,
// in files beside the hub's database: <database>.key (mode 0600),
// <database>.crt, <database>.stations (mode 0600, one "name<TAB>key" line a
// station, the key being the SHA-256 of its secret in hex, followed by
// "<TAB>users" for a station that may change users, groups and rights).
namespace HubKeys {
QString KeyFile(const QString &database);
QString CertificateFile(const QString &database);
QString StationsFile(const QString &database);

// Makes the key and the certificate when they are not there yet; throws on failure.
void EnsureCertificate(const QString &database);
// The certificate's SHA-256 fingerprint, as a station types it in.
QString Fingerprint(const QString &database);

struct Station {
    QByteArray Key;
    bool MayChangeUsers = false;   // a line written before there was the choice: not
};

// A new secret for the station, its key stored (replacing an earlier one);
// the secret itself is returned and kept nowhere.
QString AddStation(const QString &database, const QString &name, bool mayChangeUsers);
// Whether a station added before may change users, groups and rights; its
// secret stays. Throws for a station not added.
void SetMayChangeUsers(const QString &database, const QString &name, bool mayChangeUsers);
// Name -> key and permission, as stored now.
QHash<QString, Station> Stations(const QString &database);
} // namespace HubKeys
