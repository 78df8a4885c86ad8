#!/usr/bin/env bash
# Runs a Windows program under Wine in the private prefix; the exit code is the
# program's. CMake uses this as the emulator of the cross build, so ctest runs
# the Windows tests through it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
"$here/wine-prefix.sh"
# A wineserver kept warm between runs saves seconds per start; it leaves by
# itself a minute after the last program ends (a server already running, such
# as the one scripts/test.sh keeps, stays as it is).
wineserver -p60 </dev/null >/dev/null 2>&1 || true
# Wine's own background services start with the first program and inherit its
# output; started here, detached from ours, they cannot hold a caller's pipe
# (ctest's) open until the server leaves.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
