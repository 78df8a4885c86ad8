# Sourced by the build and test scripts: where the repository is, where
# scripts/deps.sh keeps the dependencies and how many jobs run in parallel.
# Both settings are exported, so the scripts a script calls agree with it.
#
#   VELDRIN_DEPS_DIR   dependency cache (default ~/.cache/veldrin-deps)
#   VELDRIN_JOBS       parallel jobs (default: nproc)
# shellcheck shell=bash
REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELDRIN_DEPS_DIR="${VELDRIN_DEPS_DIR:-$HOME/.cache/veldrin-deps}"
export VELDRIN_JOBS="${VELDRIN_JOBS:-$(nproc)}"
DEPS_DIR="$VELDRIN_DEPS_DIR"
JOBS="$VELDRIN_JOBS"
