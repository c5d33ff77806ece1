#pragma once
#include <QByteArray>
#include <QTemporaryFile>
#include <QVector>

// Blocks of bytes kept in a temporary file of the user's own (removed when
// the object goes), so that a long report holds in memory only what it is
// working on. Blocks are written at the end and read back by their number.
class ReportSpillFile {
public:
    ReportSpillFile();
    ReportSpillFile(const ReportSpillFile &) = delete;
    ReportSpillFile &operator=(const ReportSpillFile &) = delete;

    // The new block's number.
    int Append(const QByteArray &block);
    QByteArray Read(int block) const;
    int Count() const { return static_cast<int>(m_offsets.size()) - 1; }

private:
    mutable QTemporaryFile m_file;
    QVector<qint64> m_offsets{0};   // where each block starts, and the end
};
