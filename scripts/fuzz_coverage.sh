#!/usr/bin/env bash
# Line coverage of the engine sources reached by the fuzz corpora: builds the
# fuzz targets with clang's source-based coverage in build/fuzz-cov, runs each
# target once over its seeds and its corpus from scripts/fuzz.sh
# (build/fuzz/corpus/<target>), and prints llvm-cov's per-file report.
#
#   scripts/fuzz_coverage.sh [target...]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"
BUILD_DIR=build/fuzz-cov
PROFDATA="$(command -v llvm-profdata-14 || command -v llvm-profdata)"
COV="$(command -v llvm-cov-14 || command -v llvm-cov)"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELDRIN_DEPS_DIR="$DEPS_DIR" -DVELDRIN_BUILD_TESTS=OFF -DVELDRIN_FUZZ=ON -DVELDRIN_FUZZ_COVERAGE=ON >/dev/null

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in tools/fuzz/seeds/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

for target in "${targets[@]}"; do
  binary="$BUILD_DIR/tools/fuzz/$target"
  profile="$BUILD_DIR/$target.profraw"
  inputs=("tools/fuzz/seeds/$target")
  [ -d "build/fuzz/corpus/$target" ] && inputs+=("build/fuzz/corpus/$target")
  rm -f "$profile"
  LLVM_PROFILE_FILE="$profile" "$binary" -runs=0 "${inputs[@]}" >/dev/null 2>&1
  "$PROFDATA" merge -sparse "$profile" -o "$BUILD_DIR/$target.profdata"
  printf '\n==== %s\n' "$target"
  "$COV" report "$binary" -instr-profile="$BUILD_DIR/$target.profdata" "$REPO_DIR/src" \
    | sed "s|$REPO_DIR/||"
done
