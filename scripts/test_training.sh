#!/usr/bin/env bash
# Trains twice on the same made-up feature dump and checks that the two models
# are the same bytes, that the LightGBM C API loads the compressed model with
# the expected form and scores the held-out rows as the trainer did (both done
# by train_model.py with --model-check), and that an inflated size one byte
# short is refused.
#
#   scripts/test_training.sh path/to/veldrin-model-check path/to/lightgbm
set -euo pipefail

REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODEL_CHECK="$1"
LIGHTGBM="$2"
PYTHON=/usr/bin/python3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

"$PYTHON" "$REPO_DIR/scripts/synthetic_features.py" --rows 300 --separable --seed 5 --out "$tmp/features.tsv"
for run in 1 2; do
  "$PYTHON" "$REPO_DIR/scripts/train_model.py" --features "$tmp/features.tsv" --lightgbm "$LIGHTGBM" \
    --model-check "$MODEL_CHECK" --model-dir "$tmp/model$run" --work-dir "$tmp/work$run" > "$tmp/out$run" 2>&1 \
    || { cat "$tmp/out$run"; exit 1; }
done
cmp "$tmp/model1/model_compressed.bin" "$tmp/model2/model_compressed.bin"
cmp "$tmp/model1/model_inflated_size.txt" "$tmp/model2/model_inflated_size.txt"

size="$(cat "$tmp/model1/model_inflated_size.txt")"
if "$MODEL_CHECK" "$tmp/model1/model_compressed.bin" "$((size - 1))" > /dev/null 2>&1; then
  echo "veldrin-model-check accepted a wrong inflated size" >&2
  exit 1
fi
echo "training reproducible: $(sha256sum "$tmp/model1/model_compressed.bin" | cut -d' ' -f1)"
