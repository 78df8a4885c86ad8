#!/usr/bin/env bash
# Builds the native test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in build/linux-asan (the tree of scripts/test.sh) and runs it. Any sanitizer report stops its test and fails it;
# the script exits non-zero when any test fails. The dependencies must already
# be in place (scripts/deps.sh); LightGBM's static library stays uninstrumented.
#
#   scripts/sanitize.sh [--build-only]
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel jobs (default: nproc)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"
BUILD_DIR=build/linux-asan

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELDRIN_DEPS_DIR="$DEPS_DIR" -DVELDRIN_SANITIZE=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi

source scripts/sanitizer-options.sh
ctest --test-dir "$BUILD_DIR" -j "$JOBS" --output-on-failure
