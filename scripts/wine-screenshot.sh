#!/usr/bin/env bash
# Starts a Windows program under Wine on a private virtual screen, saves a
# screenshot after a delay, then ends the program and the screen.
#   scripts/wine-screenshot.sh OUT.png SECONDS program.exe [arguments...]
# The program runs in a Wine virtual desktop, which draws the window frame and
# caption itself (a bare Xvfb has no window manager to draw them).
set -euo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: $0 OUT.png SECONDS program.exe [arguments...]" >&2
  exit 2
fi
out="$1"; delay="$2"; shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
"$here/wine-prefix.sh"

display_number=100
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_number"
wine_pid=""
cleanup() {
  if [ -n "$wine_pid" ]; then kill "$wine_pid" 2>/dev/null || true; fi
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.1
done

"$here/wine-run.sh" explorer /desktop=veldrin,1280x800 "$@" &
wine_pid=$!
sleep "$delay"
import -display "$DISPLAY" -window root "$out"
echo "[wine] screenshot saved to $out" >&2
