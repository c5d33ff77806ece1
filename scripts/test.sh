#!/usr/bin/env bash
# Set up, build, fuzz the readers of outside files a short while
# (scripts/fuzz.sh, its own build in build-fuzz/), then run every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
status=0
FUZZ_JOBS="$(nproc)" "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || status=1
cd "$here/build"
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" "$@" || status=$?
exit $status
