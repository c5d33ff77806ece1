#!/usr/bin/env bash
# Set up, build, and run every test; then fuzz the readers of outside files a
# short while (scripts/fuzz.sh, its own build in build-fuzz/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
cd "$here/build"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
FUZZ_JOBS="$(nproc)" "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || status=1
exit $status
