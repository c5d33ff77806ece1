/*
 * Declines full names with the rules file petrovich-rules.json, loaded once into a single shared
 * rule set behind a mutex. loadedRules reads the file from the test folder or the program folder,
 * puts the program's own corrections in front of it and caches the result. Both PadegGet functions
 * take the lock, fetch the rules and pass them to Declension::DeclineFio, holding the lock until
 * it returns. A failed load caches nothing, records its error for PadegLoadError and is tried
 * again on the next call.
 */
#include "PadegNames.h"

#include "FioDeclension.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>

#include <memory>

namespace {

const char kRulesFile[] = "petrovich-rules.json";

struct Library {
    QMutex mutex;
    QString folder; // empty: the program folder
    std::shared_ptr<const Declension::RuleSet> rules;
    QString lastError;
};

Library &library() {
    static Library lib;
    return lib;
}

// Caller holds the mutex.
std::shared_ptr<const Declension::RuleSet> loadedRules(Library &lib) {
    // Once loaded, the set is reused until SetPadegFolderForTests drops it.
    if (lib.rules) return lib.rules;
    const QString folder = !lib.folder.isEmpty() ? lib.folder
                           : QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                          : QDir::currentPath();
    QString error;
    auto set = Declension::RuleSet::fromFile(QDir(folder).filePath(QLatin1String(kRulesFile)), &error);
    if (!set) {
        lib.lastError = error;
        return {};
    }
    // The loaded set is copied into a new shared object so the corrections can be prepended to it.
    // Corrections that fail to parse are skipped, and the file's rules are used alone.
    auto rules = std::make_shared<Declension::RuleSet>(*set);
    if (auto own = Declension::RuleSet::fromJson(Declension::OwnCorrections(), &error, true)) rules->prepend(*own);
    lib.rules = rules;
    lib.lastError.clear();
    return lib.rules;
}

} // namespace

int PadegGetFIO(const QString &lastName, const QString &firstName, const QString &middleName, bool sex, int padeg,
                QString *result) {
    // The result is emptied first, so a call that finds no rules returns kPadegUnavailable with an
    // empty result.
    if (result) result->clear();
    Library &lib = library();
    QMutexLocker lock(&lib.mutex);
    const auto rules = loadedRules(lib);
    if (!rules) return kPadegUnavailable;
    // sex true declines as male, false as female.
    return Declension::DeclineFio(*rules, lastName, firstName, middleName,
                                  sex ? Declension::Sex::Male : Declension::Sex::Female, padeg, result);
}

int PadegGetFIOAS(const QString &lastName, const QString &firstName, const QString &middleName, int padeg,
                  QString *result) {
    if (result) result->clear();
    Library &lib = library();
    QMutexLocker lock(&lib.mutex);
    const auto rules = loadedRules(lib);
    if (!rules) return kPadegUnavailable;
    // Here the sex is taken from the names themselves through Declension::SexOfName.
    return Declension::DeclineFio(*rules, lastName, firstName, middleName,
                                  Declension::SexOfName(lastName, firstName, middleName), padeg, result);
}

QString PadegLoadError() {
    Library &lib = library();
    QMutexLocker lock(&lib.mutex);
    return lib.lastError;
}

void SetPadegFolderForTests(const QString &folder) {
    Library &lib = library();
    QMutexLocker lock(&lib.mutex);
    lib.folder = folder;
    // Dropping the rules makes the next call load from the new folder; lastError keeps its text
    // until that load.
    lib.rules.reset();
}
