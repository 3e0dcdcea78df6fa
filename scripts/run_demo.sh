#!/usr/bin/env bash
# The demo: makes a small synthetic corpus, trains one model per speaker,
# identifies the held-out test utterances and measures every speaker's pitch.
#
# Usage: bash scripts/run_demo.sh BUILD-FOLDER     (e.g. build/plain)
# The programs are taken from BUILD-FOLDER/bin; everything is written below
# BUILD-FOLDER/demo, which is removed first:
#   demo/corpus/train/<speaker>/*.wav   training corpus (6 utterances each)
#   demo/corpus/test/<speaker>/*.wav    test corpus (3 other utterances each)
#   demo/GMM_Train/                     working folder: ./wave2feat link,
#                                       Proc_Train (models), Proc_Test,
#                                       Results.txt
#   demo/pitch/                         pitch files of the training corpus
#   demo/*.log                          what each program printed
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "Usage: bash scripts/run_demo.sh build-folder"
  echo "Example: bash scripts/run_demo.sh build/plain"
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
demo=$build/demo
# Silence ratio for training and test: frames quieter than 1% of full scale
# on average are dropped. States per model: the trainer's default.
ratio=0.01

for program in RERIvoz-train RERIvoz redarazeruva wave2feat; do
  if [ ! -x "$bin/$program" ]; then
    echo "$bin/$program is missing: build the project first (bash scripts/demo)."
    exit 1
  fi
done

start=$(date +%s)
rm -rf "$demo"
mkdir -p "$demo"

echo "== Making the corpus"
bash "$root/scripts/make_demo_corpus.sh" "$demo/corpus"

mkdir "$demo/GMM_Train"
ln -s "$bin/wave2feat" "$demo/GMM_Train/wave2feat"

echo "== Training (RERIvoz-train ../corpus/train $ratio, in GMM_Train)"
(cd "$demo/GMM_Train" && "$bin/RERIvoz-train" ../corpus/train "$ratio") | tee "$demo/train.log"

echo "== Identifying the test speakers (RERIvoz ../corpus/test $ratio, in GMM_Train)"
(cd "$demo/GMM_Train" && "$bin/RERIvoz" ../corpus/test "$ratio") >"$demo/test.log"
accuracy=$(grep '^Accuracy for GMM' "$demo/test.log" || true)
if [ -z "$accuracy" ]; then
  cat "$demo/test.log"
  echo "RERIvoz printed no accuracy line."
  exit 1
fi

echo "== Measuring the pitch (redarazeruva corpus/train pitch)"
(cd "$demo" && "$bin/redarazeruva" corpus/train pitch) >"$demo/pitch.log"

# Pitch_Mean.txt holds one value per line in the order of the
# "Pitch Extraction for <name>" progress lines.
declare -A mean_pitch
mapfile -t pitch_names < <(sed -n 's/^Pitch Extraction for //p' "$demo/pitch.log")
mapfile -t pitch_values < <(tr -d '\r' <"$demo/pitch/Pitch_Mean.txt")
for i in "${!pitch_names[@]}"; do
  mean_pitch[${pitch_names[$i]}]=${pitch_values[$i]:-?}
done

# Pitch_Mean.txt averages every frame, silent and unvoiced ones included
# (there the estimator reports periods of a few samples, thousands of Hz), so
# the summary also gives the median over the clearly voiced frames: voicing
# at least 0.8 and a corrected pitch from 50 to 500 Hz.
voiced_median() {  # speaker
  paste <(tr -d '\r' <"$demo/pitch/$1/Raw_Pitch.txt") <(tr -d '\r' <"$demo/pitch/$1/Pitch.txt") |
    awk '$1 >= 0.8 && $3 >= 50 && $3 <= 500 { print $3 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) printf "%.1f", (v[int((NR + 1) / 2)] + v[int(NR / 2) + 1]) / 2; else printf "-" }'
}

echo
echo "== Demo summary"
echo "$accuracy"
printf '%-10s %-14s %-16s %s\n' "speaker" "identified as" "mean pitch (Hz)" "voiced median (Hz)"
while IFS=$'\t' read -r speaker model; do
  model=${model%$'\r'}
  mark=""
  [ "$speaker" = "$model" ] || mark="  (wrong)"
  printf '%-10s %-14s %-16.1f %s%s\n' "$speaker" "$model" "${mean_pitch[$speaker]:-0}" \
    "$(voiced_median "$speaker")" "$mark"
done <"$demo/GMM_Train/Results.txt"
echo "Took $(($(date +%s) - start)) s; every file is in $demo"
