#!/usr/bin/env bash
# Set up, build, and start vrmain on the embedded default database.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
bin="$here/build/bin"
# The first start makes the embedded default database beside the program.
if [ -x "$bin/vr" ] && [ ! -f "$bin/vr.gdb" ]; then
  "$bin/vr" --create-db="$bin/vr.gdb"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$bin/vrmain" "$@"
fi
exec "$bin/vrmain" "$@"
