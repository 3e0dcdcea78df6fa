#!/usr/bin/env bash
# Runs every fuzz target of a fuzzing build for the given number of seconds,
# all at once, each on its own working corpus in the build folder (seeded
# from tests/fuzz/make_seeds.sh; the source tree is never written). Fails
# when any target finds a crash, a leak, a hang or an out-of-memory input;
# the input is kept in <build-dir>/fuzz-artifacts/.
#   tests/fuzz/run_all.sh <build-dir> <seconds>
set -uo pipefail
build=$(cd "${1:?usage: run_all.sh <build-dir> <seconds>}" && pwd)
secs=${2:?usage: run_all.sh <build-dir> <seconds>}
here=$(cd "$(dirname "$0")" && pwd)

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
bash "$here/make_seeds.sh" "$seeds"
mkdir -p "$build/fuzz-artifacts" "$build/fuzz-logs"

targets=()
for bin in "$build"/bin/fuzz_*; do
  [ -x "$bin" ] && targets+=("$(basename "$bin")")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets built in $build/bin"
  exit 1
fi

declare -A pids
for t in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  [ -d "$seeds/$t" ] && cp "$seeds/$t"/* "$corpus"/
  echo "fuzz: $t for $secs s"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$build/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" "$corpus" \
      >"$build/fuzz-logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz: $t passed (${runs:-?} runs, corpus $(ls "$build/fuzz-corpus/$t" | wc -l) inputs)"
  else
    failed=1
    echo "fuzz: $t FAILED; log $build/fuzz-logs/$t.log, input in $build/fuzz-artifacts/"
    tail -n 60 "$build/fuzz-logs/$t.log"
  fi
done
exit $failed
