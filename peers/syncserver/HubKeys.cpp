/*
 * Creates and reads the files kept beside the hub's database: a P-256 private key with its
 * self-signed certificate, made once by EnsureCertificate and read back by Fingerprint, and the
 * stations file listing each station's name, the key derived from its secret and its users
 * permission. AddStation and SetMayChangeUsers read the whole stations file through Stations,
 * change one entry and rewrite the whole file through WriteStations. Failures are reported by
 * throwing Exception.
 */
#include "HubKeys.h"

#include "Exceptions.h"
#include "UprgSync.h"

#include <QFile>
#include <QSaveFile>
#include <QSslCertificate>

#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace {
// Lets unique_ptr call the matching OpenSSL free function, so a throw partway through still frees
// the key, certificate and memory BIOs.
template <class T, void (*F)(T *)>
struct Deleter {
    void operator()(T *p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The pointer from BIO_get_mem_data is valid only while the BIO lives, so its bytes are copied
// into the returned array.
QByteArray BioBytes(BIO *b) {
    char *data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    return QByteArray(data, static_cast<qsizetype>(n));
}

// QSaveFile writes to a temporary file and replaces path only at commit; an open or commit failure
// throws with the file's error text.
void WriteFile(const QString &path, const QByteArray &bytes, bool secret) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw Exception(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
    // Set before the bytes go in: the secret never sits in a file others may read.
    if (secret) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(bytes);
    if (!f.commit()) throw Exception(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
}

QByteArray ReadFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}
} // namespace

namespace HubKeys {
// Each name is the database path plus a suffix: "hub.fdb" gives "hub.fdb.key".
QString KeyFile(const QString &database) { return database + QStringLiteral(".key"); }
QString CertificateFile(const QString &database) { return database + QStringLiteral(".crt"); }
QString StationsFile(const QString &database) { return database + QStringLiteral(".stations"); }

void EnsureCertificate(const QString &database) {
    // Both files must exist to skip; if only one exists, a new key and certificate replace both.
    if (QFile::exists(KeyFile(database)) && QFile::exists(CertificateFile(database))) return;
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw Exception(QStringLiteral("Cannot make the hub's key"));
    Cert cert(X509_new());
    quint64 serial = 0;
    RAND_bytes(reinterpret_cast<unsigned char *>(&serial), sizeof serial);
    // Clearing the top bit keeps the 64-bit value below 2^63, so it encodes as a positive ASN.1
    // integer.
    serial >>= 1;   // a positive serial number
    // Version value 2 means an X.509 v3 certificate, valid from one hour ago to 20*365 days ahead;
    // the && chain stops at the first failing call.
    bool ok = cert && X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 24 * 3600) &&
              X509_set_pubkey(cert.get(), key.get()) == 1;
    X509_NAME *name = ok ? X509_get_subject_name(cert.get()) : nullptr;
    // The issuer is set to the subject's own name, which makes the certificate self-signed; it is
    // signed with the hub's key and SHA-256.
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("vrsyncserver"), -1, -1, 0) == 1 &&
         X509_set_issuer_name(cert.get(), name) == 1 && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) throw Exception(QStringLiteral("Cannot make the hub's certificate"));
    Bio keyOut(BIO_new(BIO_s_mem())), certOut(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certOut.get(), cert.get()) != 1)
        throw Exception(QStringLiteral("Cannot write the hub's key"));
    // The key is written first with owner-only permissions; if the certificate write then fails,
    // the next call finds the certificate missing and makes both again.
    WriteFile(KeyFile(database), BioBytes(keyOut.get()), true);
    WriteFile(CertificateFile(database), BioBytes(certOut.get()), false);
}

QString Fingerprint(const QString &database) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(ReadFile(CertificateFile(database)), QSsl::Pem);
    if (certs.isEmpty()) throw Exception(QStringLiteral("No certificate in %1").arg(CertificateFile(database)));
    // Uses the first certificate in the file; its SHA-256 digest is formatted by
    // SyncWire::FingerprintText.
    return SyncWire::FingerprintText(certs.first().digest(QCryptographicHash::Sha256));
}

namespace {
void CheckName(const QString &name) {
    // The stations file separates fields by tabs and lines by line breaks, so a name containing
    // either would split into wrong fields; blank names are refused too.
    if (name.trimmed().isEmpty() || name.contains(u'\t') || name.contains(u'\n') || name.contains(u'\r'))
        throw Exception(QStringLiteral("A station's name must not be empty nor hold tabs or line breaks"));
}

void WriteStations(const QString &database, const QHash<QString, Station> &all) {
    QByteArray out;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        out += it.key().toUtf8() + '\t' + it->Key.toHex() + (it->MayChangeUsers ? "\tusers" : "") + '\n';
    WriteFile(StationsFile(database), out, true);
}
} // namespace

QString AddStation(const QString &database, const QString &name, bool mayChangeUsers) {
    CheckName(name);
    QByteArray raw(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(raw.size())) != 1)
        throw Exception(QStringLiteral("No random source for a secret"));
    // 32 random bytes in unpadded base64url give a 43-character secret; only its derived key is
    // stored.
    const QString secret = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QHash<QString, Station> all = Stations(database);
    // insert replaces an entry of the same name, so the station's earlier secret stops matching.
    all.insert(name, Station{SyncWire::SecretKey(secret), mayChangeUsers});
    WriteStations(database, all);
    return secret;
}

void SetMayChangeUsers(const QString &database, const QString &name, bool mayChangeUsers) {
    CheckName(name);
    QHash<QString, Station> all = Stations(database);
    const auto it = all.find(name);
    if (it == all.end()) throw Exception(QStringLiteral("The hub has no station \"%1\": add it with --add-station").arg(name));
    it->MayChangeUsers = mayChangeUsers;
    WriteStations(database, all);
}

QHash<QString, Station> Stations(const QString &database) {
    QHash<QString, Station> all;
    QFile f(StationsFile(database));
    // A missing file means no stations rather than an error.
    if (!f.exists()) return all;
    if (!f.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Cannot read %1: %2").arg(f.fileName(), f.errorString()));
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Lines with fewer than two fields or an empty name are skipped, as is a key that does not
        // decode to 32 bytes; "users" in any later field grants the permission, and for a repeated
        // name the last line wins.
        if (fields.size() < 2 || fields[0].isEmpty()) continue;
        Station s;
        s.Key = QByteArray::fromHex(fields[1].trimmed());
        for (qsizetype i = 2; i < fields.size(); ++i)
            if (fields[i].trimmed() == "users") s.MayChangeUsers = true;
        if (s.Key.size() == 32) all.insert(QString::fromUtf8(fields[0]), s);
    }
    return all;
}
} // namespace HubKeys
