#pragma once
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

class QIODevice;

// A digest is 16 bytes.
using TMD5Digest = QByteArray;

// Streaming MD5 (RFC 1321); one implementation serves the stream digest, the
// password digest and any caller that feeds bytes piecemeal.
class TMD5 {
public:
    TMD5() : m_hash(QCryptographicHash::Md5) {}
    void Init() { m_hash.reset(); }
    void Update(const char *data, qint64 size) { m_hash.addData(QByteArrayView(data, size)); }
    void Update(QByteArrayView data) { m_hash.addData(data); }
    TMD5Digest Final() const { return m_hash.result(); }
    static TMD5Digest Digest(QByteArrayView data) { return QCryptographicHash::hash(data, QCryptographicHash::Md5); }

private:
    QCryptographicHash m_hash;
};

// Digest of the whole stream, read from its start in blocks of 4096 bytes; the
// stream's position is put back afterwards, also when a read fails (the error
// then passes on as EFileError).
TMD5Digest MD5Stream(QIODevice &stream);

// The digest as 32 upper-case hexadecimal digits.
QString MD5Hex(const TMD5Digest &digest);
