#!/usr/bin/env bash
# The demo: makes a small synthetic corpus, trains one model per speaker,
# identifies the held-out test utterances and measures every speaker's pitch.
#
# Usage: bash scripts/run_demo.sh BUILD-FOLDER     (e.g. build/plain)
# The programs are taken from BUILD-FOLDER/bin; everything is written below
# BUILD-FOLDER/demo, which is removed first:
#   demo/corpus/train/<speaker>/*.wav   training corpus (6 utterances each)
#   demo/corpus/test/<speaker>/*.wav    test corpus (3 other utterances each)
#   demo/corpus/talkers/<voice>/*.wav   competing speech (voices no speaker has)
#   demo/GMM_Train/                     working folder: ./wave2feat link,
#                                       Proc_Train (models, trained with the
#                                       default augmented copies), Proc_Test,
#                                       Results.txt, Scores.tsv, Confusion.png
#   demo/no_augmentation/GMM_Train/     the same, models trained with --copies 0
#   demo/conditions/<condition>/        degraded copies of the test corpus
#   demo/runs/<models>/<condition>/GMM_Train/  the test of each condition
#   demo/verify/GMM_Train/              working folder of the verification
#                                       test: UBM (background model of
#                                       corpus/background, cohort), Proc_Train
#                                       (MAP models), DET.png, Scores_hist.png
#   demo/verify/runs/<condition>/GMM_Train/  RERIvoz-verify on the condition's
#                                       enrolled and unknown test speakers
#   demo/pitch/                         pitch files of the training corpus,
#                                       with Pitch_Summary.tsv and one
#                                       Pitch_Track.png per speaker
#   demo/*.log                          what each program printed
# bash scripts/run_demo.sh --help (or -h) prints this text.
set -euo pipefail
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  --) shift ;;
  -*) [ -d "$1" ] || { echo "run_demo: unknown option '$1'" >&2; usage >&2; exit 2; } ;;
esac

if [ $# -ne 1 ]; then
  echo "Usage: bash scripts/run_demo.sh build-folder"
  echo "Example: bash scripts/run_demo.sh build/plain"
  exit 2
fi
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=$(cd -- "$1" && pwd)
bin=$build/bin
demo=$build/demo
# Silence ratio for training and test: frames quieter than 1% of full scale
# on average are dropped. States per model: the trainer's default.
ratio=0.01

for program in RERIvoz-train RERIvoz RERIvoz-verify redarazeruva wave2feat; do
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

echo "== Training without augmentation (RERIvoz-train ../../corpus/train $ratio --copies 0)"
mkdir -p "$demo/no_augmentation/GMM_Train"
ln -s "$bin/wave2feat" "$demo/no_augmentation/GMM_Train/wave2feat"
(cd "$demo/no_augmentation/GMM_Train" && "$bin/RERIvoz-train" ../../corpus/train "$ratio" --copies 0) \
  >"$demo/train_no_augmentation.log"

echo "== Identifying the test speakers (RERIvoz ../corpus/test $ratio, in GMM_Train)"
(cd "$demo/GMM_Train" && "$bin/RERIvoz" ../corpus/test "$ratio") >"$demo/test.log"
accuracy=$(grep '^Accuracy for GMM' "$demo/test.log" || true)
if [ -z "$accuracy" ]; then
  cat "$demo/test.log"
  echo "RERIvoz printed no accuracy line."
  exit 1
fi
bash "$root/scripts/report" "$demo/GMM_Train" >"$demo/report.log"

# Degraded copies of the test corpus (RERIvoz-augment degrade), each tested
# against both sets of models.
conditions=(
  "clean|clean"
  "white10|white noise 10 dB"
  "telephone|telephone band 300-3400 Hz"
  "room|reverberation 0.6 s"
  "speech10|competing speech 10 dB"
)
# The degrade options of a condition, as words (a path among them stays one).
condition_options() {
  case "$1" in
    white10) opts=(--noise-at white:10) ;;
    telephone) opts=(--band 300:3400) ;;
    room) opts=(--room 0.6:0) ;;
    speech10) opts=(--talkers "$demo/corpus/talkers" --speech-at 10:3) ;;
    *) opts=() ;;
  esac
}
echo "== Testing degraded test sets (RERIvoz-augment degrade, then RERIvoz)"
for c in "${conditions[@]}"; do
  name=${c%%|*}
  if [ "$name" = clean ]; then
    mkdir -p "$demo/conditions" && ln -s ../corpus/test "$demo/conditions/clean"
  else
    condition_options "$name"
    "$bin/RERIvoz-augment" degrade "$demo/corpus/test" "$demo/conditions/$name" --seed 1 "${opts[@]}" >/dev/null
  fi
  for models in augmented no_augmentation; do
    source=$demo/GMM_Train
    [ "$models" = augmented ] || source=$demo/no_augmentation/GMM_Train
    run=$demo/runs/$models/$name/GMM_Train
    mkdir -p "$run"
    ln -s "$source/Proc_Train" "$run/Proc_Train"
    ln -s "$bin/wave2feat" "$run/wave2feat"
    (cd "$run" && "$bin/RERIvoz" "$demo/conditions/$name" "$ratio") >"$run/../test.log"
  done
done
# Verification: models adapted from a background model of voices that are
# neither demo speakers nor unknown test speakers; every condition's
# enrolled and unknown test speakers tried against every model.
echo "== Training against a background model (RERIvoz-train ../../corpus/train $ratio --ubm ../../corpus/background)"
mkdir -p "$demo/verify/GMM_Train"
ln -s "$bin/wave2feat" "$demo/verify/GMM_Train/wave2feat"
(cd "$demo/verify/GMM_Train" && "$bin/RERIvoz-train" ../../corpus/train "$ratio" --ubm ../../corpus/background) \
  >"$demo/train_ubm.log"
echo "== Verification trials (RERIvoz-verify on enrolled and unknown test speakers)"
verify_runs=()
for c in "${conditions[@]}"; do
  name=${c%%|*}
  tests=$demo/verify/tests/$name
  mkdir -p "$tests"
  if [ "$name" = clean ]; then
    unknown=$demo/corpus/unknown
  else
    unknown=$demo/verify/unknown/$name
    mkdir -p "$demo/verify/unknown"
    condition_options "$name"
    "$bin/RERIvoz-augment" degrade "$demo/corpus/unknown" "$unknown" --seed 1 "${opts[@]}" >/dev/null
  fi
  for dir in "$demo/conditions/$name"/*/ "$unknown"/*/; do
    mkdir "$tests/$(basename "$dir")"  # a folder: links to folders are no speakers
    ln -s "$dir"*.wav "$tests/$(basename "$dir")/"
  done
  run=$demo/verify/runs/$name/GMM_Train
  mkdir -p "$run"
  ln -s "$demo/verify/GMM_Train/Proc_Train" "$run/Proc_Train"
  ln -s "$demo/verify/GMM_Train/UBM" "$run/UBM"
  ln -s "$bin/wave2feat" "$run/wave2feat"
  (cd "$run" && "$bin/RERIvoz-verify" "$tests" "$ratio") >"$run/../verify.log"
  verify_runs+=(--label "${c#*|}" "$run")  # the DET curve named by its condition
done
RERIVOZ_VERIFY=$bin/RERIvoz-verify bash "$root/scripts/report" --verify --png-dir "$demo/verify/GMM_Train" \
  "${verify_runs[@]}" >"$demo/verify/report.log"
verify_line() {  # condition pattern: the line of that run's output
  grep "^$2" "$demo/verify/runs/$1/verify.log" || echo "(no line)"
}

condition_accuracy() {  # models condition
  sed -n 's/^Accuracy for GMM with .* is \(.*\)$/\1/p' "$demo/runs/$1/$2/test.log"
}

echo "== Measuring the pitch (redarazeruva corpus/train pitch)"
(cd "$demo" && "$bin/redarazeruva" corpus/train pitch) >"$demo/pitch.log"

# The pitch columns come from Pitch_Summary.tsv: the designed mean of
# Pitch_Mean.txt (every frame, pauses and unvoiced sounds included) beside the
# figures over the voiced frames of the track, and how many of them lie more
# than half an octave from the YIN value (or have none).
declare -A pitch_row
while IFS=$'\t' read -r name _ _ _ design _ median p5 p95 moves; do
  pitch_row[$name]=$(printf '%-16s %-18.1f %-15s %s' "$(printf '%.1f Hz' "$design")" "$median" \
    "$(printf '%.0f-%.0f' "$p5" "$p95")" "$moves")
done < <(tail -n +2 "$demo/pitch/Pitch_Summary.tsv")

echo "== Drawing the pitch tracks (scripts/plot_pitch pitch)"
bash "$root/scripts/plot_pitch" "$demo/pitch" >"$demo/plot.log"

echo
echo "== Demo summary"
echo "$accuracy"
for c in "${conditions[@]}"; do
  name=${c%%|*} label=${c#*|}
  printf 'Accuracy under %-27s %-6s (without augmentation: %s)\n' "$label:" \
    "$(condition_accuracy augmented "$name")" "$(condition_accuracy no_augmentation "$name")"
  echo "  $(verify_line "$name" EER)"
  echo "  $(verify_line "$name" Open-set)"
done
printf '%-10s %-14s %-16s %-18s %-15s %s\n' "speaker" "identified as" "all-frame mean" "voiced median (Hz)" "p5-p95 (Hz)" \
  "octave from YIN"
while IFS=$'\t' read -r speaker model; do
  model=${model%$'\r'}
  mark=""
  [ "$speaker" = "$model" ] || mark="  (wrong)"
  printf '%-10s %-14s %s%s\n' "$speaker" "$model" "${pitch_row[$speaker]:--}" "$mark"
done <"$demo/GMM_Train/Results.txt"
echo "Pitch pictures: $demo/pitch/<speaker>/Pitch_Track.png"
sed -n 's/^Confusion matrix: /Confusion matrix of the clean test (scripts\/report): /p' "$demo/report.log"
echo "Verification pictures (scripts/report --verify): $demo/verify/GMM_Train/DET.png, Scores_hist.png"
echo "Took $(($(date +%s) - start)) s; every file is in $demo"
