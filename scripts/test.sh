#!/usr/bin/env bash
# Installs what is missing, builds Tellarine with its tests and runs the whole
# suite with the desktop services it needs (virtual display, D-Bus, PulseAudio).
# The build is the asan preset's (Debug, AddressSanitizer and
# UndefinedBehaviorSanitizer, no benchmarks) with warnings as errors: every
# test runs once, and a memory or undefined-behaviour fault fails it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
phase_took() { echo "test command: $1 took $((SECONDS / 60)) min $((SECONDS % 60)) s"; SECONDS=0; }
SECONDS=0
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
phase_took "the packages"
cd "$here"
cmake --preset asan -DTELLARINE_WERROR=ON >/dev/null
cmake --build --preset asan
phase_took "the build"
export TELLARINE_REQUIRE_DESKTOP=1
scripts/with-test-services.sh ctest --preset asan --timeout 300 -j "$(nproc)"
