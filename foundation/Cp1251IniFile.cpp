/*
 * Parses INI text into ordered sections, each holding its entries in file order, and answers
 * lookups by linear, case-insensitive search. load reads a file and passes its bytes to
 * loadFromBytes, which decodes them, splits the lines and rebuilds m_sections. Every query goes
 * through findSection and findEntry, so for duplicate keys the first one in the file is found.
 */
#include "Cp1251IniFile.h"

#include "Cp1251.h"

#include <QFile>

namespace {
bool sameName(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
} // namespace

bool Cp1251IniFile::load(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // A failed open drops any earlier contents and marks the object not loaded.
        m_sections.clear();
        m_loaded = false;
        return false;
    }
    loadFromBytes(f.readAll());
    return true;
}

void Cp1251IniFile::loadFromBytes(const QByteArray &bytes) {
    m_sections.clear();
    // Loaded even when the bytes are empty.
    m_loaded = true;
    static const QByteArray bom("\xEF\xBB\xBF");
    // A UTF-8 byte-order mark is stripped and the rest is decoded as UTF-8; without one, the bytes
    // are decoded as Windows-1251.
    const QString text = bytes.startsWith(bom) ? QString::fromUtf8(bytes.mid(bom.size())) : Cp1251::decode(bytes);
    Section *current = nullptr;
    // Lines are split on '\n' only; trimmed() removes the '\r' left by CRLF endings.
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) continue;
        // A repeated header such as "[Main]" and later "[MAIN]" continues the first section, and
        // its keys are appended to that section.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed().toString();
            current = nullptr;
            for (Section &s : m_sections)
                if (sameName(s.name, name)) current = &s;
            if (!current) {
                m_sections.append(Section{name, {}});
                // current is taken again after every append, since appending can move the list's
                // elements.
                current = &m_sections.last();
            }
            continue;
        }
        // Lines before the first header are dropped.
        if (!current) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        Entry e;
        // A line without '=' becomes a key with an empty value, so valueExists reports it.
        if (eq < 0) e.key = line.toString();
        else {
            // The line is split at the first '=', so "a=b=c" gives key "a" and value "b=c".
            e.key = line.left(eq).trimmed().toString();
            e.value = line.mid(eq + 1).trimmed().toString();
        }
        current->entries.append(e);
    }
}

QStringList Cp1251IniFile::sections() const {
    QStringList out;
    for (const Section &s : m_sections) out << s.name;
    return out;
}

QStringList Cp1251IniFile::keys(const QString &section) const {
    QStringList out;
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries) out << e.key;
    return out;
}

bool Cp1251IniFile::sectionExists(const QString &section) const { return findSection(section) != nullptr; }

bool Cp1251IniFile::valueExists(const QString &section, const QString &key) const {
    return findEntry(section, key) != nullptr;
}

QString Cp1251IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const {
    const Entry *e = findEntry(section, key);
    // A key that is present with an empty value returns empty, not the default.
    return e ? e->value : defaultValue;
}

const Cp1251IniFile::Section *Cp1251IniFile::findSection(const QString &name) const {
    for (const Section &s : m_sections)
        if (sameName(s.name, name)) return &s;
    return nullptr;
}

const Cp1251IniFile::Entry *Cp1251IniFile::findEntry(const QString &section, const QString &key) const {
    if (const Section *s = findSection(section))
        for (const Entry &e : s->entries)
            if (sameName(e.key, key)) return &e;
    return nullptr;
}
