#!/usr/bin/env bash
# Installs what is missing, builds Tellarine with its tests and runs the whole
# suite with the desktop services it needs (virtual display, D-Bus, PulseAudio).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
build="$here/_build/test"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELLARINE_WERROR=ON >/dev/null
cmake --build "$build"
export TELLARINE_REQUIRE_DESKTOP=1
"$here/scripts/with-test-services.sh" \
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
