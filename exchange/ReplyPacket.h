#pragma once
#include "UprgReply.h"
#include "UqdXmlParser.h"

#include <QIODevice>
#include <QString>

// What a packet may hold. A hand-carried file is not cut into parts, so the
// size stays well above what a station of a million contacts writes (about
// 200 bytes a contact); reading costs about three times the packet. The
// field is one value of a row line, as long as the longest text or blob a
// user keeps; the elements are the header's dozen with room to spare.
inline constexpr qint64 ReplyMaxPacketBytes = qint64(1) << 30;
inline constexpr qint64 ReplyMaxFieldChars = qint64(64) << 20;
inline constexpr qint64 ReplyMaxElements = 10000;
XmlLimits ReplyPacketLimits();

// An exchange packet as read from a stream, before anything of it is applied.
struct TReplyPacket {
    qint64 Gid = 0;
    QString Station;
    QString Destination;
    qint64 Age = 0;
    qint64 At = 0;
    bool Part = false;   // a "think" element: more parts follow
    qint64 Think = 0;
    QStringList Aside;   // "table:object" of rows the sender could not read and left out
    QString Data;   // the row lines, each ended by CR LF

    // A final CR LF makes no empty line.
    qint64 LineCount() const;
    // The row line that starts at pos, without its line end; pos moves past it.
    QString NextLine(qsizetype &pos) const;
};

// Raises EprgReply: "Данные не являются пакетом обмена" for data that does not
// begin with the XML header and the root "reply" (known before the rest is
// read), "incomplete data stream" for a packet without "gid" or with a header
// number that is not one, and the Russian refusals of a packet, field or
// element count over the limits above (the size before anything is read).
// The packet costs its bytes and its text while it is
// parsed, its text afterwards.
TReplyPacket ReadReplyPacket(QIODevice &stream);
