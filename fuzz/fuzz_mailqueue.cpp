/*
 * Writes input as a queue file, loads it, decodes each address's text and recounts what was sent.
 */
#include "FuzzDriver.h"
#include "MailQueue.h"

#include <QFile>
#include <QTemporaryDir>

using namespace mailer;

namespace {
void run(const QByteArray &input) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("queue.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(input);
    }
    TmailQueue queue(nullptr);
    queue.LoadFromFile(path);
    // Text is already decoded on load, so this decodes the escapes a second time.
    for (int i = 0; i < queue.Count(); ++i) DecodeQueueText(queue.Address(i)->Text);
    queue.RecountSent();
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"mailqueue", run, {"\r\n", "#0D#0A", "#", "#3B", "0 ", "1 ", "@", ";", "\xff"}};
    return t;
}
