/*
 * Reads and writes zip archive entries on top of minizip, and reads untrusted archives within size
 * and compression-ratio limits. TZipFile holds one minizip handle, for writing or for reading, and
 * TZipStream reads or writes a single entry through that handle. Listing sizes, finding an entry
 * by name and stepping with NextEntry all move the archive's one current-entry position. A read
 * stream checks the entry's length and CRC as soon as its last bytes arrive. ReadZipEntryLimited
 * and TZipReadBudget both use ReadLimited, which checks the declared sizes first and then the
 * running byte count before each piece is kept.
 */
#include "UclsZipStream.h"

#include "Cp1251.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <memory>
#include <minizip/unzip.h>
#include <minizip/zip.h>

namespace {
// Bit 11 of an entry's general-purpose flag marks its name as UTF-8 in the zip format.
constexpr unsigned long Utf8NameFlag = 1u << 11;

// The header keeps the handle as void*, so it needs no minizip include; these two casts give back
// the typed handle.
unzFile Unz(void *h) { return static_cast<unzFile>(h); }
zipFile Zip(void *h) { return static_cast<zipFile>(h); }

QString Quoted(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// Decides whether a name can be written as plain bytes with no UTF-8 flag.
bool IsAscii(const QString &s) {
    for (QChar c : s)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// Names flagged as UTF-8 (or valid UTF-8 from tools that do not flag them) are
// read as such; older archives of this system carry Windows-1251 names.
QString DecodeEntryName(const QByteArray &raw, unsigned long flag) {
    if (flag & Utf8NameFlag)
        return QString::fromUtf8(raw);
    // ASCII names decode the same under either encoding; any byte sequence that fails UTF-8
    // validation makes the name fall back to Windows-1251.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = utf8.decode(raw);
    if (!utf8.hasError())
        return s;
    return Cp1251::decode(raw);
}

// Entry names compare with ASCII letters folded, other characters exactly.
bool SameEntryName(const QString &a, const QString &b) {
    // Only A–Z are folded, so "Word/Doc.XML" matches "word/doc.xml", but Cyrillic names that
    // differ only in case do not match.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x += 32;
        if (y >= u'A' && y <= u'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}
} // namespace

// ---- archive ------------------------------------------------------------------

TZipFile::TZipFile(const QString &fileName, int mode) : m_fileName(fileName), m_mode(mode) {
    // The path goes to minizip's char* API in the local file-system encoding.
    const QByteArray path = QFile::encodeName(fileName);
    // A failed open leaves m_handle null instead of raising. Reading then finds no entries, and
    // Close raises.
    if (mode == zfWrite)
        m_handle = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
    else if (mode == zfRead)
        m_handle = unzOpen64(path.constData());
    else
        throw EZipError(QStringLiteral("Invalid zip file mode"));
}

TZipFile::~TZipFile() {
    try {
        // A destructor must not throw, so any close failure is dropped here.
        Close();
    } catch (const Exception &) {
    }
}

void TZipFile::Close() {
    if (m_closed)
        return;
    // m_closed is set before the close is attempted, so a failing Close is not retried by the
    // destructor. The handle is cleared on every path.
    m_closed = true;
    if (m_mode == zfRead) {
        if (!m_handle || unzClose(Unz(m_handle)) != UNZ_OK) {
            m_handle = nullptr;
            throw EZipError(QStringLiteral("error in closing unzip file ") + Quoted(m_fileName));
        }
    } else if (!m_handle || zipClose(Zip(m_handle), nullptr) != ZIP_OK) {
        m_handle = nullptr;
        throw EZipError(QStringLiteral("error in closing zip file ") + Quoted(m_fileName));
    }
    m_handle = nullptr;
}

void TZipFile::RequireRead() const {
    if (m_mode != zfRead)
        throw EZipError(QStringLiteral("Invalid zip file mode"));
}

QString TZipFile::CurrentName() {
    unz_file_info64 info{};
    // The first call only learns the name's length. The second fills a buffer of exactly that
    // size, so the name needs no terminator.
    int err = unzGetCurrentFileInfo64(Unz(m_handle), &info, nullptr, 0, nullptr, 0, nullptr, 0);
    QByteArray raw;
    if (err == UNZ_OK) {
        raw.resize(qsizetype(info.size_filename));
        err = unzGetCurrentFileInfo64(Unz(m_handle), &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0);
    }
    if (err != UNZ_OK)
        throw EZipError(QStringLiteral("error %1 with zipfile in unzGetCurrentFileInfo").arg(err));
    return DecodeEntryName(raw, info.flag);
}

bool TZipFile::FirstEntry(QString &name) {
    RequireRead();
    name.clear();
    // On success the current entry is the first one, so NextEntry continues from there.
    if (!m_handle || unzGoToFirstFile(Unz(m_handle)) != UNZ_OK)
        return false;
    name = CurrentName();
    return true;
}

std::vector<TZipFile::Declared> TZipFile::DeclaredSizes() {
    RequireRead();
    std::vector<Declared> all;
    unzFile h = Unz(m_handle);
    if (!h) return all;
    // Each size is capped at 2^60, and TZipReadBudget clamps its sums at 2^61. Adding one more
    // capped size gives at most 2^61 + 2^60, which stays below the qint64 limit of 2^63.
    constexpr unsigned long long Far = 1ull << 60;   // summed far from overflow
    // When the loop ends, the current entry is past the last one, so a later NextEntry returns
    // false until FirstEntry is called.
    for (int err = unzGoToFirstFile(h); err == UNZ_OK; err = unzGoToNextFile(h)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw EZipError(QStringLiteral("bad file info"));
        all.push_back({CurrentName(), qint64(std::min<unsigned long long>(info.uncompressed_size, Far)),
                       qint64(std::min<unsigned long long>(info.compressed_size, Far))});
    }
    return all;
}

bool TZipFile::NextEntry(QString &name) {
    RequireRead();
    name.clear();
    if (!m_handle)
        return false;
    // Only the end of the list gives false; any other failure raises, so a damaged directory is
    // not mistaken for the end.
    const int err = unzGoToNextFile(Unz(m_handle));
    if (err == UNZ_END_OF_LIST_OF_FILE)
        return false;
    if (err != UNZ_OK)
        throw EZipError(QStringLiteral("Can`t open next file in zip archive"));
    name = CurrentName();
    return true;
}

TZipStream *TZipFile::OpenEntry(const QString &name) {
    RequireRead();
    // The stream refers to this archive by reference, so the archive must outlive it.
    return new TZipStream(*this, TZipStream::zsRead, name);
}

// ---- entry stream -------------------------------------------------------------

TZipStream::TZipStream(TZipFile &archive, int mode, const QString &entryName)
    : m_archive(archive), m_mode(mode), m_entryName(entryName) {
    if (mode == zsWrite) {
        OpenForWrite(QDateTime::currentDateTime());
        return;
    }
    if (mode != zsRead)
        throw EZipError(QStringLiteral("Not yet implemented"));
    archive.RequireRead();
    // The search starts from the first entry and the first matching name wins. The archive's
    // current entry is left on the match, or past the end when there is none.
    const QString notFound = QStringLiteral("file ") + entryName + QStringLiteral(" not found in zipfile");
    unzFile h = Unz(archive.m_handle);
    if (!h)
        throw EZipError(notFound);
    bool found = false;
    for (int err = unzGoToFirstFile(h); err == UNZ_OK; err = unzGoToNextFile(h)) {
        if (SameEntryName(archive.CurrentName(), entryName)) {
            found = true;
            break;
        }
    }
    if (!found)
        throw EZipError(notFound);
    // The sizes are read after the search, so they belong to the matched entry. They later drive
    // the end-of-data check and the limits.
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw EZipError(QStringLiteral("bad file info"));
    m_size = qint64(info.uncompressed_size);
    m_compressedSize = qint64(info.compressed_size);
    if (unzOpenCurrentFile(h) != UNZ_OK)
        throw EZipError(QStringLiteral("error in opening ") + entryName + QStringLiteral(" in zipfile"));
    // m_open is set only once the entry is open, so Close does not try to close an entry that
    // never opened.
    m_open = true;
}

TZipStream::TZipStream(TZipFile &archive, const QString &entryName, const QDateTime &stamp)
    : m_archive(archive), m_mode(zsWrite), m_entryName(entryName) {
    OpenForWrite(stamp);
}

TZipStream::TZipStream(TZipFile &archive, const QString &entryName, const QDateTime &stamp, bool stored)
    : m_archive(archive), m_mode(zsWrite), m_entryName(entryName) {
    OpenForWrite(stamp, stored);
}

void TZipStream::OpenForWrite(const QDateTime &stamp, bool stored) {
    const QString openError = QStringLiteral("error in opening ") + m_entryName + QStringLiteral(" in zipfile");
    // A read-mode archive, or one whose file could not be created, refuses any entry to be
    // written.
    if (m_archive.m_mode != TZipFile::zfWrite || !m_archive.m_handle)
        throw EZipError(openError);
    zip_fileinfo info{};
    const QDate d = stamp.date();
    const QTime t = stamp.time();
    info.tmz_date.tm_year = uInt(d.year());
    // QDate counts months from 1, while the zip time structure counts from 0, so March (3) is
    // stored as 2.
    info.tmz_date.tm_mon = uInt(d.month() - 1);   // months since January
    info.tmz_date.tm_mday = uInt(d.day());
    info.tmz_date.tm_hour = uInt(t.hour());
    info.tmz_date.tm_min = uInt(t.minute());
    info.tmz_date.tm_sec = uInt(t.second());
    const bool ascii = IsAscii(m_entryName);
    // An ASCII name gives the same bytes under Latin-1 or UTF-8. Only non-ASCII names are written
    // as UTF-8, and only they get the flag bit set in the call below.
    const QByteArray name = ascii ? m_entryName.toLatin1() : m_entryName.toUtf8();
    // The method is deflate at level 9, or 0 for a stored entry. Negative window bits give raw
    // deflate data, as zip entries require.
    const int err = zipOpenNewFileInZip4_64(Zip(m_archive.m_handle), name.constData(), &info, nullptr, 0, nullptr,
                                            0, nullptr, stored ? 0 : Z_DEFLATED, stored ? 0 : 9, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                            Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : Utf8NameFlag, 0);
    if (err != ZIP_OK)
        throw EZipError(openError);
    m_open = true;
}

TZipStream::~TZipStream() {
    try {
        Close();
    } catch (const Exception &) {
    }
}

void TZipStream::Close() {
    if (!m_open)
        return;
    // m_open is cleared first, so a Close that throws is not repeated by the destructor.
    m_open = false;
    if (m_mode == zsWrite) {
        if (zipCloseFileInZip(Zip(m_archive.m_handle)) != ZIP_OK)
            throw EZipError(QStringLiteral("error in closing in the zipfile"));
    } else if (!m_checked) {
        const int err = unzCloseCurrentFile(Unz(m_archive.m_handle));
        if (err == UNZ_CRCERROR)
            throw EZipError(QStringLiteral("error in reading ") + m_entryName + QStringLiteral(" in zipfile"));
        if (err != UNZ_OK)
            throw EZipError(QStringLiteral("error in closing in the unzipfile"));
    }
}

// At the entry's end: the data must be whole and pass its check before the
// reader is told it has everything.
void TZipStream::FinishRead() {
    const QString damaged = QStringLiteral("error in reading ") + m_entryName + QStringLiteral(" in zipfile");
    // An entry that ends before its declared size, or runs past it, counts as damaged. For
    // example, a declared 1000 bytes with only 900 inflated is refused.
    if (m_read != m_size)
        throw EZipError(damaged);
    const int err = unzCloseCurrentFile(Unz(m_archive.m_handle));
    // This is set before any throw, so Close never closes the same entry a second time.
    m_checked = true;
    if (err == UNZ_CRCERROR)
        throw EZipError(damaged);
    if (err != UNZ_OK)
        throw EZipError(QStringLiteral("error in closing in the unzipfile"));
}

qint64 TZipStream::Read(void *buffer, qint64 count) {
    // Once the entry has been checked, every further Read returns 0. This is how callers see the
    // end.
    if (m_mode != zsRead || !m_open || m_checked || count <= 0)
        return 0;
    // minizip takes an unsigned length and returns an int count, so one call reads at most INT_MAX
    // bytes.
    const unsigned len = unsigned(std::min<qint64>(count, INT_MAX));
    const int n = unzReadCurrentFile(Unz(m_archive.m_handle), buffer, len);
    if (n < 0)
        throw EZipError(QStringLiteral("error in reading ") + m_entryName + QStringLiteral(" in zipfile"));
    m_position += n;
    m_read += n;
    // The check runs as soon as the declared size is reached. For a 100-byte entry read with a
    // 65536-byte buffer, the first Read returns 100 after the CRC is verified, and the next Read
    // returns 0.
    if (n == 0 || m_read >= m_size)
        FinishRead();
    return n;
}

qint64 TZipStream::Write(const void *buffer, qint64 count) {
    if (m_mode != zsWrite || !m_open || count <= 0)
        return 0;
    qint64 done = 0;
    const char *p = static_cast<const char *>(buffer);
    // The data is written in chunks of at most INT_MAX bytes. A failed chunk returns 0 and leaves
    // the position unchanged, even if earlier chunks were written.
    while (done < count) {
        const unsigned len = unsigned(std::min<qint64>(count - done, INT_MAX));
        if (zipWriteInFileInZip(Zip(m_archive.m_handle), p + done, len) != ZIP_OK)
            return 0;
        done += len;
    }
    m_position += done;
    return done;
}

qint64 TZipStream::Seek(qint64 offset, int origin) {
    // Only a zero offset is supported: the current position can be reported, or the position value
    // set to the end or to 0. Everything else raises.
    if (offset == 0) {
        switch (origin) {
        case soCurrent:
            return m_position;
        case soEnd:
            m_position = m_mode == zsRead ? m_size : 0;
            return m_position;
        case soBeginning:
            // m_read keeps counting the bytes actually inflated, so the end check still holds
            // after this reset.
            m_position = 0;   // the data is not rewound
            return 0;
        default:
            break;
        }
    }
    throw EZipError(QStringLiteral("Not yet implemented"));
}

void TZipStream::SetSize(qint64) {
    throw EZipError(QStringLiteral("Not yet implemented"));
}

QByteArray TZipStream::ReadAll() {
    QByteArray out;
    // The size comes from the archive: a damaged one must not make us allocate wildly.
    if (m_mode == zsRead && m_size > m_read)
        out.reserve(std::min<qint64>(m_size - m_read, qint64(64) << 20));
    char buffer[65536];
    for (;;) {
        // The loop ends on the 0 that follows the checked last piece. A damaged entry raises out
        // of Read instead.
        const qint64 n = Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    return out;
}

void TZipStream::WriteAll(QByteArrayView data) {
    // Empty data writes nothing. A partial or failed write becomes an exception naming the entry.
    if (!data.isEmpty() && Write(data.data(), data.size()) != data.size())
        throw EZipError(QStringLiteral("error in writing ") + m_entryName + QStringLiteral(" in zipfile"));
}

namespace {
// One entry's limits for size bytes of it.
void CheckEntry(const QString &entryName, const TZipEntryLimits &limits, qint64 size, qint64 stored) {
    // MaxSize is compared in bytes, and the message shows it in MB by shifting right 20 bits.
    if (size > limits.MaxSize)
        throw EZipEntryTooLarge(QStringLiteral("часть «%1» после распаковки больше %2 МБ").arg(entryName).arg(limits.MaxSize >> 20));
    // The ratio test applies only above RatioFrom and uses integer division. With the defaults,
    // 10485760 bytes from 100000 stored gives 104857 > 100000, so it is refused; 110000 stored
    // passes.
    if (size > limits.RatioFrom && size / limits.MaxRatio > stored)
        throw EZipEntryTooLarge(QStringLiteral("часть «%1» сжата больше чем в %2 раз").arg(entryName).arg(limits.MaxRatio));
}

// An entry within its own limits; together is told the size so far and the
// entry's stored size before each piece is kept.
template <typename Together>
QByteArray ReadLimited(TZipFile &archive, const QString &entryName, const TZipEntryLimits &limits, Together together,
                       qint64 *storedSize = nullptr) {
    std::unique_ptr<TZipStream> s(archive.OpenEntry(entryName));
    // Negative sizes from a damaged header are treated as 0.
    const qint64 stored = std::max<qint64>(s->CompressedSize(), 0);
    if (storedSize) *storedSize = stored;
    auto check = [&](qint64 size) {
        CheckEntry(entryName, limits, size, stored);
        together(size, stored);
    };
    const qint64 declared = std::max<qint64>(s->Size(), 0);
    // The declared size is checked before anything is inflated. Every piece is then checked
    // against the running total before it is appended, so the result never grows past a limit.
    check(declared);
    QByteArray out;
    // The reservation is capped by MaxSize, so a false declared size cannot force a large
    // allocation.
    out.reserve(std::min<qint64>(declared, limits.MaxSize));
    char buffer[65536];
    for (;;) {
        const qint64 n = s->Read(buffer, sizeof buffer);
        if (n <= 0) break;
        check(out.size() + n);
        out.append(buffer, n);
    }
    // Close is called explicitly so that close failures raise. On an exception, the unique_ptr
    // closes the stream quietly instead.
    s->Close();
    return out;
}
} // namespace

QByteArray ReadZipEntryLimited(TZipFile &archive, const QString &entryName, const TZipEntryLimits &limits) {
    // A single entry has no shared total, so the callback does nothing.
    return ReadLimited(archive, entryName, limits, [](qint64, qint64) {});
}

TZipReadBudget::TZipReadBudget(TZipFile &archive, const TZipEntryLimits &limits) : m_archive(archive), m_limits(limits) {
    qint64 inflated = 0, stored = 0;
    // DeclaredSizes moves the archive's current entry, so any FirstEntry/NextEntry walk has to
    // restart after a budget is made.
    for (const TZipFile::Declared &d : archive.DeclaredSizes()) {
        CheckEntry(d.name, limits, d.inflated, d.stored);
        // The sums are clamped at 2^61. With each size capped at 2^60, they stay below the qint64
        // limit.
        inflated = std::min(inflated + d.inflated, qint64(1) << 61);
        stored = std::min(stored + d.stored, qint64(1) << 61);
    }
    Check(inflated, stored);
}

void TZipReadBudget::Check(qint64 inflated, qint64 stored) const {
    if (inflated > m_limits.MaxTotal)
        throw EZipEntryTooLarge(QStringLiteral("части после распаковки вместе больше %1 МБ").arg(m_limits.MaxTotal >> 20));
    // The same tests as CheckEntry, applied to the totals against MaxTotal. The totals include
    // declared sums as well as counted bytes.
    if (inflated > m_limits.RatioFrom && inflated / m_limits.MaxRatio > stored)
        throw EZipEntryTooLarge(QStringLiteral("части сжаты вместе больше чем в %1 раз").arg(m_limits.MaxRatio));
}

QByteArray TZipReadBudget::Read(const QString &entryName) {
    qint64 stored = 0;
    QByteArray data = ReadLimited(
        m_archive, entryName, m_limits, [this](qint64 size, qint64 entryStored) { Check(m_inflated + size, m_stored + entryStored); },
        &stored);
    // Only after a complete read are the real bytes and the stored size added to the totals.
    m_inflated += data.size();
    m_stored += stored;
    return data;
}
