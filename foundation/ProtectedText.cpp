#include "ProtectedText.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

namespace {
const QString kMarker = QStringLiteral("{aesgcm}");
constexpr int kKeyLen = 32, kIvLen = 12, kTagLen = 16;

QString keyFilePath() {
    const QByteArray env = qgetenv("VR_KEY_FILE");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vorsil/secret.key");
}

QByteArray loadOrCreateKey() {
    const QString path = keyFilePath();
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray key = f.readAll();
        if (key.size() == kKeyLen) return key;
        f.close();
    }
    QByteArray key(kKeyLen, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyLen) != 1)
        throw Exception(QStringLiteral("Cannot make a key for the protected settings"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) throw Exception(QStringLiteral("Cannot write the key file \"%1\"").arg(path));
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(key);
    if (!out.commit()) throw Exception(QStringLiteral("Cannot write the key file \"%1\"").arg(path));
    ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR);
    return key;
}

struct Ctx {
    EVP_CIPHER_CTX *p = EVP_CIPHER_CTX_new();
    ~Ctx() { EVP_CIPHER_CTX_free(p); }
};
} // namespace

bool IsProtectedText(const QString &stored) { return stored.startsWith(kMarker); }

QString ProtectText(const QString &plain) {
    const QByteArray key = loadOrCreateKey();
    const QByteArray in = plain.toUtf8();
    QByteArray iv(kIvLen, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kIvLen);
    QByteArray out(in.size() + 16, Qt::Uninitialized);
    QByteArray tag(kTagLen, Qt::Uninitialized);
    Ctx c;
    int len = 0, total = 0;
    bool ok = EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                 reinterpret_cast<const unsigned char *>(iv.constData())) == 1 &&
              EVP_EncryptUpdate(c.p, reinterpret_cast<unsigned char *>(out.data()), &len,
                                reinterpret_cast<const unsigned char *>(in.constData()), static_cast<int>(in.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(c.p, reinterpret_cast<unsigned char *>(out.data()) + total, &len) == 1;
    total += len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) == 1;
    if (!ok) throw Exception(QStringLiteral("Cannot protect a settings value"));
    out.truncate(total);
    return kMarker + QString::fromLatin1((iv + out + tag).toBase64());
}

QString UnprotectText(const QString &stored) {
    if (!IsProtectedText(stored)) return stored;
    const QByteArray raw = QByteArray::fromBase64(stored.mid(kMarker.size()).toLatin1());
    if (raw.size() < kIvLen + kTagLen) throw Exception(QStringLiteral("The protected settings value is damaged"));
    const QByteArray key = loadOrCreateKey();
    const QByteArray iv = raw.left(kIvLen), tag = raw.right(kTagLen);
    const QByteArray body = raw.mid(kIvLen, raw.size() - kIvLen - kTagLen);
    QByteArray out(body.size() + 16, Qt::Uninitialized);
    Ctx c;
    int len = 0, total = 0;
    bool ok = EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_IVLEN, kIvLen, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.p, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                 reinterpret_cast<const unsigned char *>(iv.constData())) == 1 &&
              EVP_DecryptUpdate(c.p, reinterpret_cast<unsigned char *>(out.data()), &len,
                                reinterpret_cast<const unsigned char *>(body.constData()), static_cast<int>(body.size())) == 1;
    total = len;
    ok = ok && EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagLen, const_cast<char *>(tag.constData())) == 1;
    ok = ok && EVP_DecryptFinal_ex(c.p, reinterpret_cast<unsigned char *>(out.data()) + total, &len) == 1;
    if (!ok) throw Exception(QStringLiteral("The protected settings value cannot be read by this user"));
    total += len;
    out.truncate(total);
    return QString::fromUtf8(out);
}
