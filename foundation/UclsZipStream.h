#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

VR_DECLARE_EXCEPTION(EZipError, Exception);

class TZipStream;

// A zip archive opened for writing (mode 0) or reading (mode 1).
class TZipFile {
public:
    enum Mode { zfWrite = 0, zfRead = 1 };

    // Write: creates the archive, replacing a file of that name. Read: an
    // archive that cannot be opened reads as having no entries.
    TZipFile(const QString &fileName, int mode);
    TZipFile(const TZipFile &) = delete;
    TZipFile &operator=(const TZipFile &) = delete;
    // Closes quietly when Close was not called; call Close to learn of failures.
    ~TZipFile();

    // Closes the archive: "error in closing (un)zip file" on failure.
    void Close();

    bool FirstEntry(QString &name);
    // Each entry's name with its inflated and stored sizes as the archive
    // declares them; moves the current entry.
    struct Declared {
        QString name;
        qint64 inflated = 0, stored = 0;
    };
    std::vector<Declared> DeclaredSizes();
    bool NextEntry(QString &name);
    // A read stream of the entry (the caller owns it).
    TZipStream *OpenEntry(const QString &name);

    const QString &FileName() const { return m_fileName; }
    int Mode() const { return m_mode; }

private:
    friend class TZipStream;
    void RequireRead() const;
    QString CurrentName();

    QString m_fileName;
    int m_mode;
    void *m_handle = nullptr;   // zipFile or unzFile
    bool m_closed = false;
};

// One entry of an archive as a stream: read (mode 0) or written (mode 2).
class TZipStream {
public:
    enum Mode { zsRead = 0, zsWrite = 2 };
    enum Origin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

    TZipStream(TZipFile &archive, int mode, const QString &entryName);
    // Write mode with the entry's date given (the other constructor uses now).
    TZipStream(TZipFile &archive, const QString &entryName, const QDateTime &stamp);
    // Write mode, the entry stored without compression (formats such as
    // OpenDocument want their "mimetype" entry so).
    TZipStream(TZipFile &archive, const QString &entryName, const QDateTime &stamp, bool stored);
    TZipStream(const TZipStream &) = delete;
    TZipStream &operator=(const TZipStream &) = delete;
    ~TZipStream();

    // Closes the entry: raises when it cannot be closed, or when a read entry's
    // data fails its check.
    void Close();

    // Reads up to count bytes; 0 at the end. Damaged data raises EZipError
    // rather than ending the entry early.
    qint64 Read(void *buffer, qint64 count);
    qint64 Write(const void *buffer, qint64 count);
    qint64 Seek(qint64 offset, int origin);
    void SetSize(qint64 size);

    qint64 Position() const { return m_position; }
    // A read entry's stored (compressed) size as the archive gives it.
    qint64 CompressedSize() const { return m_compressedSize; }
    qint64 Size() const { return m_mode == zsRead ? m_size : m_position; }
    const QString &EntryName() const { return m_entryName; }

    // The whole rest of the entry; the whole text into the entry.
    QByteArray ReadAll();
    void WriteAll(QByteArrayView data);

private:
    void OpenForWrite(const QDateTime &stamp, bool stored = false);
    void FinishRead();

    TZipFile &m_archive;
    int m_mode;
    QString m_entryName;
    qint64 m_position = 0;
    qint64 m_size = 0;
    qint64 m_compressedSize = 0;
    qint64 m_read = 0;        // bytes decompressed, whatever Seek did to the position
    bool m_open = false;
    bool m_checked = false;   // read entry closed and its check passed
};

// An archive from outside is read with limits: an entry that would inflate
// beyond MaxSize, or by more than MaxRatio times its stored size once past
// RatioFrom bytes, is refused before inflating (by its declared sizes) and
// while inflating (by the bytes that come). The entries read through one
// TZipReadBudget are held to the same limits together, MaxTotal for the size.
struct TZipEntryLimits {
    qint64 MaxSize = qint64(64) << 20;
    qint64 MaxRatio = 100;
    qint64 RatioFrom = qint64(8) << 20;
    qint64 MaxTotal = qint64(256) << 20;
};
// The message names the entry: "часть «word/document.xml» ..."; for the
// entries together "части вместе ...".
VR_DECLARE_EXCEPTION(EZipEntryTooLarge, EZipError);
QByteArray ReadZipEntryLimited(TZipFile &archive, const QString &entryName, const TZipEntryLimits &limits = {});

// What the entries of one archive inflate to together. Made before any entry
// is read: the declared sizes are checked first, each entry's (in archive
// order) and then their sums, so a bomb of many entries is refused before its
// memory or disk is spent; each Read then counts the bytes that really come
// (an entry read twice counts twice).
class TZipReadBudget {
public:
    explicit TZipReadBudget(TZipFile &archive, const TZipEntryLimits &limits = {});
    QByteArray Read(const QString &entryName);

    qint64 Inflated() const { return m_inflated; }

private:
    void Check(qint64 inflated, qint64 stored) const;

    TZipFile &m_archive;
    TZipEntryLimits m_limits;
    qint64 m_inflated = 0;
    qint64 m_stored = 0;
};
