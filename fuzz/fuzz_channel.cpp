#include "FuzzDriver.h"
#include "UqdIpc.h"

#include <algorithm>
#include <cstring>

namespace {
// A request record as it arrives in the channel's shared memory.
void run(const QByteArray &input) {
    TqdIpcRecord r;
    std::memcpy(r.Bytes, input.constData(), size_t(std::min<qsizetype>(input.size(), TqdIpcRecord::Size)));
    r.Version();
    r.Kind();
    r.Status();
    r.Command();
    r.DocType();
    r.DocId();
    r.DocTitle();
    r.FirmId();
    r.FirmName();
    r.Amount();
    r.ExePath();
    r.SetFirmName(r.FirmName() + r.DocTitle());
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"channel", run, {QByteArray(1, '\xff'), QByteArray(8, '\0'), QByteArray("\x03\0\0\0\0\0\0\0", 8)}};
    return t;
}
