#!/usr/bin/env bash
# Fetches the petrovich rules for declining Russian names (MIT licence) from
# the npm registry: rules.json and LICENSE into DEST/petrovich-<version>.
# Without npm it only says so; the program then runs without name declension.
set -euo pipefail
version=0.2.1
sha512=a81b8086fa3b0b49eeb0be198602beb5c1d84d7f2eaa41c5c9055b55cbc1ebf8772b51eedb33d74f88675fdfe8e4c497736f001a46a86ada97ff70ff28484cf9
here=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$here/build/third_party}
target=$dest/petrovich-$version
[ -f "$target/rules.json" ] && exit 0
if ! command -v npm >/dev/null 2>&1; then
  echo "npm not found: the name declension rules (petrovich $version) are not fetched" >&2
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "petrovich@$version" >/dev/null)
tgz=$tmp/petrovich-$version.tgz
echo "$sha512  $tgz" | sha512sum -c --quiet - || { echo "petrovich-$version.tgz: checksum mismatch" >&2; exit 1; }
tar -xzf "$tgz" -C "$tmp" package/rules.json package/LICENSE
mkdir -p "$dest"
rm -rf "$target.part"
mkdir "$target.part"
cp "$tmp/package/rules.json" "$tmp/package/LICENSE" "$target.part/"
rm -rf "$target"
mv "$target.part" "$target"
echo "Fetched petrovich $version rules into $target"
