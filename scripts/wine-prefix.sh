#!/usr/bin/env bash
# Creates the private Wine prefix once (about 15 seconds); later calls return at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

if [ -f "$WINEPREFIX/.veldrin-ready" ]; then
  exit 0
fi
mkdir -p "$(dirname "$WINEPREFIX")"
exec 8>"$WINEPREFIX.lock"
flock 8
if [ -f "$WINEPREFIX/.veldrin-ready" ]; then
  exit 0
fi
echo "[wine] creating the prefix $WINEPREFIX" >&2
rm -rf "$WINEPREFIX"
# wineboot needs no display for a headless init; keep it from looking for one.
env -u DISPLAY wine wineboot --init >/dev/null 2>&1 || true
wineserver -w
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "[wine] could not create the prefix $WINEPREFIX" >&2
  exit 1
fi
touch "$WINEPREFIX/.veldrin-ready"
