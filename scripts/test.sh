#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the Linux
# build natively, the Windows build under Wine. Exits non-zero on any failure.
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel jobs (default: nproc)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"

step() { printf '\n==== %s\n' "$*"; }

step "dependencies"
scripts/deps.sh

status=0
summaries=()

# Runs ctest and keeps its closing line for the summary at the end.
run_ctest() {
  local name="$1"; shift
  local log
  log="$(mktemp)"
  set +e
  ctest "$@" --output-on-failure 2>&1 | tee "$log"
  local rc="${PIPESTATUS[0]}"
  set -e
  summaries+=("$name:" "$(grep -E 'tests passed|tests failed|No tests were found' "$log" | tail -n1)")
  rm -f "$log"
  if [ "$rc" -ne 0 ]; then
    status=1
  fi
}

# Configures and builds one tree; a failure is recorded and its tests skipped,
# so that one broken tree does not hide the results of the others.
build_tree() {
  local name="$1" dir="$2"; shift 2
  step "$name build ($dir)"
  if cmake -S . -B "$dir" -G Ninja -DVELDRIN_DEPS_DIR="$VELDRIN_DEPS_DIR" "$@" \
     && cmake --build "$dir" -j "$JOBS"; then
    return 0
  fi
  summaries+=("$name tests:" "not run: the build failed")
  status=1
  return 1
}

if build_tree "Linux" build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  step "Linux tests"
  run_ctest "Linux tests" --test-dir build/linux -j "$JOBS"
fi

if build_tree "Linux with sanitizers" build/linux-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELDRIN_SANITIZE=ON; then
  step "Linux tests with sanitizers"
  saved_asan="${ASAN_OPTIONS-}" saved_ubsan="${UBSAN_OPTIONS-}"
  source scripts/sanitizer-options.sh
  run_ctest "Linux with sanitizers tests" --test-dir build/linux-asan -j "$JOBS"
  export ASAN_OPTIONS="$saved_asan" UBSAN_OPTIONS="$saved_ubsan"
fi

step "Short fuzz run of each target"
# A minute or two in all; longer runs are done by hand (scripts/fuzz.sh).
fuzz_log="$(mktemp)"
set +e
scripts/fuzz.sh "${VELDRIN_FUZZ_SECONDS:-20}" 2>&1 | tee "$fuzz_log"
fuzz_rc="${PIPESTATUS[0]}"
set -e
fuzz_targets="$(grep -c '^==== fuzz_' "$fuzz_log" || true)"
rm -f "$fuzz_log"
if [ "$fuzz_rc" -eq 0 ]; then
  summaries+=("Fuzz targets:" "0 tests failed out of ${fuzz_targets:-0}")
else
  summaries+=("Fuzz targets:" "1 tests failed out of ${fuzz_targets:-1}")
  status=1
fi

if ! build_tree "Windows" build/windows -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_TOOLCHAIN_FILE="$REPO_DIR/cmake/mingw-w64-x86_64.cmake"; then
  step "summary"
  printf '%s\n' "${summaries[@]}"
  exit 1
fi

step "Windows tests under Wine"
source scripts/wine-env.sh
scripts/wine-prefix.sh
source scripts/wine-display.sh
# Tests of the window need a screen: without one, a private virtual screen.
if [ -z "${DISPLAY:-}" ]; then
  veldrin_start_xvfb
fi
# One fresh wineserver (this checkout's prefix only), kept warm for the whole
# run and stopped afterwards.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true; veldrin_stop_xvfb' EXIT
run_ctest "Windows tests under Wine" --test-dir build/windows -j "$JOBS"

step "The program end to end under Wine"
# The real veldrin.exe on a virtual screen, driven from outside: a Solo scan
# and a Cascade scan against the verdict server of the Linux build.
e2e_log="$(mktemp)"
set +e
scripts/e2e_window.sh build/linux build/windows 2>&1 | tee "$e2e_log"
e2e_rc="${PIPESTATUS[0]}"
set -e
e2e_line="$(grep -E '^window: [0-9]+ passed, [0-9]+ failed' "$e2e_log" | tail -n1)"
rm -f "$e2e_log"
if [[ "$e2e_line" =~ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
  summaries+=("End to end:" "${BASH_REMATCH[2]} tests failed out of $((BASH_REMATCH[1] + BASH_REMATCH[2]))")
else
  summaries+=("End to end:" "1 tests failed out of 1")
fi
if [ "$e2e_rc" -ne 0 ]; then
  status=1
fi

step "summary"
passed=0
failed=0
for line in "${summaries[@]}"; do
  echo "$line"
  if [[ "$line" =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
done
echo "total: $passed passed, $failed failed"
exit "$status"
