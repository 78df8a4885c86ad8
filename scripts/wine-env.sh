# Sourced by the wine-*.sh scripts: one private, quiet 64-bit Wine prefix.
# shellcheck shell=bash
VELDRIN_DEPS_DIR="${VELDRIN_DEPS_DIR:-$HOME/.cache/veldrin-deps}"
export WINEPREFIX="${VELDRIN_WINEPREFIX:-$VELDRIN_DEPS_DIR/wine-prefix}"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or an HTML engine, and Wine would
# otherwise offer to download them on the first start.
export WINEDLLOVERRIDES="mscoree,mshtml="
