#!/usr/bin/env bash
# Start → window mapped, and the idle memory of the real program: the PSS of
# every one of its processes (WebKit's web and network processes and their
# sandbox helpers included) some seconds after start, one table per process.
#
#   bench/desktop_memory.sh [EXECUTABLE] [RUNS]
#
# EXECUTABLE defaults to _build/release/src/app/tellarine (then _build/dev);
# RUNS (default 3) starts are timed, the memory table is the last run's.
# It starts the test services itself (scripts/with-test-services.sh) unless
# it already runs inside them. Figures are printed, never judged.
#
# Environment:
#   TELLARINE_BENCH_SETTLE   seconds from start to the memory reading (default 10)
#   TELLARINE_BENCH_DICTATE  a command that drives dictations through the running
#                            program, called as `CMD PID 100` after the idle
#                            reading; memory is read again once it returns.
#                            _build/<dir>/bench/dictation_driver is one. When it
#                            is set, the desktop's accessibility is turned on and
#                            the stand-in tray panel runs before the program
#                            starts, as the driver reads the page and the program
#                            shows its tray item.
#
# PSS divides each shared page among every process on the machine that maps
# it: a WebKit program running beside this one (another test run) lowers the
# figures of shared library text. The columns "anon" (Pss_Anon) and "alone"
# (the PSS if nothing else shared the program's pages) do not move with that:
# compare settings by them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TELLARINE_TEST_RUN_DIR:-}" ]; then
  exec "$root/scripts/with-test-services.sh" "$0" "$@"
fi

executable=${1:-}
if [ -z "$executable" ]; then
  for candidate in "$root/_build/release/src/app/tellarine" "$root/_build/dev/src/app/tellarine"; do
    if [ -x "$candidate" ]; then executable=$candidate; break; fi
  done
fi
[ -x "${executable:-}" ] || { echo "no Tellarine executable found; build it or pass its path" >&2; exit 2; }
runs=${2:-3}
settle=${TELLARINE_BENCH_SETTLE:-10}
work=$(mktemp -d "$TELLARINE_TEST_RUN_DIR/memory.XXXXXX")

program=""
watcher=""
panel=""
stop_panel() {
  [ -n "$panel" ] && kill "$panel" 2>/dev/null || true
  panel=""
}
stop_program() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  watcher=""
  if [ -n "$program" ]; then
    kill "$program" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
  fi
  program=""
}
trap 'stop_program; stop_panel' EXIT

now() { date +%s.%N; }

# One row per process of the program and a total (bench/program_memory.py).
memory_table() {
  /usr/bin/python3 "$root/bench/program_memory.py" "$1"
}

# Starts the program and waits (at most 30 s) for one of its top-level
# windows to be mapped, watched as X events on the root window (no polling
# interval in the figure). Prints the milliseconds from the start.
start_and_time_map() {
  : >"$work/maps"
  # Every MapNotify of a child of the root window, stamped on arrival. The
  # stamping loop ends by itself once xev, whose pid is kept, is stopped.
  xev -root -event substructure 2>/dev/null > >(while IFS= read -r line; do
      case $line in MapNotify*) read -r line2 && echo "$(now) $line2" >>"$work/maps" ;; esac
    done >/dev/null) &
  watcher=$!
  sleep 0.3  # xev has selected the events
  local started
  started=$(now)
  "$executable" >"$work/out.log" 2>&1 &
  program=$!
  local deadline=$((SECONDS + 30)) mapped=""
  while [ -z "$mapped" ] && [ $SECONDS -lt $deadline ]; do
    local stamp window
    while read -r stamp _ _ _ window _; do
      window=${window%,}
      if [ "$(xdotool getwindowpid "$window" 2>/dev/null || true)" = "$program" ]; then mapped=$stamp; break; fi
    done <"$work/maps"
    [ -n "$mapped" ] || sleep 0.05
  done
  kill "$watcher" 2>/dev/null || true
  watcher=""
  if [ -z "$mapped" ]; then echo "the window was not mapped within 30 s" >&2; cat "$work/out.log" >&2; return 1; fi
  awk -v a="$started" -v b="$mapped" 'BEGIN {printf "%.1f\n", (b - a) * 1000}'
}

if [ -n "${TELLARINE_BENCH_DICTATE:-}" ]; then
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
  /usr/bin/python3 "$root/tests/app/status_notifier_watcher.py" >"$work/panel.log" 2>&1 &
  panel=$!
  for _ in $(seq 100); do grep -q ready "$work/panel.log" && break; sleep 0.1; done
  grep -q ready "$work/panel.log" || { echo "the stand-in tray panel did not start" >&2; exit 1; }
fi

echo "Tellarine: $executable"
echo "WebKitGTK: $(dpkg-query -W -f='${Version}' libwebkit2gtk-4.1-0 2>/dev/null || echo unknown)"
: >"$work/starts"
for run in $(seq "$runs"); do
  started=$(now)
  start_and_time_map >>"$work/starts"
  if [ "$run" -lt "$runs" ]; then stop_program; sleep 1; fi
done
sort -n "$work/starts" | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2;
  printf "start -> window mapped: %d runs, min %.1f ms, median %.1f ms, max %.1f ms\n", NR, v[1], m, v[NR]}'

# The last run is left running to settle.
left=$(awk -v a="$started" -v b="$(now)" -v s="$settle" 'BEGIN {d = s - (b - a); print (d > 0 ? d : 0)}')
sleep "$left"
echo
echo "idle, ${settle} s after start:"
memory_table "$program"

if [ -n "${TELLARINE_BENCH_DICTATE:-}" ]; then
  echo
  $TELLARINE_BENCH_DICTATE "$program" 100 || echo "(the driver reported failed dictations)"
  echo
  echo "after 100 dictations:"
  memory_table "$program"
else
  echo
  echo "after 100 dictations: not measured (set TELLARINE_BENCH_DICTATE, e.g. to _build/dev/bench/dictation_driver)"
fi
