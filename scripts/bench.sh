#!/usr/bin/env bash
# Builds the benchmark in release mode and runs it on the PE files of this
# machine (Wine's DLLs, the mingw-w64 DLLs, the corpus folder if present)
# and on generated stress files, then measures the peak memory of scanning
# a 100 MiB file.
#
#   scripts/bench.sh [--runs N] [--model FILE]
#
# Without --model, the model is a deterministic random one of 1000 trees
# (31 leaves), trained once and kept in the build folder. model/
# model_compressed.bin is used when it exists. Stress files go to a
# temporary folder that is removed at the end.
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel build jobs (default: nproc)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="$REPO_DIR/build-bench"
runs=3
model=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --model) model="$2"; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--model FILE]" >&2; exit 2 ;;
    esac
done

cmake -S "$REPO_DIR" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELDRIN_DEPS_DIR="$DEPS_DIR" \
  -DVELDRIN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$JOBS" --target veldrin-bench veldrin-stressgen >/dev/null
bench="$build/bench/veldrin-bench"

if [ -z "$model" ] && [ -f "$REPO_DIR/model/model_compressed.bin" ]; then
    model="$REPO_DIR/model/model_compressed.bin"
fi
if [ -z "$model" ]; then
    model="$build/random_model.txt"
    [ -f "$model" ] || "$bench" --save-model "$model"
fi
echo "model: $model"

# One thread: the scan worker is one thread, and LightGBM must not fan out.
export OMP_NUM_THREADS=1

corpus=""
for d in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/x86_64-linux-gnu/wine/i386-windows \
         "${VELDRIN_CORPUS_DIR:-$HOME/.cache/veldrin-corpus}"; do
    [ -d "$d" ] && corpus="$corpus $d"
done
if [ -d /usr/lib/gcc/x86_64-w64-mingw32 ]; then
    corpus="$corpus $(find /usr/lib/gcc/x86_64-w64-mingw32 -name '*.dll' | tr '\n' ' ')"
fi

echo
echo "=== real PE files"
# shellcheck disable=SC2086
"$bench" --runs "$runs" --model "$model" $corpus

stress=$(mktemp -d "${TMPDIR:-/tmp}/veldrin-stress.XXXXXX")
trap 'rm -rf "$stress"' EXIT
"$build/bench/veldrin-stressgen" "$stress"

echo
# Best of the same number of runs as the real files: the first scan of a
# process also pays for its first page faults.
echo "=== stress files, one process each (at most 10 minutes, 8 GiB)"
for f in "$stress"/*.exe; do
    echo "--- $(basename "$f")"
    if ( ulimit -v 8388608; timeout 600 "$bench" --runs "$runs" --per-file --model "$model" "$f" ) >"$stress/out.txt" 2>&1
    then
        sed -n '/^per file/,/^$/p' "$stress/out.txt"
    else
        echo "    failed or timed out:"; tail -n 3 "$stress/out.txt"
    fi
done

echo
echo "=== peak memory, one 100 MiB file"
"$bench" --peak "$stress/big_100mib.exe" --model "$model"
