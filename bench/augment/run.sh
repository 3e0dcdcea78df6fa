#!/usr/bin/env bash
# Measures identification under degraded test conditions, for models trained
# with and without augmented copies.
#
#   bash bench/augment/run.sh BUILD WORK prepare SEEDSET
#       the corpus (once) and the degraded test sets of one noise seed set:
#       dev (used while choosing the recipe) or final (held back for the
#       figures); WORK/tests/SEEDSET/<condition>/<speaker>/*.wav
#   bash bench/augment/run.sh BUILD WORK train NAME [RERIvoz-train options]
#       models WORK/models/NAME/Proc_Train from the training corpus, with
#       the options given (none: the trainer's defaults; --copies 0: no
#       augmentation); the trainer's log and time in WORK/models/NAME/
#   bash bench/augment/run.sh BUILD WORK train-copies NAME [augmentation options]
#       the same with the copies made beforehand by RERIvoz-augment copies
#       and trained on beside the originals (STATES=K sets the states)
#   bash bench/augment/run.sh BUILD WORK figures
#       the figures of docs/identification.md: the held-back test sets,
#       models without augmentation (none) and with the defaults (default),
#       both tested, and one table with both side by side
#   bash bench/augment/run.sh BUILD WORK test NAME SEEDSET
#       every condition of the seed set against the models NAME: accuracy
#       per speaker (RERIvoz, all test utterances of a speaker together) and
#       per utterance (scripts/report --per-utterance, one trial per test
#       utterance), into WORK/results/NAME.SEEDSET.tsv
#
# BUILD is the build folder (its bin/ holds the programs); 8 jobs at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -ge 3 ] || { sed -n '2,28p' "$0"; exit 2; }
bin=$(cd -- "$1" && pwd)/bin
mkdir -p -- "$2"
work=$(cd -- "$2" && pwd)
step=$3
shift 3
ratio=0.01
jobs=8

# condition  RERIvoz-augment degrade options
conditions=(
  "clean"
  "white20 --noise-at white:20"  "white10 --noise-at white:10"  "white5 --noise-at white:5"
  "pink20 --noise-at pink:20"    "pink10 --noise-at pink:10"    "pink5 --noise-at pink:5"
  "brown20 --noise-at brown:20"  "brown10 --noise-at brown:10"  "brown5 --noise-at brown:5"
  "band --band 300:3400"
  "band_white15 --band 300:3400 --noise-at white:15"
  "room --room 0.6:0"
  "speech20 --talkers TALKERS --speech-at 20:3"
  "speech10 --talkers TALKERS --speech-at 10:3"
)

# A fresh working folder for the models named $1, with the extractor; sets dir.
new_model_dir() {
  dir=$work/models/$1
  rm -rf "$dir"
  mkdir -p "$dir/GMM_Train"
  ln -s "$bin/wave2feat" "$dir/GMM_Train/wave2feat"
}

seed_of() {
  case "$1" in
    dev) echo 11 ;;
    final) echo 29 ;;
    *) echo "unknown seed set $1 (dev, final)" >&2; exit 2 ;;
  esac
}

case "$step" in
  prepare)
    set_name=$1
    seed=$(seed_of "$set_name")
    [ -d "$work/corpus" ] || bash "$root/bench/augment/make_corpus.sh" "$work/corpus"
    rm -rf "$work/tests/$set_name"
    mkdir -p "$work/tests/$set_name"
    # One job a condition: its name and four option words (empty ones fill
    # up), each ended by a NUL byte; the word TALKERS stands for the
    # competing voices' folder, so that no path is split or read as code.
    for c in "${conditions[@]}"; do
      read -r name opts <<<"$c"
      if [ "$name" = clean ]; then
        cp -r -- "$work/corpus/test" "$work/tests/$set_name/clean"
        continue
      fi
      read -ra words <<<"$opts"
      while [ ${#words[@]} -lt 4 ]; do words+=(""); done
      printf '%s\0' "$name" "${words[@]}"
    done | xargs -0 -P "$jobs" -n 5 bash -c '
      bin=$1 work=$2 out=$3 seed=$4 name=$5; shift 5
      opts=()
      for o in "$@"; do [ -n "$o" ] || continue; [ "$o" = TALKERS ] && o=$work/corpus/talkers; opts+=("$o"); done
      "$bin/RERIvoz-augment" degrade "$work/corpus/test" "$out/$name" --seed "$seed" "${opts[@]}" >/dev/null
    ' _ "$bin" "$work" "$work/tests/$set_name" "$seed"
    echo "Test sets of seed set $set_name (seed $seed) in $work/tests/$set_name"
    ;;
  train)
    name=$1
    shift
    new_model_dir "$name"
    start=$(date +%s.%N)
    (cd "$dir/GMM_Train" && "$bin/RERIvoz-train" "$work/corpus/train" "$ratio" "$@") >"$dir/train.log"
    end=$(date +%s.%N)
    echo "$name: trained in $(echo "$end - $start" | bc) s ($*)" | tee "$dir/time.txt"
    ;;
  train-copies)
    # Copies made beforehand by RERIvoz-augment, originals linked beside
    # them, one training folder for an unchanged trainer.
    name=$1
    shift
    new_model_dir "$name"
    start=$(date +%s.%N)
    "$bin/RERIvoz-augment" copies "$work/corpus/train" "$dir/train" "$@" >"$dir/copies.log"
    for s in "$work/corpus/train"/*/; do
      speaker=${s%/}
      for f in "$s"*.wav; do ln -s -- "$f" "$dir/train/${speaker##*/}/"; done
    done
    (cd "$dir/GMM_Train" && "$bin/RERIvoz-train" ../train "$ratio" ${STATES:-}) >"$dir/train.log"
    end=$(date +%s.%N)
    echo "$name: copies and training in $(echo "$end - $start" | bc) s ($*)" | tee "$dir/time.txt"
    ;;
  test)
    name=$1
    set_name=$2
    models=$work/models/$name/GMM_Train/Proc_Train
    [ -d "$models" ] || { echo "no models $models"; exit 1; }
    runs=$work/runs/$name.$set_name
    rm -rf "$runs"
    mkdir -p "$runs" "$work/results"
    # One job a condition, its name the last argument (paths are arguments too,
    # never part of the code).
    for c in "${conditions[@]}"; do
      read -r cond _ <<<"$c"
      printf '%s\0' "$cond"
    done | xargs -0 -n 1 -P "$jobs" bash -c '
      cond=$6
      g=$0/$cond/GMM_Train
      mkdir -p "$g"
      ln -s "$1" "$g/Proc_Train"
      ln -s "$2/wave2feat" "$g/wave2feat"
      (cd "$g" && "$2/RERIvoz" "$3/$cond" "$4") >"$0/$cond/test.log"
      RERIVOZ="$2/RERIvoz" bash "$5/scripts/report" --per-utterance "$g" "$3/$cond" "$4" >"$0/$cond/trials.log"
    ' "$runs" "$models" "$bin" "$work/tests/$set_name" "$ratio" "$root"
    out=$work/results/$name.$set_name.tsv
    printf 'condition\tper_speaker\tper_utterance\n' >"$out"
    for c in "${conditions[@]}"; do
      read -r cond _ <<<"$c"
      sp=$(sed -n 's/^Accuracy for GMM with .* is \(.*\)%$/\1/p' "$runs/$cond/test.log")
      ut=$(sed -n 's/^Accuracy per utterance: \([0-9.]*\)%.*/\1/p' "$runs/$cond/trials.log")
      printf '%s\t%s\t%s\n' "$cond" "${sp:-?}" "${ut:-?}" >>"$out"
    done
    column -t "$out"
    ;;
  figures)
    bash "$0" "$(dirname "$bin")" "$work" prepare final
    bash "$0" "$(dirname "$bin")" "$work" train none --copies 0
    bash "$0" "$(dirname "$bin")" "$work" train default
    bash "$0" "$(dirname "$bin")" "$work" test none final >/dev/null
    bash "$0" "$(dirname "$bin")" "$work" test default final >/dev/null
    echo "Accuracy in % (per speaker / per utterance), held-back seed set:"
    paste "$work/results/none.final.tsv" "$work/results/default.final.tsv" |
      awk -F'\t' 'NR == 1 { printf "%-14s %-16s %s\n", "condition", "--copies 0", "default"; next }
                   { printf "%-14s %-16s %s\n", $1, $2 " / " $3, $5 " / " $6 }'
    ;;
  *)
    sed -n '2,28p' "$0"
    exit 2
    ;;
esac
