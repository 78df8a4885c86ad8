#!/usr/bin/env bash
# Builds the demonstration model from scratch: gathers the corpus, extracts the
# features of every corpus file and trains, writing model/model_compressed.bin,
# model/model_inflated_size.txt and the model card model/README.md.
#
#   scripts/build_model.sh [path/to/veldrin-features]
#
# The feature tool defaults to the native build's
# build/linux/tools/veldrin-features/veldrin-features. If the veldrin-model-check
# tool of the same build exists, the new model is also loaded through the
# LightGBM C API and its held-out scores compared with the trainer's.
#
#   VELDRIN_CORPUS_DIR   corpus cache folder (default ~/.cache/veldrin-corpus)
#   VELDRIN_DEPS_DIR     where scripts/deps.sh built LightGBM (default ~/.cache/veldrin-deps)
#   VELDRIN_MODEL_CHECK  the veldrin-model-check program, if not beside the feature tool
set -euo pipefail

REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CORPUS_DIR="${VELDRIN_CORPUS_DIR:-$HOME/.cache/veldrin-corpus}"
FEATURES="${1:-$REPO_DIR/build/linux/tools/veldrin-features/veldrin-features}"

if [ ! -x "$FEATURES" ]; then
  echo "build_model: no feature tool at $FEATURES; build the project first" >&2
  exit 1
fi
FEATURES="$(cd "$(dirname "$FEATURES")" && pwd)/$(basename "$FEATURES")"
MODEL_CHECK="${VELDRIN_MODEL_CHECK:-$(dirname "$(dirname "$FEATURES")")/veldrin-model-check/veldrin-model-check}"

VELDRIN_CORPUS_DIR="$CORPUS_DIR" bash "$REPO_DIR/scripts/corpus.sh"

check_args=()
if [ -x "$MODEL_CHECK" ]; then
  check_args=(--model-check "$MODEL_CHECK")
else
  echo "build_model: no veldrin-model-check at $MODEL_CHECK; skipping the C API check" >&2
fi
/usr/bin/python3 "$REPO_DIR/scripts/train_model.py" \
  --veldrin-features "$FEATURES" --corpus "$CORPUS_DIR" \
  --model-dir "$REPO_DIR/model" --work-dir "$CORPUS_DIR/training" "${check_args[@]}"
