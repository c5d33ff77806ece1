/*
 * Parses input, writes the tree back out and parses that output again.
 */
#include "FuzzDriver.h"
#include "UqdXmlParser.h"

namespace {
void run(const QByteArray &input) {
    std::unique_ptr<TqdNode> root = XmlLoadBytes(input);
    // Gets the raw pointer while root keeps ownership.
    const QByteArray again = XmlSaveBytes(root.get());
    XmlLoadBytes(again);
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"xml", run, {"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n", "<a>", "</a>", "<a/>", "<", ">", "/>", "</", ":3A", "=\"x\"", "\"\""}};
    return t;
}
