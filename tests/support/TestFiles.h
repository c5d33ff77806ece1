#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// Whole files for tests: written as given, read back or empty when missing.
inline void writeTestFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

inline QByteArray readTestFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
