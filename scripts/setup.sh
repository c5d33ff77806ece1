#!/usr/bin/env bash
# Installs what is missing (Debian 12), then configures and builds into build/:
# the targets given as arguments, or everything (tests and benches too).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-packages.sh"

# Rules for declining people's names, from the npm registry when npm is here.
"$here/scripts/fetch-petrovich.sh" "$here/build/third_party" ||
  echo "The name declension rules could not be fetched; names will not be declined" >&2

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$here/build" --target "$@"
else
  cmake --build "$here/build"
fi
