#include "FuzzDriver.h"
#include "UclsZipStream.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
// The template's archive as the OpenDocument filler reads it: every entry
// within the limits, each alone and all together.
void run(const QByteArray &input) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t.odt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(input);
    }
    TZipFile zip(path, TZipFile::zfRead);
    TZipReadBudget budget(zip);
    QString name;
    for (bool more = zip.FirstEntry(name); more; more = zip.NextEntry(name)) {
        try {
            budget.Read(name);
        } catch (const EZipEntryTooLarge &) {
            throw;   // refused, as the filler stops there
        } catch (const EZipError &) {   // damage: the other entries are still read
        }
    }
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"odt", run, {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "\xff\xff\xff\xff", "content.xml", "mimetype"}};
    return t;
}
