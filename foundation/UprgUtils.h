#pragma once
#include "Exceptions.h"
#include "Variant.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>

class DataSetModel;

class TqdNode;

VR_DECLARE_EXCEPTION(EprgUtilsError, Exception);

// Appended to user name and password before digesting; existing databases hold
// digests made with it, so it never changes.
inline constexpr char PasswordDigestSalt[] = "]kQz";

// Each byte as two letters: 'A' + low four bits, then 'A' + high four bits.
QString DigestToLetters(QByteArrayView bytes);
// MD5 of the text's Windows-1251 bytes and the salt, cut before the digest's
// first zero byte, written as letters.
QString PasswordDigest(const QString &text);

// Rights text: first character 'A' (administrator) or 'N', second 'V' (may view
// all objects) or 'N'.
bool IsAdminRights(const QString &rights);
bool IsViewAllRights(const QString &rights);
bool CanViewAll(const QString &rights);
void SetRightsFlags(QString &rights, bool admin, bool viewAll);

// Day counts as "HH:MM" (short) or "DD:HH:MM" (long); whole minutes rounded to
// the nearest, exact halves to the even one.
QString TimeToText(bool shortForm, double value);
// Reads "DD:HH:MM" or "HH:MM"; anything else raises EConvertError.
double TextToTime(const QString &text);

// Record editors refuse data sets that commit by themselves; the caller passes
// the data set's auto-commit flag.
void CheckNoAutoCommit(bool autoCommit);

// Removes the folder with everything in it; failures are ignored.
void DeleteFolder(const QString &path);

// The four image indexes of an event row (-1: no image).
struct TEventImages {
    int State = -1;
    int Remind = -1;
    int Attach = -1;
    int Form = -1;
    bool operator==(const TEventImages &) const = default;
};
// field(name) reads a field of the event data set's current record.
using TEventFieldReader = std::function<Variant(const QString &name)>;
TEventImages GetEventImages(const TEventFieldReader &field);
// The images of a row of an event list, in their order (state, reminder,
// attachment, questionnaire), those there are.
QVector<int> EventImageRow(const DataSetModel *model, int row);

// The version the build embedded in an executable, packed as four 16-bit
// numbers: major, minor, release, build from the most significant down.
// A file without one raises "Absent version info".
quint64 GetFileVersion(const QString &fileName);
// The four numbers of a packed version as "%d.%d.%d.%d".
QString FileVersionText(quint64 version);

QString StrOrDefault(const QString &text, const QString &def);

// True when the node's "caption" has a text that is not empty and does not
// start with '*'.
bool IsCaptionVisible(TqdNode *node);
