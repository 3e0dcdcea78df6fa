#!/usr/bin/env bash
# wave2feat against sphinx_fe with the analysis settings RERIvoz passes
# (one call per utterance, 8 kHz audio so the 256-point FFT covers the
# 23.2 ms window). Prints one ratio line.
#   features.sh BIN_DIR WORK_DIR
set -euo pipefail
bin=$(cd -- "$1" && pwd) work=$2 here=$(cd -- "$(dirname -- "$0")" && pwd)
mkdir -p -- "$work"; work=$(cd -- "$work" && pwd)
[ -x "$bin/wave2feat" ] || { echo "features: $bin/wave2feat is not built; skipping"; exit 0; }
command -v sphinx_fe >/dev/null || { echo "features: sphinx_fe is not installed (Debian's sphinxbase-utils); skipping the peer"; exit 0; }
command -v hyperfine >/dev/null || { echo "features: hyperfine is not installed; skipping"; exit 0; }
"$here/make_corpus.sh" "$work/corpus8k" 8000 3 4
corpus=$work/corpus8k
seconds=$(for f in "$corpus"/*/*.wav; do soxi -D "$f"; done | awk '{s += $1} END {printf "%.1f", s}')
# The timed commands as scripts in WORK_DIR, the paths in them quoted by
# printf %q (a path is data, whatever it holds), run from WORK_DIR by name.
printf -v w '%q' "$work"; printf -v c '%q' "$corpus"
for name in ours peer; do
  if [ $name = ours ]; then exe=$bin/wave2feat rate=-srate; else exe=sphinx_fe rate=-samprate; fi
  printf -v e '%q' "$exe"
  cat > "$work/fe_$name.sh" <<EOS
mkdir -p $w/fe_$name
for f in $c/*/*.wav; do
  s=\${f%/*} u=\${f##*/}
  $e -mswav yes -wlen 0.023200 -nfilt 31 -lowerf 200.000000 -upperf 3500.000000 -nfft 256 \
    $rate 8000.000000 -ncep 26 -i "\$f" -o $w/fe_$name/"\${s##*/}_\${u%.wav}.mfc" >/dev/null 2>&1
done
EOS
done
(cd -- "$work" && hyperfine -N --warmup 2 --runs 15 --export-json features.json \
  "bash fe_ours.sh" "bash fe_peer.sh" >/dev/null)
/usr/bin/env python3 - "$work/features.json" "$seconds" <<'EOP'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
minutes = float(sys.argv[2]) / 60
print("features %.1f min of 8 kHz audio, one call per file: wave2feat %.3f s (%.3f s/min), sphinx_fe %.3f s "
      "(%.3f s/min): ratio ours/peer %.2f" % (minutes, ours, ours / minutes, peer, peer / minutes, ours / peer))
EOP
