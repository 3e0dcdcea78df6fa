#!/usr/bin/env bash
# The cost curve: identification and training on corpora of 25, 50, 100 and
# 200 synthetic speakers, one run of the program against scripts/shard with
# one shard per core, and the time per (test frame x model x state).
#   scale.sh BIN_DIR WORK_DIR [SPEAKERS...]      (default 25 50 100 200)
# Voices (sox, 8 kHz 16-bit mono): a sawtooth with the speaker's own pitch
# glide and two formant bands, its amplitude modulated by pink noise, 0.2 s
# of silence at both ends; 2 training utterances and 1 test utterance of 4 s
# per speaker. The models are trained by RERIvoz-train (16 states), so the
# identification runs score real models. Both ways must give the same bytes
# (models, Results.txt); the script says so or fails.
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(25 50 100 200)
root=$(cd "$(dirname "$0")/.." && pwd)
for p in RERIvoz RERIvoz-train wave2feat shardtool; do
  [ -x "$bin/$p" ] || { echo "scale: $bin/$p is missing"; exit 1; }
done
for tool in sox parallel; do
  command -v $tool >/dev/null || { echo "scale: $tool is missing; skipping"; exit 0; }
done
cores=$(getconf _NPROCESSORS_ONLN)  # all of them, whatever OMP_NUM_THREADS says
states=16

# The largest corpus once; the smaller ones are its first speakers (hard links).
largest=0
for s in "${sizes[@]}"; do [ "$s" -gt "$largest" ] && largest=$s; done
voices=$work/voices
if [ ! -f "$voices/.made" ] || [ "$(cat "$voices/.made")" != "$largest" ]; then
  rm -rf "$voices"; mkdir -p "$voices"
  for i in $(seq 1 "$largest"); do
    name=$(printf 'v%03d' "$i")
    f0=$((90 + (i * 37) % 210)) f1=$((500 + (i * 53) % 500)) f2=$((1400 + (i * 97) % 1300))
    mkdir -p "$voices/train/$name" "$voices/test/$name"
    for u in 1 2 3; do
      set=train; [ $u = 3 ] && set=test
      sox -D -R -n -r 8000 -b 16 -c 1 "$voices/$set/$name/u$u.wav" \
        synth 4 sawtooth "$((f0 + 3 * u))-$((f0 + 25 - 5 * u))" synth 4 pinknoise amod 0 90 \
        equalizer "$f1" 2q 8 equalizer "$f2" 2q 6 gain -n -3 pad 0.2 0.2
    done
  done
  echo "$largest" >"$voices/.made"
fi

# Wall-clock and CPU seconds (user + system, children included) of a command
# run in folder $1, output to $2: sets wall and cpu.
timed() {
  local dir=$1 log=$2; shift 2
  (cd "$dir" && /usr/bin/time -f '%e %U %S' -o "$log.time" "$@") >"$log" 2>&1
  read -r wall user sys <"$log.time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}
echo "scale: $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $cores shards, $states states"
table=$work/scale.tsv
printf 'speakers\ttest_frames\tload\ttrain_one_s\ttrain_one_cpu_s\ttrain_shards_s\ttrain_shards_cpu_s\tid_one_s\tid_one_cpu_s\tid_shards_s\tid_shards_cpu_s\n' >"$table.tmp"
for s in "${sizes[@]}"; do
  c=$work/c$s
  rm -rf "$c"; mkdir -p "$c/train" "$c/test"
  for i in $(seq 1 "$s"); do
    name=$(printf 'v%03d' "$i")
    cp -al "$voices/train/$name" "$c/train/$name"
    cp -al "$voices/test/$name" "$c/test/$name"
  done
  for way in one shards; do
    mkdir -p "$c/$way/GMM_Train"
    ln -s "$bin/wave2feat" "$c/$way/GMM_Train/wave2feat"
  done
  load=$(cut -d' ' -f1 /proc/loadavg)
  timed "$c/one/GMM_Train" "$c/train-one.log" "$bin/RERIvoz-train" ../../train 0.01 $states
  t1=$wall c1=$cpu
  timed "$c/shards/GMM_Train" "$c/train-shards.log" "$root/scripts/shard" train ../../train 0.01 $states \
    --shards "$cores" --bin "$bin"
  t2=$wall c2=$cpu
  timed "$c/one/GMM_Train" "$c/test-one.log" "$bin/RERIvoz" ../../test 0.01
  t3=$wall c3=$cpu
  timed "$c/shards/GMM_Train" "$c/test-shards.log" "$root/scripts/shard" rerivoz ../../test 0.01 \
    --shards "$cores" --bin "$bin"
  t4=$wall c4=$cpu
  diff -r "$c/one/GMM_Train/Proc_Train" "$c/shards/GMM_Train/Proc_Train" >/dev/null ||
    { echo "scale: the sharded models differ from one run's ($c)"; exit 1; }
  cmp -s "$c/one/GMM_Train/Results.txt" "$c/shards/GMM_Train/Results.txt" ||
    { echo "scale: the sharded Results.txt differs from one run's ($c)"; exit 1; }
  [ "$(tail -1 "$c/test-one.log")" = "$(tail -1 "$c/test-shards.log")" ] ||
    { echo "scale: the sharded accuracy line differs ($c)"; exit 1; }
  frames=$(cat "$c/one/GMM_Train/Proc_Test"/*/*_test.txt | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$frames" "$load" "$t1" "$c1" "$t2" "$c2" "$t3" "$c3" "$t4" "$c4" >>"$table.tmp"
  awk -v s="$s" -v f="$frames" -v k=$states -v n="$cores" -v load="$load" -v t1="$t1" -v c1="$c1" -v t2="$t2" \
    -v c2="$c2" -v t3="$t3" -v c3="$c3" -v t4="$t4" -v c4="$c4" 'BEGIN {
    w = f * s * k
    printf "%d speakers, %d test frames, load average %s at the start\n", s, f, load
    printf "  training        one run %6.2f s (cpu %6.2f s), %d shards %6.2f s (cpu %6.2f s): %5.2fx\n", t1, c1, n, t2, c2, t1 / t2
    printf "  identification  one run %6.2f s (cpu %6.2f s), %d shards %6.2f s (cpu %6.2f s): %5.2fx; %.1f / %.1f ns per (test frame x model x state)\n",
      t3, c3, n, t4, c4, t3 / t4, t3 * 1e9 / w, t4 * 1e9 / w }'
  rm -rf "$c"
done
mv "$table.tmp" "$table"
echo "scale: same models, Results.txt and accuracy line both ways at every size; figures in $table"
if command -v gnuplot >/dev/null; then
  gnuplot -e "table='$table'; out='$work/scale.png'; cores=$cores" "$root/bench/scale.gp" && echo "scale: curve drawn in $work/scale.png"
fi
