#!/usr/bin/env bash
# Installs what is missing, builds Tellarine with its tests and runs the whole
# suite with the desktop services it needs (virtual display, D-Bus, PulseAudio).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
# The page tests run on the machine's own Node.js; Debian's comes only where
# there is none. Their npm packages are pinned by tests/web/package-lock.json.
if ! command -v node >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends nodejs npm
fi
(cd "$here/tests/web" && npm ci --no-audit --no-fund --loglevel=error)
build="$here/_build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLARINE_WERROR=ON >/dev/null
cmake --build "$build"
export TELLARINE_REQUIRE_DESKTOP=1
"$here/scripts/with-test-services.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
