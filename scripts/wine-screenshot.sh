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

source "$here/wine-display.sh"
veldrin_start_xvfb
wine_pid=""
cleanup() {
  # Ends every Wine program of this checkout's prefix before its screen goes.
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$wine_pid" ]; then wait "$wine_pid" 2>/dev/null || true; fi
  veldrin_stop_xvfb
}
trap cleanup EXIT

# The program's own output goes to OUT.png.log.
"$here/wine-run.sh" explorer /desktop=veldrin,1280x800 "$@" >"$out.log" 2>&1 &
wine_pid=$!
sleep "$delay"
import -display "$DISPLAY" -window root "$out"
echo "[wine] screenshot saved to $out" >&2
