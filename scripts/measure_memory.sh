#!/usr/bin/env bash
# Peak resident memory of redarazeruva, RERIvoz, wave2feat and RERIvoz-train
# on a generated one-hour utterance (16 kHz, 16-bit mono, about 115 MB),
# measured with GNU time. The limit is 2.5 times the utterance's samples held
# as doubles. The trainer trains a speaker holding that utterance with the
# default 3 augmented copies, competing speech from two short speakers.
#   scripts/measure_memory.sh [seconds]      (default 3600; -h or --help: this text)
# Needs /usr/bin/time (Debian package "time": scripts/bootstrap bench).
# Writes only below build/memory.
set -euo pipefail
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case "${1-}" in -h | --help) usage; exit 0 ;; esac
if [ $# -gt 1 ] || { [ $# -eq 1 ] && ! [[ $1 =~ ^[1-9][0-9]*$ ]]; }; then
  bad=$1; [ $# -eq 1 ] || [[ ! $1 =~ ^[1-9][0-9]*$ ]] || bad=$2
  echo "measure_memory: unknown argument '$bad' (the utterance's length is a whole number of seconds)" >&2
  usage >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
secs=${1:-3600}
rate=16000
if [ ! -x /usr/bin/time ]; then
  echo "measure_memory: /usr/bin/time is missing; install it with: bash scripts/bootstrap bench"
  exit 1
fi

dir=build/memory
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" --target redarazeruva RERIvoz RERIvoz-train wave2feat kit_make_long_wav >/dev/null
bin=$(cd "$dir/bin" && pwd)
run="$dir/run"
rm -rf "$run"
mkdir -p "$run/test/long" "$run/train/low" "$run/train/mid" "$run/GMM_Train" "$run/longtrain/long"
cd "$run"

"$bin/kit_make_long_wav" test/long/u.wav "$secs" "$rate" 0
"$bin/kit_make_long_wav" train/low/u.wav 20 "$rate" 0
"$bin/kit_make_long_wav" train/mid/u.wav 20 "$rate" 3
cp "$bin/wave2feat" GMM_Train/wave2feat
samples=$((secs * rate))
doubles_kb=$((samples * 8 / 1024))
limit_kb=$((doubles_kb * 5 / 2))

# peak <label> <cwd> <command...>: runs it under GNU time, prints the peak.
peak() {
  local label=$1 cwd=$2; shift 2
  local log
  log=$(mktemp)
  local t0=$SECONDS
  (cd "$cwd" && /usr/bin/time -v "$@" >/dev/null 2>"$log") || {
    echo "measure_memory: $label failed"; tail -n 30 "$log"; rm -f "$log"; exit 1; }
  local kb
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$log")
  rm -f "$log"
  local verdict=within
  [ "$kb" -le "$limit_kb" ] || verdict=OVER
  printf '%-34s %8d MB peak  (%5.2f x the doubles, %s the limit)  %d s\n' "$label" $((kb / 1024)) \
    "$(echo "$kb $doubles_kb" | awk '{printf "%.2f", $1 / $2}')" "$verdict" $((SECONDS - t0))
  [ "$verdict" = within ] || failed=1
}

failed=0
echo "utterance: $secs s at $rate Hz, $((samples * 2 / 1048576)) MB of 16-bit samples, $((doubles_kb / 1024)) MB as doubles;" \
  "limit $((limit_kb / 1024)) MB"
peak "redarazeruva" . "$bin/redarazeruva" test pitch-out
(cd GMM_Train && "$bin/RERIvoz-train" ../train 0.01 4 >/dev/null)
peak "wave2feat (alone)" GMM_Train ./wave2feat -mswav yes -wlen 0.023200 -nfilt 31 -lowerf 200.000000 \
  -upperf 3500.000000 -nfft 256 -srate "$rate.000000" -ncep 26 -i ../test/long/u.wav -o long.mfc
rm -f GMM_Train/long.mfc
peak "RERIvoz (with its wave2feat)" GMM_Train "$bin/RERIvoz" ../test 0.01
# One speaker at a time (-j 1): each worker of -j N holds its own speaker.
ln -s ../../test/long/u.wav longtrain/long/u.wav
ln -s ../train/low longtrain/low
ln -s ../train/mid longtrain/mid
mkdir GMM_Train_long
cp GMM_Train/wave2feat GMM_Train_long/wave2feat
peak "RERIvoz-train (3 copies, -j 1)" GMM_Train_long "$bin/RERIvoz-train" -j 1 ../longtrain 0.01 4
exit $failed
