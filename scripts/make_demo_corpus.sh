#!/usr/bin/env bash
# Synthesises the demo corpus with espeak-ng and sox:
#   OUT/train/<speaker>/s1.wav .. s6.wav   training utterances
#   OUT/test/<speaker>/t1.wav .. t3.wav    held-out test utterances
#   OUT/talkers/<voice>/c1.wav .. c3.wav   three voices that are no speaker of
#                                          the demo, sentences of their own:
#                                          the competing speech of the demo's
#                                          degraded test set
# Every file is 8 kHz, 16-bit, mono PCM WAV. Each speaker is an espeak-ng
# voice variant with its own pitch and speed; the sentences are the same for
# every speaker, and the test sentences never occur in training.
# The output is the same on every run (sox runs without dither, -D -R).
#
# Usage: bash scripts/make_demo_corpus.sh OUT     (OUT must not exist)
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "Usage: bash scripts/make_demo_corpus.sh output-folder"
  echo "Example: bash scripts/make_demo_corpus.sh build/plain/demo/corpus"
  exit 2
fi
out=$1
# sox and mkdir would take a name that starts with "-" for an option.
case "$out" in -*) out=./$out ;; esac
if [ -e "$out" ]; then
  echo "Output folder $out already exists."
  exit 1
fi
for tool in espeak-ng sox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is missing (bash scripts/bootstrap demo installs it)."
    exit 1
  fi
done

# name  voice      pitch(0-99)  speed(words/min)
speakers=(
  "adam    en+m1      35  150"
  "bella   en+f2      65  160"
  "carl    en+m3      25  140"
  "dora    en+f4      75  150"
  "emil    en+m7      50  170"
  "fiona   en+f1      55  145"
  "gregor  en+croak   40  135"
  "hanna   en+f5      85  165"
)

train_sentences=(
  "The birch canoe slid on the smooth planks of the old wooden pier."
  "Glue the sheet to the dark blue background before the paint dries."
  "It is easy to tell the depth of a well when you drop a heavy stone."
  "These days a chicken leg is a rare dish at the village market."
  "Rice is often served in round bowls with a little fresh ginger."
  "The juice of lemons makes fine punch on a warm summer evening."
)
test_sentences=(
  "The box was thrown beside the parked truck in the narrow lane."
  "Four hours of steady work faced us when the morning train was late."
  "A large size in stockings is hard to sell in the winter months."
)

# Voices and sentences of the competing speech.
talkers=(
  "xmark   en+m4      45  155"
  "xnora   en+f3      70  150"
  "xotto   en+m6      30  160"
)
talker_sentences=(
  "We talked for an hour about the price of coffee and the new bridge."
  "Nobody knew where the keys had gone after the party last Sunday."
  "Please bring the red folder and two pencils to the meeting room."
)

synth() {  # voice pitch speed text output.wav
  espeak-ng -v "$1" -p "$2" -s "$3" --stdout "$4" |
    sox -D -R -t wav - -r 8000 -b 16 -c 1 "$5" gain -n -2
}

mkdir -p "$out/train" "$out/test"
for line in "${speakers[@]}"; do
  read -r name voice pitch speed <<<"$line"
  mkdir "$out/train/$name" "$out/test/$name"
  i=1
  for s in "${train_sentences[@]}"; do
    synth "$voice" "$pitch" "$speed" "$s" "$out/train/$name/s$i.wav"
    i=$((i + 1))
  done
  i=1
  for s in "${test_sentences[@]}"; do
    synth "$voice" "$pitch" "$speed" "$s" "$out/test/$name/t$i.wav"
    i=$((i + 1))
  done
done
for line in "${talkers[@]}"; do
  read -r name voice pitch speed <<<"$line"
  mkdir -p "$out/talkers/$name"
  i=1
  for s in "${talker_sentences[@]}"; do
    synth "$voice" "$pitch" "$speed" "$s" "$out/talkers/$name/c$i.wav"
    i=$((i + 1))
  done
done
echo "Demo corpus: ${#speakers[@]} speakers, ${#train_sentences[@]} training and ${#test_sentences[@]} test utterances each, ${#talkers[@]} competing voices, in $out"
