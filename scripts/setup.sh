#!/usr/bin/env bash
# Installs what is missing (Debian 12), then configures and builds into build/:
# the targets given as arguments, or everything (tests and benches too).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

mapfile -t pkgs < <(grep -v '^\s*#' "$here/scripts/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The packaged server must not start on its own: tests run their own.
  $SUDO sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d'
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  $SUDO rm -f /usr/sbin/policy-rc.d
fi

# Rules for declining people's names, from the npm registry when npm is here.
"$here/scripts/fetch-petrovich.sh" "$here/build/third_party" ||
  echo "The name declension rules could not be fetched; names will not be declined" >&2

cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ $# -gt 0 ]; then
  cmake --build "$here/build" --target "$@"
else
  cmake --build "$here/build"
fi
