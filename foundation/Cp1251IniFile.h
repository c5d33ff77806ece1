#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// An INI file read whole into memory, in Windows-1251 (UTF-8 when it starts
// with a byte-order mark). Sections and keys compare without regard to case;
// keys and values are trimmed; lines starting with ";" are comments; the first
// of duplicate keys wins. Read-only: the program never writes these files.
class Cp1251IniFile {
public:
    Cp1251IniFile() = default;

    // False (and an empty file) when the file cannot be read.
    bool load(const QString &path);
    void loadFromBytes(const QByteArray &bytes);

    bool isLoaded() const { return m_loaded; }
    QStringList sections() const;
    QStringList keys(const QString &section) const;
    bool sectionExists(const QString &section) const;
    bool valueExists(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &defaultValue = QString()) const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };
    const Section *findSection(const QString &name) const;
    const Entry *findEntry(const QString &section, const QString &key) const;

    QList<Section> m_sections;
    bool m_loaded = false;
};
