#!/usr/bin/env bash
# The cost curve: identification and training on corpora of 25, 50, 100 and
# 200 synthetic speakers, each done three ways: one run on one thread, one
# run on all cores (the programs' own threads), and scripts/shard with one
# shard per core (one thread each); with the time per (test frame x model x
# state) and the speed-ups over the one-thread run.
#   scale.sh BIN_DIR WORK_DIR [SPEAKERS...]      (default 25 50 100 200)
# Voices (sox, 8 kHz 16-bit mono): a sawtooth with the speaker's own pitch
# glide and two formant bands, its amplitude modulated by pink noise, 0.2 s
# of silence at both ends; 2 training utterances and 1 test utterance of 4 s
# per speaker. The models are trained by RERIvoz-train (16 states) with its
# default augmentation (3 copies per utterance), so the identification runs
# score real models; training with --copies 0 is timed on one thread beside
# it. Then the identification again, the three ways, with long test material
# (up to 100 speakers, 36 utterances of 4.4 s each). Every way must give the
# same bytes (models, Results.txt, accuracy line); the script says so or
# fails. Figures go to WORK_DIR/scale.tsv, WORK_DIR/scale-long.tsv and, with
# gnuplot, WORK_DIR/scale.png.
set -euo pipefail
bin=$(cd -- "$1" && pwd)
mkdir -p -- "$2"
work=$(cd -- "$2" && pwd)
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
cores=$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)  # all of them: nproc obeys both variables
unset OMP_THREAD_LIMIT
states=16
copies=3  # RERIvoz-train's default, given on the command line so the figures say what they measured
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
same() {  # the bytes of way $2 against those of the one-thread run, corpus folder $1
  local c=$1 way=$2
  diff -r "$c/one/GMM_Train/Proc_Train" "$c/$way/GMM_Train/Proc_Train" >/dev/null ||
    { echo "scale: the models of the $way run differ from the one-thread run's ($c)"; exit 1; }
  cmp -s "$c/one/GMM_Train/Results.txt" "$c/$way/GMM_Train/Results.txt" ||
    { echo "scale: the Results.txt of the $way run differs from the one-thread run's ($c)"; exit 1; }
  [ "$(tail -1 "$c/test-one.log")" = "$(tail -1 "$c/test-$way.log")" ] ||
    { echo "scale: the accuracy line of the $way run differs from the one-thread run's ($c)"; exit 1; }
}
# Identification of corpus folder $1 the three ways (one thread, all cores,
# one shard per core), each checked against the one-thread run: sets t4 c4
# (one thread), t5 c5 (all cores) and t6 c6 (shards).
identify_three_ways() {
  local c=$1
  timed "$c/one/GMM_Train" "$c/test-one.log" env OMP_NUM_THREADS=1 "$bin/RERIvoz" ../../test 0.01
  t4=$wall c4=$cpu
  timed "$c/all/GMM_Train" "$c/test-all.log" env OMP_NUM_THREADS="$cores" "$bin/RERIvoz" ../../test 0.01
  t5=$wall c5=$cpu
  timed "$c/shards/GMM_Train" "$c/test-shards.log" env OMP_NUM_THREADS=1 "$root/scripts/shard" rerivoz ../../test 0.01 \
    --shards "$cores" --bin "$bin"
  t6=$wall c6=$cpu
  same "$c" all
  same "$c" shards
}
echo "scale: $cores cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $states states," \
  "training on $copies augmented copies per utterance; ways: one thread, $cores threads, $cores shards of one thread"
table=$work/scale.tsv
printf 'speakers\ttest_frames\tload\ttrain_one_s\ttrain_one_cpu_s\ttrain_all_s\ttrain_all_cpu_s\ttrain_shards_s\ttrain_shards_cpu_s\ttrain_nocopies_one_s\tid_one_s\tid_one_cpu_s\tid_all_s\tid_all_cpu_s\tid_shards_s\tid_shards_cpu_s\tload_end\n' >"$table.tmp"
for s in "${sizes[@]}"; do
  c=$work/c$s
  rm -rf "$c"; mkdir -p "$c/train" "$c/test"
  for i in $(seq 1 "$s"); do
    name=$(printf 'v%03d' "$i")
    cp -al "$voices/train/$name" "$c/train/$name"
    cp -al "$voices/test/$name" "$c/test/$name"
  done
  for way in one all shards nocopies; do
    mkdir -p "$c/$way/GMM_Train"
    ln -s "$bin/wave2feat" "$c/$way/GMM_Train/wave2feat"
  done
  load=$(cut -d' ' -f1 /proc/loadavg)
  train=(../../train 0.01 $states --copies $copies)
  timed "$c/one/GMM_Train" "$c/train-one.log" env OMP_NUM_THREADS=1 "$bin/RERIvoz-train" -j 1 "${train[@]}"
  t1=$wall c1=$cpu
  timed "$c/all/GMM_Train" "$c/train-all.log" env OMP_NUM_THREADS="$cores" "$bin/RERIvoz-train" -j "$cores" "${train[@]}"
  t2=$wall c2=$cpu
  timed "$c/shards/GMM_Train" "$c/train-shards.log" env OMP_NUM_THREADS=1 "$root/scripts/shard" train "${train[@]}" \
    --shards "$cores" --bin "$bin"
  t3=$wall c3=$cpu
  timed "$c/nocopies/GMM_Train" "$c/train-nocopies.log" env OMP_NUM_THREADS=1 "$bin/RERIvoz-train" -j 1 \
    ../../train 0.01 $states --copies 0
  t0=$wall
  identify_three_ways "$c"
  load_end=$(cut -d' ' -f1 /proc/loadavg)
  frames=$(cat "$c/one/GMM_Train/Proc_Test"/*/*_test.txt | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" "$frames" "$load" \
    "$t1" "$c1" "$t2" "$c2" "$t3" "$c3" "$t0" "$t4" "$c4" "$t5" "$c5" "$t6" "$c6" "$load_end" >>"$table.tmp"
  awk -v s="$s" -v f="$frames" -v k=$states -v n="$cores" -v load="$load" -v load_end="$load_end" -v copies=$copies \
    -v t0="$t0" -v t1="$t1" -v c1="$c1" -v t2="$t2" -v c2="$c2" -v t3="$t3" -v c3="$c3" \
    -v t4="$t4" -v c4="$c4" -v t5="$t5" -v c5="$c5" -v t6="$t6" -v c6="$c6" 'BEGIN {
    w = f * s * k
    printf "%d speakers, %d test frames, load average %s at the start, %s at the end\n", s, f, load, load_end
    printf "  training, %d copies  1 thread %7.2f s (cpu %7.2f s), %d threads %6.2f s (cpu %7.2f s) %5.2fx, %d shards %6.2f s (cpu %7.2f s) %5.2fx\n",
      copies, t1, c1, n, t2, c2, t1 / t2, n, t3, c3, t1 / t3
    printf "  training, --copies 0 1 thread %7.2f s: the copies make it %.1fx slower\n", t0, t1 / t0
    printf "  identification      1 thread %7.2f s (cpu %7.2f s), %d threads %6.2f s (cpu %7.2f s) %5.2fx, %d shards %6.2f s (cpu %7.2f s) %5.2fx\n",
      t4, c4, n, t5, c5, t4 / t5, n, t6, c6, t4 / t6
    printf "  ns per (test frame x model x state): 1 thread %.1f, %d threads %.1f, %d shards %.1f\n",
      t4 * 1e9 / w, n, t5 * 1e9 / w, n, t6 * 1e9 / w }'
  rm -rf "$c"
done
mv "$table.tmp" "$table"
echo "scale: same models, Results.txt and accuracy line all three ways at every size; figures in $table"

# Long test material: the speakers of a corpus of up to 100 tested on 36
# utterances each (their 3 utterances linked 12 times, 158 s), so that the
# scoring of each test speaker is a large piece of work, as in a real corpus
# with minutes of test speech per speaker. Identification only, the three ways.
s=100
[ "$largest" -lt $s ] && s=$largest
c=$work/long$s
rm -rf "$c"; mkdir -p "$c/train" "$c/test"
for i in $(seq 1 "$s"); do
  name=$(printf 'v%03d' "$i")
  cp -al "$voices/train/$name" "$c/train/$name"
  mkdir "$c/test/$name"
  for r in $(seq 1 12); do
    for u in 1 2; do ln "$voices/train/$name/u$u.wav" "$c/test/$name/r${r}u$u.wav"; done
    ln "$voices/test/$name/u3.wav" "$c/test/$name/r${r}u3.wav"
  done
done
mkdir -p "$c/one/GMM_Train"
ln -s "$bin/wave2feat" "$c/one/GMM_Train/wave2feat"
(cd "$c/one/GMM_Train" && "$bin/RERIvoz-train" -j "$cores" ../../train 0.01 $states --copies $copies >../../train.log)
for way in all shards; do cp -a "$c/one" "$c/$way"; done
load=$(cut -d' ' -f1 /proc/loadavg)
identify_three_ways "$c"
load_end=$(cut -d' ' -f1 /proc/loadavg)
frames=$(cat "$c/one/GMM_Train/Proc_Test"/*/*_test.txt | wc -l)
long=$work/scale-long.tsv
{
  printf 'speakers\ttest_utterances\ttest_frames\tload\tid_one_s\tid_one_cpu_s\tid_all_s\tid_all_cpu_s\tid_shards_s\tid_shards_cpu_s\tload_end\n'
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s" $((s * 36)) "$frames" "$load" "$t4" "$c4" "$t5" "$c5" "$t6" "$c6" "$load_end"
} >"$long.tmp"
mv "$long.tmp" "$long"
awk -v s="$s" -v f="$frames" -v k=$states -v n="$cores" -v load="$load" -v load_end="$load_end" \
  -v t4="$t4" -v c4="$c4" -v t5="$t5" -v c5="$c5" -v t6="$t6" -v c6="$c6" 'BEGIN {
  w = f * s * k
  printf "%d speakers with 36 test utterances each, %d test frames, load average %s at the start, %s at the end\n", s, f, load, load_end
  printf "  identification      1 thread %7.2f s (cpu %7.2f s), %d threads %6.2f s (cpu %7.2f s) %5.2fx, %d shards %6.2f s (cpu %7.2f s) %5.2fx\n",
    t4, c4, n, t5, c5, t4 / t5, n, t6, c6, t4 / t6
  printf "  ns per (test frame x model x state): 1 thread %.1f, %d threads %.1f, %d shards %.1f\n",
    t4 * 1e9 / w, n, t5 * 1e9 / w, n, t6 * 1e9 / w }'
rm -rf "$c"
echo "scale: same Results.txt and accuracy line all three ways on the long test; figures in $long"
if command -v gnuplot >/dev/null; then
  # From WORK_DIR with the files' own names: no path goes into gnuplot's text.
  (cd -- "$work" && gnuplot -e "table='scale.tsv'; out='scale.png'; cores=$cores; copies=$copies" "$root/bench/scale.gp") &&
    echo "scale: curve drawn in $work/scale.png"
fi
