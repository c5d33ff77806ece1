/*
 * Digests a whole stream with TMD5, reading from its start in 4096-byte blocks and putting its
 * position back afterwards through a scope guard.
 */
#include "MD5.h"

#include "Exceptions.h"

#include <QIODevice>
#include <QScopeGuard>

namespace {
constexpr qint64 BlockSize = 4096;
} // namespace

TMD5Digest MD5Stream(QIODevice &stream) {
    // Puts the stream back where it was however the digest ends.
    const auto restore = qScopeGuard([&stream, saved = stream.pos()] {
        if (!stream.isSequential()) stream.seek(saved);
    });
    TMD5 md5;
    if (!stream.isSequential() && !stream.seek(0))
        throw EFileError(QStringLiteral("Stream read error"));
    const qint64 size = stream.size();
    qint64 total = 0;
    char buffer[BlockSize];
    // A sequential stream cannot seek, so it is read from where it stands until a read gives no
    // bytes; otherwise reading stops at the size.
    while (stream.isSequential() || total < size) {
        const qint64 n = stream.read(buffer, BlockSize);
        if (n < 0)
            throw EFileError(QStringLiteral("Stream read error"));
        if (n == 0)
            break;
        md5.Update(buffer, n);
        total += n;
    }
    return md5.Final();
}

QString MD5Hex(const TMD5Digest &digest) {
    return QString::fromLatin1(digest.toHex().toUpper());
}
