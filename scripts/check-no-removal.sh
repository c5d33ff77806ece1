#!/usr/bin/env bash
# By hand, as root on a Debian 12 machine where the packages may change:
# installs the desktop LibreOffice (writer and calc) as a user's desktop has
# it, then checks that the set-up keeps it: apt's simulation of what the
# set-up would install removes nothing, and the installed packages are the
# same after a real run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq libreoffice-writer libreoffice-calc >/dev/null
list() { dpkg-query -W -f='${Package} ${Version} ${Status}\n' | grep " installed$" | sort; }
before=$(mktemp) after=$(mktemp)
trap 'rm -f "$before" "$after"' EXIT
list >"$before"
sim=$("$here/scripts/install-packages.sh" --simulate)
echo "$sim"
if grep -q '^Remv ' <<<"$sim"; then
  echo "FAIL: the set-up would remove packages" >&2
  exit 1
fi
"$here/scripts/install-packages.sh"
list >"$after"
if ! diff -u "$before" "$after"; then
  echo "FAIL: the set-up changed the installed packages" >&2
  exit 1
fi
echo "OK: the desktop LibreOffice stays, nothing was removed or added"
