#!/usr/bin/env bash
# Set up, build, and start vrmain on the embedded default database.
# On a display it starts there and runs until the window closes. Without one
# it runs on a virtual display (xvfb-run), saves a picture of the main window
# into build/ (printing its path) and returns.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# The programs and their run-time files only; scripts/test.sh builds the rest.
"$here/scripts/setup.sh" vr_program_folder
bin="$here/build/bin"
# The first start makes the embedded default database beside the program.
if [ -x "$bin/vr" ] && [ ! -f "$bin/vr.gdb" ]; then
  "$bin/vr" --create-db="$bin/vr.gdb"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  picture="$here/build/vrmain-window.png"
  rm -f "$picture"
  echo "No display here: vrmain runs on a virtual one (xvfb-run), where nobody sees it;" >&2
  echo "it saves a picture of its main window and ends. Start this on a desktop (or with" >&2
  echo "DISPLAY set) to work in the window." >&2
  # Messages are printed and a login prompt counts as cancelled, so nothing
  # waits for an answer no one can give; the time limit is a last guard.
  VR_WINDOW_PICTURE="$picture" VR_MESSAGES_TO_STDERR=1 \
    timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "$bin/vrmain" "$@" >/dev/null || true
  if [ -f "$picture" ]; then
    echo "The main window: $picture"
    exit 0
  fi
  echo "vrmain ended without showing its main window (its messages are above)." >&2
  exit 1
fi
exec "$bin/vrmain" "$@"
