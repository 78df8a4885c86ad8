#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UBSan) in
# build/fuzz and runs each one for a while, starting from the seeds in
# tools/fuzz/seeds/<target>. Exits non-zero when a target finds a crash, a
# timeout or an out-of-memory input; the input is kept under
# build/fuzz/artifacts/<target>/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Default 30 seconds for each target. New inputs that reach new code pile up in
# build/fuzz/corpus/<target> and are reused by the next run. For a long run by
# hand, e.g. an hour on 4 cores:
#   VELDRIN_FUZZ_JOBS=4 scripts/fuzz.sh 3600 fuzz_features
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel build jobs (default: nproc)
#   VELDRIN_FUZZ_JOBS  fuzzing processes per target (default 1). Above 1 this
#                      is libFuzzer's fork mode, which leaves out corpus inputs
#                      that crash while it loads them: only the default
#                      single-process run replays every seed as a check.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"
FUZZ_JOBS="${VELDRIN_FUZZ_JOBS:-1}"
SECONDS_PER_TARGET="${1:-30}"
shift || true
BUILD_DIR=build/fuzz
SEEDS_DIR=tools/fuzz/seeds

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELDRIN_DEPS_DIR="$DEPS_DIR" -DVELDRIN_BUILD_TESTS=OFF -DVELDRIN_FUZZ=ON >/dev/null

# Every target: one seed folder each.
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$SEEDS_DIR"/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"

# Largest input each target tries: PE images need room for a section table
# and directories, server replies are short.
max_len_of() {
  case "$1" in
    fuzz_server_reply | fuzz_request_body) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

# Tokens that help a target through a text format, when it has them.
dict_args_of() {
  case "$1" in
    fuzz_server_reply) echo "-dict=tools/fuzz/server_reply.dict" ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  corpus="$BUILD_DIR/corpus/$target"
  artifacts="$BUILD_DIR/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  printf '\n==== %s: %s s\n' "$target" "$SECONDS_PER_TARGET"
  log="$BUILD_DIR/$target.log"
  set +e
  if [ "$FUZZ_JOBS" -gt 1 ]; then
    # -fork runs workers that share the corpus; one failure ends the run.
    "$BUILD_DIR/tools/fuzz/$target" -fork="$FUZZ_JOBS" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len_of "$target")" $(dict_args_of "$target") -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" "$SEEDS_DIR/$target" >"$log" 2>&1
  else
    "$BUILD_DIR/tools/fuzz/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len_of "$target")" $(dict_args_of "$target") -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$corpus" "$SEEDS_DIR/$target" >"$log" 2>&1
  fi
  rc=$?
  set -e
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)|cov: ' "$log" | tail -n 3 || true
  if [ "$rc" -ne 0 ]; then
    echo "FAILED: $target (exit $rc), log $log, inputs in $artifacts/" >&2
    grep -E 'ERROR|runtime error|Test unit written' "$log" | head -n 5 >&2 || true
    status=1
  fi
done
exit "$status"
