#!/usr/bin/env bash
# Installs the packages of scripts/packages.txt that are missing (Debian 12).
# A line "a | b" is met by any of its packages, and a line may end in
# "@ check" where what counts is a working program, not a package name (a
# LibreOffice installed another way serves as well). Only the first package
# of an unmet line is installed, and nothing is ever removed: apt stops
# instead of replacing what the user has.
#   --simulate   show what apt would do (apt-get -s) and change nothing
set -euo pipefail
simulate=""
[ "${1:-}" = "--simulate" ] && simulate=1
here=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# LibreOffice that converts: an soffice with the module of each component.
soffice_has() {
  local soffice
  soffice=$(command -v soffice 2>/dev/null) || return 1
  local dir
  dir=$(dirname "$(readlink -f "$soffice")")
  for m in "$@"; do
    [ -e "$dir/lib${m}lo.so" ] || return 1
  done
}

missing=()
while IFS= read -r line; do
  line=${line%%#*}
  check=""
  if [[ $line == *@* ]]; then
    check=${line#*@}
    line=${line%%@*}
  fi
  read -r -a alts <<<"${line//|/ }"
  [ ${#alts[@]} -gt 0 ] || continue
  met=""
  for p in "${alts[@]}"; do
    if installed "$p"; then met=1; break; fi
  done
  if [ -z "$met" ] && [ -n "$check" ] && eval "$check" >/dev/null 2>&1; then
    met=1
  fi
  [ -n "$met" ] || missing+=("${alts[0]}")
done <"$here/scripts/packages.txt"

if [ -n "$simulate" ]; then
  echo "Missing: ${missing[*]:-none}"
  [ ${#missing[@]} -eq 0 ] || apt-get -s install --no-remove --no-install-recommends "${missing[@]}"
  exit
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The packaged server must not start on its own: tests run their own.
  $SUDO sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d; chmod +x /usr/sbin/policy-rc.d'
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-remove --no-install-recommends "${missing[@]}"
fi
