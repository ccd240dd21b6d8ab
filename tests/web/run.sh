#!/usr/bin/env bash
# Runs page test files under node's test runner in headless Chromium.
#   run.sh FILE.test.mjs...
# Without node, Chromium or the npm packages the tests are skipped (exit 77),
# unless TELLARINE_REQUIRE_DESKTOP is set: then they fail, so that a machine
# set up wrongly cannot pass by skipping them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chromium=${TELLARINE_CHROMIUM:-/usr/bin/chromium}

missing=""
if ! command -v node >/dev/null 2>&1; then
  missing="no node (Debian package nodejs)"
elif [ ! -x "$chromium" ]; then
  missing="no Chromium at $chromium (Debian package chromium)"
elif [ ! -f "$here/node_modules/playwright-core/package.json" ]; then
  missing="no playwright-core in tests/web/node_modules (run npm ci in tests/web)"
fi
if [ -n "$missing" ]; then
  if [ -n "${TELLARINE_REQUIRE_DESKTOP:-}" ]; then
    echo "page tests cannot run: $missing" >&2
    exit 1
  fi
  echo "page tests skipped: $missing"
  exit 77
fi
export TELLARINE_CHROMIUM="$chromium"
exec node --test "$@"
