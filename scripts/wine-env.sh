# Sourced by the wine-*.sh scripts: one private, quiet 64-bit Wine prefix per
# checkout (build/wine-prefix), so that test runs of two checkouts never share
# a wineserver.
# shellcheck shell=bash
VELDRIN_REPO_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${VELDRIN_WINEPREFIX:-$VELDRIN_REPO_DIR/build/wine-prefix}"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or an HTML engine, and Wine would
# otherwise offer to download them on the first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
