#include "FuzzDriver.h"
#include "UqdIpc.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {
// The input is the channel's shared section as another process left it, of
// any length: read as the server reads a request, answered, and read back as
// the client reads the reply.
void run(const QByteArray &input) {
    static const int fd = ::memfd_create("fuzz-channel-section", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, input.constData(), size_t(input.size()), 0) != ssize_t(input.size()))
        return;
    TqdIpcRecord r;
    if (!IpcReadSection(fd, r))
        return;   // a section cut short is refused whole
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
    if (IpcWriteSection(fd, r))
        IpcReadSection(fd, r);
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"channel", run, {QByteArray(1, '\xff'), QByteArray(8, '\0'), QByteArray("\x03\0\0\0\0\0\0\0", 8)}};
    return t;
}
