#!/usr/bin/env bash
# Synthesised speech corpus for the side-by-side runs: SPEAKERS folders of
# FILES utterances each, 16 kHz (or RATE) mono 16-bit, made with espeak-ng
# and sox (without dither, -D -R, so every run makes the same files). Reuses
# an existing corpus with the same settings.
#   make_corpus.sh OUT_DIR [RATE] [SPEAKERS] [FILES]
set -euo pipefail
out=$1 rate=${2:-16000}
speakers=${3:-3} files=${4:-4}
case "$out" in -*) out=./$out ;; esac  # not an option to rm, mkdir and sox
stamp="$rate $speakers $files"
if [ -f "$out/.made" ] && [ "$(cat "$out/.made")" = "$stamp" ]; then exit 0; fi
for tool in espeak-ng sox; do
  command -v $tool >/dev/null || { echo "make_corpus: $tool is missing (scripts/bootstrap demo installs it)"; exit 1; }
done
rm -rf "$out"; mkdir -p "$out"
text="The north wind and the sun were disputing which was the stronger, when a traveller came along
wrapped in a warm cloak. They agreed that the one who first succeeded in making the traveller take
his cloak off should be considered stronger than the other. Then the north wind blew as hard as he
could, but the more he blew the more closely did the traveller fold his cloak around him; and at
last the north wind gave up the attempt. Then the sun shined out warmly, and immediately the
traveller took off his cloak. And so the north wind was obliged to confess that the sun was the
stronger of the two."
voices=(en+m3 en+f2 en+m7 en+f4 en+m1 en+f1)
for s in $(seq 1 "$speakers"); do
  dir="$out/spk$s"; mkdir -p "$dir"
  v=${voices[$(( (s - 1) % ${#voices[@]} ))]}
  for u in $(seq 1 "$files"); do
    espeak-ng -v "$v" -s $((130 + 10 * u)) -p $((30 + 8 * s)) -w "$dir/raw.wav" "$text"
    sox -D -R -V1 "$dir/raw.wav" -r "$rate" -c 1 -b 16 "$dir/utt$u.wav"
  done
  rm -f "$dir/raw.wav"
done
echo "$stamp" > "$out/.made"
