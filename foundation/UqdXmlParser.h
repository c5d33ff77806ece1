#pragma once
#include "UqdXmlDom.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

// The tree's own text form: Windows-1251, a fixed header, two-blank indent, CR LF.
// Reading and writing refuse trees nested deeper than XmlMaxDepth levels.
inline constexpr int XmlMaxDepth = 512;

// What a reader accepts: the text's size and its element count, both refused
// before the tree is built past them (an element of the tree costs some
// hundred bytes, so the count bounds the memory where tiny elements would
// not). The defaults hold every file the program writes itself; a reader of
// outside data states its own.
struct XmlLimits {
    qint64 bytes = qint64(256) << 20;
    qint64 elements = 1000000;
};
std::unique_ptr<TqdNode> XmlReadStream(QIODevice &stream, const XmlLimits &limits = {});
std::unique_ptr<TqdNode> XmlLoadFile(const QString &fileName, const XmlLimits &limits = {});
std::unique_ptr<TqdNode> XmlLoadString(const QString &text, const XmlLimits &limits = {});
std::unique_ptr<TqdNode> XmlLoadBytes(const QByteArray &bytes, const XmlLimits &limits = {});

void XmlWriteStream(TqdNode *root, QIODevice &stream);
void XmlSaveFile(TqdNode *root, const QString &fileName);
QString XmlSaveString(TqdNode *root);
QByteArray XmlSaveBytes(TqdNode *root);

QString XmlEncodeName(const QString &name);
QString XmlDecodeName(const QString &name);
