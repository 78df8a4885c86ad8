#!/usr/bin/env bash
# Runs every file under the folders that hold this machine's PE files (Wine's
# and mingw-w64's DLLs and programs, and the training corpus of
# scripts/corpus.sh when it is there) through the feature path, with
# tools/veldrin-features built under AddressSanitizer, LeakSanitizer and UBSan
# (the build/linux-asan tree of scripts/sanitize.sh). Files that are not PE files
# pass the gate as skipped. Exits non-zero on any sanitizer report or leak.
#
#   scripts/leakcheck.sh [folder...]
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$REPO_DIR"
TOOL=build/linux-asan/tools/veldrin-features/veldrin-features

folders=("$@")
if [ "${#folders[@]}" -eq 0 ]; then
  for dir in /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine /usr/lib/wine \
             /usr/lib/gcc/x86_64-w64-mingw32 /usr/lib/gcc/i686-w64-mingw32 \
             /usr/x86_64-w64-mingw32 /usr/i686-w64-mingw32 /usr/share/wine \
             "${VELDRIN_CORPUS_DIR:-$HOME/.cache/veldrin-corpus}/benign" \
             "${VELDRIN_CORPUS_DIR:-$HOME/.cache/veldrin-corpus}/malicious"; do
    [ -d "$dir" ] && folders+=("$dir")
  done
fi
if [ "${#folders[@]}" -eq 0 ]; then
  echo "leakcheck: no folder to scan" >&2
  exit 1
fi

scripts/sanitize.sh --build-only >/dev/null

export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
report="$(mktemp)"
trap 'rm -f "$report"' EXIT

# Each tool process takes 50 files; LeakSanitizer checks at every exit. Only
# the first word after the path is kept: SKIP, ERROR, or a feature value.
set +e
find "${folders[@]}" -type f -print0 |
  xargs -0 -n 50 -P "$JOBS" "$TOOL" 2>"$report" |
  awk -F'\t' '{ split($2, w, /[ ,]/); k = (w[1] == "SKIP" || w[1] == "ERROR") ? w[1] : "judged"; n[k]++ }
              END { printf "judged %d, skipped %d, errors %d\n", n["judged"], n["SKIP"], n["ERROR"] }'
rc="${PIPESTATUS[1]}"
set -e
if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error' "$report"; then
  grep -E 'ERROR: |runtime error|SUMMARY' "$report" | head -n 20 >&2
  echo "leakcheck: FAILED (xargs exit $rc)" >&2
  exit 1
fi
echo "leakcheck: no leak, no sanitizer report"
