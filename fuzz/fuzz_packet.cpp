/*
 * Reads input from a memory buffer as a reply packet, then steps one position through every line
 * it counts.
 */
#include "FuzzDriver.h"
#include "ReplyPacket.h"

#include <QBuffer>

namespace {
void run(const QByteArray &input) {
    QByteArray bytes = input;
    // QBuffer takes a non-const array, hence the copy of the input.
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    const TReplyPacket packet = ReadReplyPacket(stream);
    qsizetype pos = 0;
    for (qint64 i = 0, n = packet.LineCount(); i < n; ++i) packet.NextLine(pos);
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"packet", run, {"<reply>", "</reply>", "<gid>", "</gid>", "<data>", "</data>", "<age>", "<at>", "\r\n", "Contact         :", "null;", "#3B", "'"}};
    return t;
}
