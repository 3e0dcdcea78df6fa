#!/usr/bin/env bash
# RERIvoz end to end on SPEAKERS synthesised speakers (default 50): trains
# one model per speaker with RERIvoz-train, then identifies every test
# speaker, and reports the time per (test frame x model x state) with a perf
# profile of the identification run. Uses build/bin/wave2feat, or sphinx_fe
# (same command line) as the extractor when wave2feat is not built.
#   rerivoz.sh BIN_DIR WORK_DIR [SPEAKERS] [STATES]
set -euo pipefail
bin=$(cd "$1" && pwd) work=$2 speakers=${3:-50} states=${4:-32}
mkdir -p "$work"; work=$(cd "$work" && pwd)
for p in RERIvoz RERIvoz-train; do
  [ -x "$bin/$p" ] || { echo "rerivoz: $bin/$p is not built; skipping"; exit 0; }
done
extractor=$bin/wave2feat
[ -x "$extractor" ] || extractor=$(command -v sphinx_fe || true)
[ -n "$extractor" ] || { echo "rerivoz: neither wave2feat nor sphinx_fe found; skipping"; exit 0; }
corpus=$work/corpus
if [ ! -f "$corpus/.made" ] || [ "$(cat "$corpus/.made")" != "$speakers" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus/train" "$corpus/test"
  voices=(en+m1 en+m2 en+m3 en+m4 en+m5 en+m6 en+m7 en+f1 en+f2 en+f3 en+f4 en+f5)
  train="The north wind and the sun were disputing which was the stronger, when a traveller came along wrapped in a warm cloak."
  test="Then the sun shined out warmly, and immediately the traveller took off his cloak."
  for s in $(seq -w 1 "$speakers"); do
    v=${voices[$((10#$s % ${#voices[@]}))]} p=$((20 + (10#$s * 7) % 70)) r=$((120 + (10#$s * 13) % 80))
    mkdir -p "$corpus/train/s$s" "$corpus/test/s$s"
    espeak-ng -v "$v" -p $p -s $r -w "$work/raw.wav" "$train"
    sox -V1 "$work/raw.wav" -r 8000 -c 1 -b 16 "$corpus/train/s$s/a.wav"
    espeak-ng -v "$v" -p $p -s $r -w "$work/raw.wav" "$test"
    sox -V1 "$work/raw.wav" -r 8000 -c 1 -b 16 "$corpus/test/s$s/b.wav"
  done
  rm -f "$work/raw.wav"
  echo "$speakers" > "$corpus/.made"
fi
run=$work/GMM_Train
rm -rf "$run"; mkdir -p "$run"
if [ "$(basename "$extractor")" = sphinx_fe ]; then
  # sphinx_fe names the sample-rate option -samprate.
  printf '#!/bin/sh\nfor a; do shift; [ "$a" = -srate ] && a=-samprate; set -- "$@" "$a"; done\nexec sphinx_fe "$@"\n' >"$run/wave2feat"
  chmod +x "$run/wave2feat"
else
  ln -s "$extractor" "$run/wave2feat"
fi
(cd "$run" && "$bin/RERIvoz-train" ../corpus/train 0.01 "$states") >"$work/train.log"
t0=$(date +%s.%N)
(cd "$run" && "$bin/RERIvoz" ../corpus/test 0.01) >"$work/test.log"
t1=$(date +%s.%N)
frames=$(cat "$run"/Proc_Test/*/*_test.txt | wc -w)
frames=$((frames / 26))
models=$(ls "$run/Proc_Train" | wc -l)
k=$(head -1 "$run/Proc_Train/$(ls "$run/Proc_Train" | head -1)/"*_GMM.txt | awk '{print $2}')
awk -v t0="$t0" -v t1="$t1" -v f="$frames" -v m="$models" -v k="$k" -v x="$(basename "$extractor")" \
  -v acc="$(grep '^Accuracy' "$work/test.log")" 'BEGIN {
  printf "RERIvoz %d test speakers, %d test frames, %d models x %d states, extractor %s: %.2f s, %.2f ns per (test frame x model x state) overall; %s\n",
    m, f, m, k, x, t1 - t0, (t1 - t0) * 1e9 / (f * m * k), acc }'
if command -v perf >/dev/null; then
  rm -rf "$run/Proc_Test" "$run/Results.txt"
  (cd "$run" && perf record -q -g -o "$work/perf.data" "$bin/RERIvoz" ../corpus/test 0.01 >/dev/null 2>&1) || true
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null | grep -E '^ +[0-9]' | head -15 > "$work/profile.txt" || true
  echo "profile of the identification run (self time, top entries): $work/profile.txt"
  cat "$work/profile.txt"
fi
