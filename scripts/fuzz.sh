#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each from its committed seed corpus for
# a bounded time (TELLARINE_FUZZ_SECONDS, 60 by default). A crash, a leak, a
# time-out or a broken invariant fails the script; the input that did it is
# kept in _build/fuzz/artifacts. Arguments: the targets to run (url, reply,
# shortcut, page), all by default.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${TELLARINE_FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(url reply shortcut page)

"$here/scripts/install-deps.sh"
build="$here/_build/fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTELLARINE_FUZZ=ON -DTELLARINE_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

artifacts="$build/artifacts"
mkdir -p "$artifacts"
failed=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch directory: the committed seeds stay as they are.
  scratch=$(mktemp -d)
  echo "== fuzz_$target for ${seconds} s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$scratch" "$here/fuzz/corpus/$target"; then
    failed+=("$target")
  fi
  rm -rf "$scratch"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "Fuzzing passed: ${targets[*]}"
