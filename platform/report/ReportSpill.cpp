/*
 * Blocks of bytes go one after another into a temporary file opened on construction; m_offsets
 * holds each block's start and the end, so block n spans offsets n to n+1.
 */
#include "ReportSpill.h"

#include "Exceptions.h"

#include <QDir>

ReportSpillFile::ReportSpillFile() : m_file(QDir::tempPath() + QStringLiteral("/vrreport-XXXXXX")) {
    if (!m_file.open()) throw EFileError(QStringLiteral("Cannot write a temporary file in \"%1\": %2").arg(QDir::tempPath(), m_file.errorString()));
}

int ReportSpillFile::Append(const QByteArray &block) {
    // Writing starts at the recorded end, not at the file's position, which a Read may have moved:
    // a 5-byte block after offsets {0, 10} goes at 10 and adds 15.
    const qint64 at = m_offsets.last();
    if (!m_file.seek(at) || m_file.write(block) != block.size())
        throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(m_file.fileName(), m_file.errorString()));
    m_offsets.append(at + block.size());
    return Count() - 1;
}

QByteArray ReportSpillFile::Read(int block) const {
    const qint64 at = m_offsets.at(block), size = m_offsets.at(block + 1) - at;
    // A write leaves its bytes in the file's buffer: they must reach the file first.
    m_file.flush();
    QByteArray out;
    if (m_file.seek(at)) out = m_file.read(size);
    if (out.size() != size) throw EFileError(QStringLiteral("Cannot read \"%1\": %2").arg(m_file.fileName(), m_file.errorString()));
    return out;
}
