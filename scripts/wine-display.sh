# Sourced: veldrin_start_xvfb starts a private virtual screen (Xvfb) on the
# first free display number, exports DISPLAY and sets VELDRIN_XVFB_PID;
# veldrin_stop_xvfb ends it again.
# shellcheck shell=bash
veldrin_start_xvfb() {
  local number=100
  while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
    number=$((number + 1))
  done
  Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  VELDRIN_XVFB_PID=$!
  export DISPLAY=":$number"
  local _
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$number" ] && return 0
    sleep 0.1
  done
  echo "[wine] Xvfb did not start on $DISPLAY" >&2
  return 1
}

veldrin_stop_xvfb() {
  if [ -n "${VELDRIN_XVFB_PID:-}" ]; then
    kill "$VELDRIN_XVFB_PID" 2>/dev/null || true
    wait "$VELDRIN_XVFB_PID" 2>/dev/null || true
    VELDRIN_XVFB_PID=""
  fi
}
