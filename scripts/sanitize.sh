#!/usr/bin/env bash
# Builds the native test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in build/asan and runs it. Any sanitizer report stops its test and fails it;
# the script exits non-zero when any test fails. The dependencies must already
# be in place (scripts/deps.sh); LightGBM's static library stays uninstrumented.
#
#   scripts/sanitize.sh [--build-only]
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel jobs (default: nproc)
set -euo pipefail

REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$REPO_DIR"
DEPS_DIR="${VELDRIN_DEPS_DIR:-$HOME/.cache/veldrin-deps}"
JOBS="${VELDRIN_JOBS:-$(nproc)}"
BUILD_DIR=build/asan

# float-cast-overflow is named on its own: GCC leaves it out of "undefined".
SAN_FLAGS="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELDRIN_DEPS_DIR="$DEPS_DIR" \
  -DCMAKE_CXX_FLAGS="-O1 $SAN_FLAGS" \
  -DCMAKE_C_FLAGS="-O1 $SAN_FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN_FLAGS" \
  -DCMAKE_SHARED_LINKER_FLAGS="$SAN_FLAGS"
cmake --build "$BUILD_DIR" -j "$JOBS"
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi

export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure
