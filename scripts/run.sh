#!/usr/bin/env bash
# Installs what is missing, builds Tellarine and starts it. Without a display
# it starts Tellarine on a virtual X display and says so.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
# -O2, not CMake's -O3: GCC 12 warns falsely of overlapping copies inside
# std::string at -O3, and a new user should see no warnings.
cmake -S "$here" -B "$here/_build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTELLARINE_BENCHMARKS=OFF >/dev/null
cmake --build "$here/_build/run" --target tellarine
app="$here/_build/run/src/app/tellarine"
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  display=99
  while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
  echo "No display found: starting Tellarine on the virtual X display :$display (Xvfb)."
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    # A session bus of our own. It and the services it starts for Tellarine
    # (the accessibility bus and its registry) report their start-up on their
    # own output, which goes to a log beside the build, not to the terminal.
    bus_log="$here/_build/run/session-bus.log"
    bus_address="$here/_build/run/session-bus.address"
    rm -f "$bus_address"
    dbus-daemon --session --nofork --print-address=3 3>"$bus_address" >"$bus_log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$bus_address" ] && break; sleep 0.1; done
    [ -s "$bus_address" ] || { echo "The D-Bus session bus did not start; see $bus_log." >&2; exit 1; }
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$bus_address")
    export DBUS_SESSION_BUS_ADDRESS
  fi
fi
"$app"
