// Compiled into every executable that links vr_foundation: the build's version
// where GetFileVersion finds it in the file.
#include "vr_version.h"

#define VR_MARKER_STR2(x) #x
#define VR_MARKER_STR(x) VR_MARKER_STR2(x)

namespace {
[[gnu::used]] const char vrFileVersionMarker[] =
    "VRSL-FILEVERSION " VR_MARKER_STR(VR_VERSION_MAJOR) "." VR_MARKER_STR(VR_VERSION_MINOR) "." VR_MARKER_STR(
        VR_VERSION_PATCH) "." VR_MARKER_STR(VR_VERSION_BUILD);
}
