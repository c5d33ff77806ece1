/*
 * Stand-alone helpers without shared state: salted password digests written as letters,
 * two-character rights flags, day counts to and from clock text, folder removal, image indexes for
 * event rows and the version embedded in an executable. GetEventImages reads fields only through
 * the reader it is given, and EventImageRow builds such a reader over one model row.
 * GetFileVersion finds the marker in the file's bytes, ParseVersionAt packs its four numbers, and
 * FileVersionText unpacks them again.
 */
#include "UprgUtils.h"

#include "Cp1251.h"
#include "DataSetModel.h"
#include "MD5.h"
#include "UqdXmlDom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

// The output is always twice the input length and uses only the letters A to P; for example the
// byte 0x3C gives 'M' (A+12) then 'D' (A+3).
QString DigestToLetters(QByteArrayView bytes) {
    QString out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += QChar(u'A' + (b & 0x0F));
        out += QChar(u'A' + (b >> 4));
    }
    return out;
}

QString PasswordDigest(const QString &text) {
    QByteArray data = Cp1251::encode(text);
    data.append(PasswordDigestSalt);
    const TMD5Digest digest = TMD5::Digest(data);
    // If the sixth byte is zero only five bytes remain, so ten letters; a digest without a zero
    // keeps all its bytes.
    const qsizetype zero = digest.indexOf('\0');
    return DigestToLetters(QByteArrayView(digest).first(zero < 0 ? digest.size() : zero));
}

bool IsAdminRights(const QString &rights) {
    return !rights.isEmpty() && rights[0] == u'A';
}

bool IsViewAllRights(const QString &rights) {
    return rights.size() >= 2 && rights[1] == u'V';
}

bool CanViewAll(const QString &rights) {
    return IsAdminRights(rights) || IsViewAllRights(rights);
}

// Pads a short text with spaces so both positions exist, then overwrites only them; later
// characters are kept, so "" with admin only becomes "AN".
void SetRightsFlags(QString &rights, bool admin, bool viewAll) {
    while (rights.size() < 2)
        rights += u' ';
    rights[0] = admin ? u'A' : u'N';
    rights[1] = viewAll ? u'V' : u'N';
}

QString TimeToText(bool shortForm, double value) {
    // nearbyint rounds exact halves to the even neighbour.
    const qint64 minutes = static_cast<qint64>(std::nearbyint(value * 1440.0));
    // The value is in days: 1.25 gives 1800 minutes, that is 1 day, 6 hours, 0 minutes: "01:06:00"
    // long, and "06:00" short, which drops whole days.
    const qint64 days = minutes / 1440;
    const qint64 hours = (minutes / 60) % 24;
    const qint64 mins = minutes % 60;
    auto two = [](qint64 n) { return QString::asprintf("%02lld", static_cast<long long>(n)); };
    if (shortForm)
        return two(hours) + u':' + two(mins);
    return two(days) + u':' + two(hours) + u':' + two(mins);
}

double TextToTime(const QString &text) {
    // Reads the two characters at from; a pair that is not a number counts as 0 instead of
    // raising, so only the length and colon positions are checked.
    auto group = [&](int from) {
        bool ok = false;
        const int n = text.mid(from, 2).toInt(&ok);
        return ok ? n : 0;
    };
    if (text.size() == 8 && text[2] == u':' && text[5] == u':')
        return group(0) + group(3) / 24.0 + group(6) / 1440.0;
    if (text.size() == 5 && text[2] == u':')
        return group(0) / 24.0 + group(3) / 1440.0;
    throw EConvertError(QStringLiteral("string \"%1\" is not a time").arg(text));
}

void CheckNoAutoCommit(bool autoCommit) {
    if (autoCommit)
        throw EprgUtilsError(QStringLiteral("AutoCommit not allowed where"));
}

void DeleteFolder(const QString &path) {
    QString p = path;
    // Trailing separators are stripped but a lone one is kept; an empty path does nothing.
    while (p.size() > 1 && (p.endsWith(u'/') || p.endsWith(u'\\')))
        p.chop(1);
    if (p.isEmpty())
        return;
    // removeRecursively keeps going past failures and never follows links
    // out of the folder.
    QDir(p).removeRecursively();
}

namespace {
// A field read as an integer: null reads as 0, as the data layer's AsInteger does.
int AsInt(const Variant &v) {
    if (v.isNullOrEmpty())
        return 0;
    try {
        return v.toInt();
    } catch (const Exception &) {
        return 0;
    }
}
} // namespace

TEventImages GetEventImages(const TEventFieldReader &field) {
    TEventImages r;
    const Variant kind = field(QStringLiteral("fKind"));
    if (!kind.isNullOrEmpty()) {
        const int k = AsInt(kind);
        // Kind 3 picks 12 or 8 by fClose, 4 gives 10, and 0 to 2 index the tables by fDone (kind 0
        // done gives 15, open 1); any other or null kind leaves State at -1.
        if (k == 3)
            r.State = AsInt(field(QStringLiteral("fClose"))) != 0 ? 12 : 8;
        else if (k == 4)
            r.State = 10;
        else if (k >= 0 && k <= 2) {
            static constexpr int done[3] = {15, 16, 14};
            static constexpr int open[3] = {1, 2, 0};
            r.State = AsInt(field(QStringLiteral("fDone"))) == 1 ? done[k] : open[k];
        }
    }
    const Variant remind = field(QStringLiteral("fRemindInfo"));
    if (!remind.isNullOrEmpty()) {
        const int m = AsInt(remind);
        // Code 0 gives no image, 1 gives 4, 2 gives 3, and every other code 0.
        r.Remind = m == 0 ? -1 : m == 1 ? 4 : m == 2 ? 3 : 0;
    }
    if (!field(QStringLiteral("fAttachExists")).isNullOrEmpty())
        r.Attach = 11;
    const Variant form = field(QStringLiteral("fDatForm"));
    const Variant formDone = field(QStringLiteral("fDatDone"));
    // Form needs both fields present; a done code other than 0 or 1 leaves it at -1.
    if (!form.isNullOrEmpty() && !formDone.isNullOrEmpty()) {
        const int d = AsInt(formDone);
        r.Form = d == 0 ? 5 : d == 1 ? 6 : -1;
    }
    return r;
}

namespace {
// Every executable carries "VRSL-FILEVERSION " + "a.b.c.d" + NUL (see
// FileVersionMarker.cpp). The key is built here in two halves so that this
// function's own copy of it is not mistaken for a marker.
bool ParseVersionAt(const uchar *p, const uchar *end, quint64 &out) {
    quint64 packed = 0;
    for (int i = 0; i < 4; ++i) {
        quint64 n = 0;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9' && digits < 6) {
            n = n * 10 + (*p - '0');
            ++p;
            ++digits;
        }
        if (digits == 0 || n > 0xFFFF)
            return false;
        packed = (packed << 16) | n;
        const uchar want = i < 3 ? '.' : '\0';
        if (p >= end || *p != want)
            return false;
        ++p;
    }
    out = packed;
    return true;
}
} // namespace

quint64 GetFileVersion(const QString &fileName) {
    const EprgUtilsError absent(QStringLiteral("Absent version info"));
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly) || file.size() == 0)
        throw absent;
    const qint64 size = file.size();
    // Falls back to reading the file into copy when mapping fails; copy must outlive the search
    // because data then points into it.
    const uchar *data = file.map(0, size);
    QByteArray copy;
    if (!data) {
        copy = file.readAll();
        data = reinterpret_cast<const uchar *>(copy.constData());
    }
    const QByteArray key = QByteArray("VRSL-FILE") + QByteArray("VERSION ");
    const QByteArrayView hay(data, size);
    const uchar *end = data + size;
    // Each occurrence is tried in turn and the first followed by a well-formed version wins, so a
    // malformed match does not hide a later one.
    for (qsizetype at = hay.indexOf(key); at >= 0; at = hay.indexOf(key, at + 1)) {
        quint64 version = 0;
        if (ParseVersionAt(data + at + key.size(), end, version))
            return version;
    }
    throw absent;
}

QString FileVersionText(quint64 version) {
    return QString::asprintf("%d.%d.%d.%d", int(version >> 48), int((version >> 32) & 0xFFFF),
                             int((version >> 16) & 0xFFFF), int(version & 0xFFFF));
}

QString StrOrDefault(const QString &text, const QString &def) {
    return text.isEmpty() ? def : text;
}

bool IsCaptionVisible(TqdNode *node) {
    const QString caption = node->ChildByName(QStringLiteral("caption"))->Content().AsString();
    return !caption.isEmpty() && !caption.startsWith(u'*');
}

QVector<int> EventImageRow(const DataSetModel *model, int row) {
    const TEventImages im = GetEventImages([model, row](const QString &name) {
        const int f = model->fieldIndex(name);
        return f < 0 ? Variant::null() : model->value(row, f);
    });
    QVector<int> out;
    // Images at -1 are left out, so positions shift: State 1, Remind -1, Attach 11, Form -1 gives
    // {1, 11}.
    for (int i : {im.State, im.Remind, im.Attach, im.Form})
        if (i >= 0) out.append(i);
    return out;
}
