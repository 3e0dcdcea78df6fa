#!/usr/bin/env bash
# Synthesises the measurement corpus of the augmentation benchmark with
# espeak-ng and sox, 8 kHz 16-bit mono:
#   OUT/train/<speaker>/s1.wav .. s8.wav    training sentences
#   OUT/test/<speaker>/t1.wav .. t4.wav     other sentences, for testing
#   OUT/talkers/<voice>/c1.wav .. c4.wav    voices that are no speaker, with
#                                           sentences of their own: the
#                                           competing speech of the test sets
# 20 speakers, each an espeak-ng voice variant with its own pitch and speed.
# The output is the same on every run (sox without dither, -D -R).
#
# Usage: bash bench/augment/make_corpus.sh OUT     (OUT must not exist)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "Usage: bash bench/augment/make_corpus.sh output-folder"
  exit 2
fi
out=$1
case "$out" in -*) out=./$out ;; esac  # not an option to mkdir and sox
[ -e "$out" ] && { echo "Output folder $out already exists."; exit 1; }

# name voice pitch(0-99) speed(words/min)
speakers=(
  "am1 en+m1 35 150"  "am2 en+m2 45 160"  "am3 en+m3 25 140"  "am4 en+m4 55 155"
  "am5 en+m5 30 165"  "am6 en+m6 40 145"  "am7 en+m7 50 170"  "af1 en+f1 55 145"
  "af2 en+f2 65 160"  "af3 en+f3 70 150"  "af4 en+f4 75 150"  "af5 en+f5 85 165"
  "bcroak en+croak 40 135" "badam en+adam 45 150" "bdavid en+david 35 160"
  "bjohn en+john 50 145" "bpaul en+paul 30 155" "brobert en+robert 60 150"
  "blinda en+linda 70 155" "bsteph en+steph 80 145"
)
talkers=(
  "xandy en+Andy 50 160" "xannie en+Annie 70 150" "xboris en+boris 40 150"
  "xed en+ed 45 165" "xiven en+iven 55 140" "xbelinda en+belinda 75 155"
)
train_sentences=(
  "The birch canoe slid on the smooth planks of the old wooden pier."
  "Glue the sheet to the dark blue background before the paint dries."
  "It is easy to tell the depth of a well when you drop a heavy stone."
  "These days a chicken leg is a rare dish at the village market."
  "Rice is often served in round bowls with a little fresh ginger."
  "The juice of lemons makes fine punch on a warm summer evening."
  "A pot of tea helps to pass the evening while the rain keeps falling."
  "The small pup gnawed a hole in the sock that was left on the floor."
)
test_sentences=(
  "The box was thrown beside the parked truck in the narrow lane."
  "Four hours of steady work faced us when the morning train was late."
  "A large size in stockings is hard to sell in the winter months."
  "The stray cat gave birth to kittens under the broken garden shed."
)
talker_sentences=(
  "We talked for an hour about the price of coffee and the new bridge."
  "Nobody knew where the keys had gone after the party last Sunday."
  "Please bring the red folder and two pencils to the meeting room."
  "The football match was cancelled because the field was flooded."
)

jobs=()
add() {  # set name voice pitch speed sentences...
  local set=$1 name=$2 voice=$3 pitch=$4 speed=$5 prefix=$6; shift 6
  mkdir -p "$out/$set/$name"
  local i=1
  for s in "$@"; do
    jobs+=("$voice" "$pitch" "$speed" "$s" "$out/$set/$name/$prefix$i.wav")
    i=$((i + 1))
  done
}
for line in "${speakers[@]}"; do
  read -r name voice pitch speed <<<"$line"
  add train "$name" "$voice" "$pitch" "$speed" s "${train_sentences[@]}"
  add test "$name" "$voice" "$pitch" "$speed" t "${test_sentences[@]}"
done
for line in "${talkers[@]}"; do
  read -r name voice pitch speed <<<"$line"
  add talkers "$name" "$voice" "$pitch" "$speed" c "${talker_sentences[@]}"
done
# Five words a file (voice, pitch, speed, sentence, output path), each ended
# by a NUL byte, so that a path is passed whole whatever it holds.
printf '%s\0' "${jobs[@]}" | xargs -0 -P 8 -n 5 bash -c '
  espeak-ng -v "$1" -p "$2" -s "$3" --stdout "$4" |
    sox -D -R -t wav - -r 8000 -b 16 -c 1 "$5" gain -n -2' _
echo "Corpus: ${#speakers[@]} speakers (${#train_sentences[@]} training, ${#test_sentences[@]} test sentences), ${#talkers[@]} competing voices, in $out"
