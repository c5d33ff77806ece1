#pragma once
#include "UqdXmlDom.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>

// The tree's own text form: Windows-1251, a fixed header, two-blank indent, CR LF.
// Reading and writing refuse trees nested deeper than XmlMaxDepth levels.
inline constexpr int XmlMaxDepth = 512;
std::unique_ptr<TqdNode> XmlReadStream(QIODevice &stream);
std::unique_ptr<TqdNode> XmlLoadFile(const QString &fileName);
std::unique_ptr<TqdNode> XmlLoadString(const QString &text);
std::unique_ptr<TqdNode> XmlLoadBytes(const QByteArray &bytes);

void XmlWriteStream(TqdNode *root, QIODevice &stream);
void XmlSaveFile(TqdNode *root, const QString &fileName);
QString XmlSaveString(TqdNode *root);
QByteArray XmlSaveBytes(TqdNode *root);

QString XmlEncodeName(const QString &name);
QString XmlDecodeName(const QString &name);
