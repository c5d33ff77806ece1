#!/usr/bin/env bash
# Set up, build, and start vrmain on the embedded default database.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The programs and their run-time files only; scripts/test.sh builds the rest.
"$here/scripts/setup.sh" vrmain vrinform vr vrsyncserver hx vr_runtime_files
bin="$here/build/bin"
# The first start makes the embedded default database beside the program.
if [ -x "$bin/vr" ] && [ ! -f "$bin/vr.gdb" ]; then
  "$bin/vr" --create-db="$bin/vr.gdb"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: vrmain runs on a virtual one (xvfb-run), where nobody sees it." >&2
  echo "Start this on a desktop (or with DISPLAY set) to see the window; Ctrl+C ends it." >&2
  exec xvfb-run -a "$bin/vrmain" "$@"
fi
exec "$bin/vrmain" "$@"
