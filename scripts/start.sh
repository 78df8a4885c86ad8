#!/usr/bin/env bash
# Installs what is missing, builds the Windows program and starts it under
# Wine. Without a display it starts a virtual one (Xvfb) for the window.
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel jobs (default: nproc)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"

scripts/deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$REPO_DIR/cmake/mingw-w64-x86_64.cmake" \
  -DVELDRIN_DEPS_DIR="$VELDRIN_DEPS_DIR"
cmake --build build/windows -j "$JOBS" --target veldrin

source scripts/wine-env.sh
scripts/wine-prefix.sh

source scripts/wine-display.sh
started_xvfb=""
if [ -z "${DISPLAY:-}" ]; then
  veldrin_start_xvfb
  started_xvfb=1
  echo "[start] no DISPLAY: started Xvfb on $DISPLAY" >&2
fi
cleanup() {
  if [ -n "$started_xvfb" ]; then
    wineserver -k >/dev/null 2>&1 || true
    veldrin_stop_xvfb
  fi
}
trap cleanup EXIT

echo "[start] running build/windows/veldrin.exe under Wine" >&2
set +e
if [ -n "$started_xvfb" ]; then
  # A bare Xvfb has no window manager: a Wine virtual desktop draws the frame
  # and caption instead (the program's exit code is not passed through it).
  scripts/wine-run.sh explorer /desktop=veldrin,1280x800 build/windows/veldrin.exe
else
  scripts/wine-run.sh build/windows/veldrin.exe
fi
rc=$?
set -e
echo "[start] veldrin.exe exited with code $rc" >&2
exit "$rc"
