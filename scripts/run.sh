#!/usr/bin/env bash
# Installs what is missing, builds Tellarine and starts it. Without a display
# it starts Tellarine on a virtual X display and says so.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/_build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELLARINE_BENCHMARKS=OFF >/dev/null
cmake --build "$here/_build/run" --target tellarine
app="$here/_build/run/src/app/tellarine"
exec_prefix=()
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  display=99
  while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
  echo "No display found: starting Tellarine on the virtual X display :$display (Xvfb)."
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec_prefix=(dbus-run-session --)
  fi
fi
"${exec_prefix[@]}" "$app"
