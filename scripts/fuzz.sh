#!/usr/bin/env bash
# Builds every libFuzzer target (fuzz/fuzz_<name>.cpp) with clang in build-fuzz/ and runs each for a
# bounded time (FUZZ_SECONDS per target, default 60) on its seed corpus fuzz/corpus/<name>/.
# Exits non-zero when a fuzzer finds a crash. FUZZ_TARGETS="a b" limits the run to those names.
# The targets run side by side, FUZZ_JOBS at a time (default: one per core); each writes its
# output to build-fuzz/logs/<name>.log, printed here in order once all have ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
targets=${FUZZ_TARGETS:-$(cd "$root/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//')}
CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' $targets)
export QT_QPA_PLATFORM=offscreen
# Leaks of outside libraries' own caches are not the targets' faults (fuzz/lsan.supp).
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

logs="$build/logs"
rm -rf "$logs"
mkdir -p "$logs"
fuzz_one() {
  local t=$1 seeds=()
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  [ -d "$root/fuzz/corpus/$t" ] && seeds=("$root/fuzz/corpus/$t")
  local rc=0
  "$build/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" "$build/corpus/$t" "${seeds[@]}" \
    > "$logs/$t.log" 2>&1 || rc=$?
  echo "$rc" > "$logs/$t.rc"
}
for t in $targets; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  fuzz_one "$t" &
done
wait
failed=()
for t in $targets; do
  echo "== fuzz_$t: ${seconds} s"
  cat "$logs/$t.log"
  [ "$(cat "$logs/$t.rc" 2>/dev/null || echo 1)" = 0 ] || failed+=("$t")
done
# What a fault was and where, for each target that found one, last (the test command shows the
# end of this output): the sanitizer's or libFuzzer's error line with the top of its stack, the
# sanitizer's summary line and the file that holds the input. The end of a log alone is the
# shadow-byte legend and the run's statistics.
fault_of() {
  local log=$1 start
  start=$(grep -n -m1 -E 'ERROR: |runtime error:|deadly signal' "$log" | cut -d: -f1 || true)
  if [ -n "$start" ]; then
    sed -n "${start},$((start + 15))p" "$log"
    grep -m1 -E '^SUMMARY: ' "$log" || true
    grep -m1 -E 'Test unit written to' "$log" || true
  else
    tail -15 "$log"
  fi
}
for t in "${failed[@]}"; do
  echo "== fuzz_$t found a fault (artifacts in $build/artifacts/$t/):"
  fault_of "$logs/$t.log"
done
[ "${#failed[@]}" -eq 0 ]
