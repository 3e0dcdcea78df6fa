#!/usr/bin/env bash
# redarazeruva against sphinx_pitch (same YIN settings: 25 ms frames every
# 10 ms, threshold 0.1, search range 0.2, smoothing window 2) on the same
# corpus of several minutes of 16 kHz speech, both on one thread;
# redarazeruva also runs its own track. Prints one ratio line.
#   pitch.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$(cd -- "$1" && pwd) work=$2 here=$(cd -- "$(dirname -- "$0")" && pwd)
mkdir -p -- "$work"; work=$(cd -- "$work" && pwd)
[ -x "$bin/redarazeruva" ] || { echo "pitch: $bin/redarazeruva is not built; skipping"; exit 0; }
command -v sphinx_pitch >/dev/null || { echo "pitch: sphinx_pitch is not installed (Debian's sphinxbase-utils); skipping the peer"; exit 0; }
command -v hyperfine >/dev/null || { echo "pitch: hyperfine is not installed; skipping"; exit 0; }
"$here/make_corpus.sh" "$work/corpus16k" 16000 3 4
corpus=$work/corpus16k
( cd "$corpus" && find . -name '*.wav' | sort | sed 's/\.wav$//; s|^\./||' ) > "$work/pitch.ctl"
seconds=$(for f in "$corpus"/*/*.wav; do soxi -D "$f"; done | awk '{s += $1} END {printf "%.1f", s}')
# The timed commands as scripts in WORK_DIR, the paths in them quoted by
# printf %q (a path is data, whatever it holds), run from WORK_DIR by name.
printf -v w '%q' "$work"; printf -v c '%q' "$corpus"; printf -v b '%q' "$bin"
cat > "$work/sphinx_pitch.sh" <<EOS
rm -rf $w/sp_out; mkdir -p $w/sp_out; for d in $c/*/; do d=\${d%/}; mkdir -p $w/sp_out/"\${d##*/}"; done
sphinx_pitch -c $w/pitch.ctl -di $c -ei wav -do $w/sp_out -eo pit -mswav yes \
  -samprate 16000 -flen 0.025 -fshift 0.01 -voice_thresh 0.1 -search_range 0.2 -smooth_window 2 >/dev/null 2>&1
EOS
cat > "$work/ours_pitch.sh" <<EOS
rm -rf $w/rz_out; OMP_NUM_THREADS=1 $b/redarazeruva $c $w/rz_out >/dev/null
EOS
(cd -- "$work" && hyperfine -N --warmup 1 --runs 5 --export-json pitch.json \
  "bash ours_pitch.sh" "bash sphinx_pitch.sh" >/dev/null)
/usr/bin/env python3 - "$work/pitch.json" "$seconds" <<'EOP'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
minutes = float(sys.argv[2]) / 60
print("pitch %.1f min of 16 kHz audio, one thread: redarazeruva (YIN and the track) %.3f s (%.3f s/min), "
      "sphinx_pitch (YIN) %.3f s (%.3f s/min): ratio ours/peer %.2f"
      % (minutes, ours, ours / minutes, peer, peer / minutes, ours / peer))
EOP
