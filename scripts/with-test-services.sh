#!/usr/bin/env bash
# Runs a command with the desktop services the tests need: a virtual X display,
# a D-Bus session bus, the accessibility bus and a PulseAudio daemon with a
# virtual microphone. Everything started here is stopped again on exit.
#   scripts/with-test-services.sh COMMAND [ARG...]
set -euo pipefail

RUN=$(mktemp -d /tmp/tellarine-services.XXXXXX)
pids=()
cleanup() {
  local status=$?
  local pulse_pid_file="$RUN/xdg/pulse/pid"
  if [ -f "$pulse_pid_file" ]; then
    local pulse_pid
    pulse_pid=$(cat "$pulse_pid_file")
    kill "$pulse_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pulse_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$RUN/dbus.pid" ]; then kill "$(cat "$RUN/dbus.pid")" 2>/dev/null || true; fi
  rm -rf "$RUN" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT INT TERM

export TELLARINE_TEST_RUN_DIR=$RUN
export XDG_RUNTIME_DIR=$RUN/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export XDG_CONFIG_HOME=$RUN/config
export HOME=${HOME:-/root}
unset WAYLAND_DISPLAY

# Xvfb takes a free display number itself and writes it once it listens, so
# two runs started at the same moment never race for one number.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$RUN/display" >"$RUN/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^[0-9]' "$RUN/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=:$(head -n 1 "$RUN/display" 2>/dev/null)
xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }

dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$RUN/dbus.addr" 4>"$RUN/dbus.pid"
export DBUS_SESSION_BUS_ADDRESS=$(cat "$RUN/dbus.addr")

if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$RUN/atspi.log" 2>&1 &
  pids+=($!)
fi

# The virtual microphone is a pipe source that tests feed themselves; a sine
# source and a null sink stand beside it.
# PulseAudio makes the FIFO itself (an existing one makes the module fail).
export TELLARINE_TEST_MIC_FIFO=$RUN/mic.fifo
pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target=file:"$RUN/pulse.log" \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=vsink rate=48000 channels=1" \
  --load="module-pipe-source source_name=vmic file=$RUN/mic.fifo format=s16le rate=48000 channels=2" \
  --load="module-sine-source source_name=sine440 frequency=440 rate=48000" \
  --load=module-always-sink
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$RUN/pulse.log" >&2; exit 1; }
pactl set-default-source vmic >/dev/null

"$@"
