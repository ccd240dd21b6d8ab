#!/usr/bin/env bash
# The waits a user feels, measured on the real executable from outside:
# key press -> first captured sample, key release -> stop message at the
# backend, reply sent -> first AT-SPI request and -> text confirmed in the
# field (bench/program_latency.cpp). The program runs with bench/stamp_shim.c
# preloaded, which stamps its PulseAudio and AT-SPI calls.
#
#   bench/program_latency.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR defaults to _build/release, RUNS to 100. It starts the test
# services itself (scripts/with-test-services.sh) unless it already runs
# inside them, and prints the machine's load before and after. Figures are
# printed, never judged.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TELLARINE_TEST_RUN_DIR:-}" ]; then
  exec "$root/scripts/with-test-services.sh" "$0" "$@"
fi
build=${1:-$root/_build/release}
runs=${2:-100}
for file in src/app/tellarine bench/program_latency bench/libstamp_shim.so; do
  [ -e "$build/$file" ] || { echo "no $build/$file: build the benchmarks first" >&2; exit 2; }
done
work=$(mktemp -d "$TELLARINE_TEST_RUN_DIR/latency.XXXXXX")

program=""
panel=""
cleanup() {
  for pid in $program $panel; do kill "$pid" 2>/dev/null || true; done
  [ -n "$program" ] && wait "$program" 2>/dev/null || true
}
trap cleanup EXIT

# The driver reads the page over the accessibility bus, and the program shows its tray item.
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
/usr/bin/python3 "$root/tests/app/status_notifier_watcher.py" >"$work/panel.log" 2>&1 &
panel=$!
for _ in $(seq 100); do grep -q ready "$work/panel.log" && break; sleep 0.1; done

LD_PRELOAD="$build/bench/libstamp_shim.so" TELLARINE_STAMPS="$work/stamps" \
  "$build/src/app/tellarine" >"$work/out.log" 2>&1 &
program=$!
for _ in $(seq 300); do xdotool search --pid "$program" --name Tellarine >/dev/null 2>&1 && break; sleep 0.1; done
sleep 2  # the page and the tray item settle

echo "Tellarine: $build/src/app/tellarine, $runs dictations"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
status=0
"$build/bench/program_latency" "$program" "$runs" "$work/stamps" || status=$?
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
# TELLARINE_BENCH_STAMPS_OUT keeps the stamps (the program's and the driver's) for a closer look.
[ -n "${TELLARINE_BENCH_STAMPS_OUT:-}" ] && cp "$work/stamps" "$TELLARINE_BENCH_STAMPS_OUT"
exit $status
