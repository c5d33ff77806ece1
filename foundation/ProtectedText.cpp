/*
 * Encrypts and decrypts short secrets with AES-256-GCM under a 32-byte key kept in a per-user
 * file. ProtectText reads the key or creates it on first use, encrypts with a fresh random nonce
 * and stores the marker plus Base64 of nonce, ciphertext and tag; UnprotectText reverses the steps
 * and raises when the key is missing or the tag does not verify. The key-file checks refuse links,
 * non-regular files, and files others can read or that another user owns.
 */
#include "ProtectedText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sizes in bytes of the key, of the GCM nonce stored ahead of the ciphertext, and of the tag
// stored after it.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QString marker() { return QString::fromUtf16(ProtectedTextMarker::text); }

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Reads the key; an empty result means there is no key file.
QByteArray readKey(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    // A link could hand us a key someone else chose: never followed.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file is not an error here: the caller decides whether to create one.
        if (errno == ENOENT) return {};
        if (errno == ELOOP)
            throw EProtectedText(QStringLiteral("The key file \"%1\" is a link; only a regular file is used").arg(path));
        throw EProtectedText(QStringLiteral("Cannot read the key file \"%1\": %2").arg(path, errnoText()));
    }
    struct stat st {};
    // fstat on the opened descriptor checks the very file that will be read, not one put under the
    // name afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EProtectedText(QStringLiteral("The key file \"%1\" is not a regular file").arg(path));
    }
    // A key others can read protects nothing; refuse it rather than use it.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw EProtectedText(QStringLiteral("The key file \"%1\" must belong to the user and have mode 0600").arg(path));
    }
    // One byte more than a key is read, so a file that is too long fails the size test as well as
    // one too short: a 33-byte file gives n = 33.
    QByteArray key(kKeySize + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if (n != kKeySize)
        throw EProtectedText(QStringLiteral("The key file \"%1\" is damaged").arg(path));
    key.resize(kKeySize);
    return key;
}

// Makes a new key file. Written to a private temporary and linked into place,
// so two programs starting at once agree on one key.
QByteArray createKey(const QString &path) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    if (!QDir().mkpath(dir))
        throw EProtectedText(QStringLiteral("Cannot create the folder \"%1\"").arg(dir));
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        throw EProtectedText(QStringLiteral("No random source for a new key"));
    QByteArray tmp = QFile::encodeName(dir + QStringLiteral("/.protect-XXXXXX"));
    const int fd = ::mkstemp(tmp.data());   // mode 0600
    if (fd < 0)
        throw EProtectedText(QStringLiteral("Cannot create the key file \"%1\": %2").arg(path, errnoText()));
    const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, key.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    const QByteArray native = QFile::encodeName(path);
    // link fails with EEXIST instead of replacing an existing key, so of two programs only the
    // first puts its key in place.
    const bool linked = written && ::link(tmp.constData(), native.constData()) == 0;
    // errno is saved before unlink, which could change it, so the error text below reflects the
    // failure before the unlink.
    const int linkErr = errno;
    ::unlink(tmp.constData());
    if (linked) return key;
    if (written && linkErr == EEXIST) {   // another program was first
        // The other program's key is read and used; an empty read because the file is gone falls
        // through to the error below.
        const QByteArray other = readKey(path);
        if (!other.isEmpty()) return other;
    }
    errno = linkErr;
    throw EProtectedText(QStringLiteral("Cannot create the key file \"%1\": %2").arg(path, errnoText()));
}

struct CipherCtx {
    // Freed with the object, so each throw below releases the context.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

QByteArray encrypt(const QByteArray &key, const QByteArray &plain) {
    QByteArray nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kNonceSize) != 1)
        throw EProtectedText(QStringLiteral("No random source for encryption"));
    CipherCtx c;
    // GCM adds no padding, so the ciphertext is as long as the plain text; the extra 16 bytes are
    // spare room.
    QByteArray out(plain.size() + 16, '\0');
    int len = 0, fin = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(nonce.constData());
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k, iv) != 1
        || EVP_EncryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char *>(plain.constData()), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(c.ctx, o + len, &fin) != 1)
        throw EProtectedText(QStringLiteral("Encryption failed"));
    out.resize(len + fin);
    QByteArray tag(kTagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        throw EProtectedText(QStringLiteral("Encryption failed"));
    // A 5-byte text gives 12 + 5 + 16 = 33 bytes, which are 44 Base64 characters.
    return nonce + out + tag;
}

QByteArray decrypt(const QByteArray &key, const QByteArray &blob, bool &ok) {
    ok = false;
    // A blob shorter than nonce plus tag cannot be a value made by encrypt.
    if (blob.size() < kNonceSize + kTagSize) return {};
    const QByteArray nonce = blob.left(kNonceSize);
    const QByteArray body = blob.mid(kNonceSize, blob.size() - kNonceSize - kTagSize);
    QByteArray tag = blob.right(kTagSize);
    CipherCtx c;
    QByteArray out(body.size() + 16, '\0');
    int len = 0, fin = 0;
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    // The expected tag is set before the final step, which fails when the tag does not match, so a
    // wrong key or a changed byte returns empty with ok false.
    if (!c.ctx
        || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(nonce.constData())) != 1
        || EVP_DecryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char *>(body.constData()), int(body.size())) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(c.ctx, o + len, &fin) != 1)
        return {};
    out.resize(len + fin);
    ok = true;
    return out;
}

} // namespace

QString ProtectedTextKeyFile() {
    const QByteArray env = qgetenv("VR_KEY_FILE");
    if (!env.isEmpty()) return QFile::decodeName(env);
    // Without a configuration folder, ~/.config under the home folder is used.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/vorsil/protect.key");
}

bool IsProtectedText(const QString &stored) { return stored.startsWith(marker()); }

QString ProtectText(const QString &plain) {
    const QString path = ProtectedTextKeyFile();
    QByteArray key = readKey(path);
    if (key.isEmpty()) key = createKey(path);
    return marker() + QString::fromLatin1(encrypt(key, plain.toUtf8()).toBase64());
}

QString UnprotectText(const QString &stored) {
    if (!IsProtectedText(stored)) return stored;
    const QString path = ProtectedTextKeyFile();
    const QByteArray key = readKey(path);
    if (key.isEmpty())
        throw EProtectedText(QStringLiteral("The stored password cannot be read: the key file \"%1\" is missing").arg(path));
    const auto b64 = QByteArray::fromBase64Encoding(stored.mid(marker().size()).toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    bool ok = false;
    // A Base64 error leaves ok false, so it raises the same error as a failed decryption.
    const QByteArray plain = b64 ? decrypt(key, *b64, ok) : QByteArray();
    if (!ok)
        throw EProtectedText(QStringLiteral("The stored password cannot be read: it was not protected under the key \"%1\"").arg(path));
    return QString::fromUtf8(plain);
}
