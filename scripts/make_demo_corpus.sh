#!/usr/bin/env bash
# Synthesises the demo corpus with espeak-ng and sox:
#   OUT/train/<speaker>/s1.wav .. s6.wav   training utterances
#   OUT/test/<speaker>/t1.wav .. t3.wav    held-out test utterances
#   OUT/talkers/<voice>/c1.wav .. c3.wav   three voices that are no speaker of
#                                          the demo, sentences of their own:
#                                          the competing speech of the demo's
#                                          degraded test set
#   OUT/unknown/<voice>/t1.wav .. t3.wav   three voices enrolled nowhere, the
#                                          test sentences: the unknown
#                                          speakers of the verification test
#   OUT/background/<voice>/b1.wav .. b4.wav  24 more voices, sentences of
#                                          their own: the background model
# Every file is 8 kHz, 16-bit, mono PCM WAV. Each speaker is an espeak-ng
# voice variant with its own pitch and speed; the sentences are the same for
# every speaker, and the test sentences never occur in training.
# The output is the same on every run (sox runs without dither, -D -R).
#
# Usage: bash scripts/make_demo_corpus.sh OUT     (OUT must not exist)
#        bash scripts/make_demo_corpus.sh -- OUT  (OUT may start with "-")
#        bash scripts/make_demo_corpus.sh --help  (also -h: this text)
set -euo pipefail
usage() { awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  --) shift ;;
  -*) echo "make_demo_corpus: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac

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

# Voices that are enrolled nowhere: the unknown test speakers, and the
# background voices of the verification models.
unknown=(
  "xuma    en+m2      40  150"
  "xvera   en+Annie   60  155"
  "xwalt   en+klatt   30  145"
)
background=(
  "bgadam  en+adam    45  150"  "bgalex  en+Alex    55  160"  "bgboris en+boris   35  145"
  "bgdavid en+david   40  155"  "bged    en+ed      50  165"  "bgiven  en+iven    30  140"
  "bgjohn  en+john    45  150"  "bglinda en+linda   70  155"  "bgmax   en+max     35  170"
  "bgpaul  en+paul    40  145"  "bgsteph en+steph   75  150"  "bgzac   en+zac     60  160"
  "bgalic  en+Alicia  65  150"  "bgandy  en+Andy    45  155"  "bgaunty en+aunty   70  145"
  "bgbelin en+belinda 80  160"  "bgcaleb en+caleb   35  150"  "bggene  en+Gene    40  165"
  "bggrand en+grandma 75  140"  "bghugo  en+Hugo    30  155"  "bglee   en+Lee     50  150"
  "bgmario en+Mario   45  160"  "bgrob   en+rob     40  170"  "bgshel  en+shelby  65  155"
)
background_sentences=(
  "My uncle keeps bees behind the barn and sells the honey in town."
  "The bus driver waved at the children waiting by the school gate."
  "She folded the letter twice and hid it inside her winter coat."
  "Wet leaves covered the path that leads down to the river bank."
)

synth() {  # voice pitch speed text output.wav
  espeak-ng -v "$1" -p "$2" -s "$3" --stdout "$4" |
    sox -D -R -t wav - -r 8000 -b 16 -c 1 "$5" gain -n -2
}

# Every voice of a list, each sentence of a list, into OUT/FOLDER/<voice>/
# STEM1.wav, STEM2.wav, ...
synth_voices() {  # voices-array sentences-array folder stem
  local -n voices=$1 lines=$2
  local line name voice pitch speed s i
  for line in "${voices[@]}"; do
    read -r name voice pitch speed <<<"$line"
    mkdir -p "$out/$3/$name"
    i=1
    for s in "${lines[@]}"; do
      synth "$voice" "$pitch" "$speed" "$s" "$out/$3/$name/$4$i.wav"
      i=$((i + 1))
    done
  done
}
synth_voices speakers train_sentences train s
synth_voices speakers test_sentences test t
synth_voices talkers talker_sentences talkers c
synth_voices unknown test_sentences unknown t
synth_voices background background_sentences background b
echo "Demo corpus: ${#speakers[@]} speakers, ${#train_sentences[@]} training and ${#test_sentences[@]} test utterances each, ${#talkers[@]} competing voices, ${#unknown[@]} unknown and ${#background[@]} background voices, in $out"
