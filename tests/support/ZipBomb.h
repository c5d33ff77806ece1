#pragma once
// Archives with an entry that inflates far beyond its stored size, made
// without inflating it: one deflated mebibyte of zeros, repeated.
#include <QByteArray>
#include <QString>
#include <minizip/zip.h>
#include <stdexcept>
#include <utility>
#include <vector>
#include <zlib.h>

// Every name in bombNames becomes an entry of bombSize zeros (a multiple of
// a mebibyte), after the given entries.
inline void writeZipWithBombs(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries,
                              const std::vector<QString> &bombNames, qint64 bombSize) {
    constexpr qint64 Chunk = qint64(1) << 20;
    zipFile zf = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create the archive");
    zip_fileinfo info{};
    for (const auto &[name, data] : entries) {
        zipOpenNewFileInZip(zf, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    // A full flush leaves the stream byte-aligned with no history, so the
    // same zeros give the same bytes again.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(Chunk, '\0');
    auto deflated = [&](const QByteArray &in, int flush) {
        QByteArray out(int(in.size() / 100 + 4096), '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - int(z.avail_out));
        return out;
    };
    const QByteArray first = deflated(zeros, Z_FULL_FLUSH);
    const QByteArray again = deflated(zeros, Z_FULL_FLUSH);
    const QByteArray tail = deflated(QByteArray(), Z_FINISH);
    deflateEnd(&z);
    if (first != again) throw std::runtime_error("the deflated chunks differ");
    const uLong chunkCrc = crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(Chunk));
    for (const QString &bombName : bombNames) {
        zipOpenNewFileInZip2(zf, bombName.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
        uLong crc = 0;
        for (qint64 done = 0; done < bombSize; done += Chunk) {
            zipWriteInFileInZip(zf, first.constData(), unsigned(first.size()));
            crc = crc32_combine(crc, chunkCrc, Chunk);
        }
        zipWriteInFileInZip(zf, tail.constData(), unsigned(tail.size()));
        zipCloseFileInZipRaw(zf, uLong((bombSize + Chunk - 1) / Chunk * Chunk), crc);
    }
    zipClose(zf, nullptr);
}

inline void writeZipWithBomb(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries,
                             const QString &bombName, qint64 bombSize) {
    writeZipWithBombs(path, entries, {bombName}, bombSize);
}

// Names "<prefix>1<suffix>" to "<prefix><count><suffix>".
inline std::vector<QString> numberedNames(const QString &prefix, int count, const QString &suffix) {
    std::vector<QString> names;
    for (int i = 1; i <= count; ++i) names.push_back(prefix + QString::number(i) + suffix);
    return names;
}
