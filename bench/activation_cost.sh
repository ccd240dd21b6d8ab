#!/usr/bin/env bash
# What a switch to a browser window costs while Tellarine runs beside it:
# the program's CPU and requests to the browser in the 12 s after each
# activation, the longest time its main thread was held, the browser's own
# CPU (bench/activation_cost.py), on a large page with no form field.
#
#   bench/activation_cost.sh [EXECUTABLE] [RUNS]
#
# EXECUTABLE defaults to _build/release/src/app/tellarine, RUNS to 5. It
# starts the test services itself unless it already runs inside them.
# Figures are printed, never judged.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${TELLARINE_TEST_RUN_DIR:-}" ]; then
  exec "$root/scripts/with-test-services.sh" "$0" "$@"
fi
executable=${1:-$root/_build/release/src/app/tellarine}
runs=${2:-5}
[ -x "$executable" ] || { echo "no $executable: build it first" >&2; exit 2; }
work=$(mktemp -d "$TELLARINE_TEST_RUN_DIR/activation.XXXXXX")

program=""
panel=""
wm=""
cleanup() {
  for pid in $program $panel $wm; do kill "$pid" 2>/dev/null || true; done
  [ -n "$program" ] && wait "$program" 2>/dev/null || true
}
trap cleanup EXIT

gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null
openbox >"$work/wm.log" 2>&1 &
wm=$!
/usr/bin/python3 "$root/tests/app/status_notifier_watcher.py" >"$work/panel.log" 2>&1 &
panel=$!
for _ in $(seq 100); do grep -q ready "$work/panel.log" && break; sleep 0.1; done

"$executable" >"$work/out.log" 2>&1 &
program=$!
for _ in $(seq 300); do grep -q '^item ' "$work/panel.log" && break; sleep 0.1; done
item=$(grep -m1 '^item ' "$work/panel.log" | cut -d' ' -f2-) || true
[ -n "$item" ] || { echo "the program showed no tray item" >&2; exit 1; }
sleep 2  # the page and the tray item settle

/usr/bin/python3 "$root/tests/e2e/busy_page.py" "$work/page.html"
echo "Tellarine: $executable; $(nproc) processors"
/usr/bin/python3 "$root/bench/activation_cost.py" "$program" "$runs" "$work/page.html" "$item"
