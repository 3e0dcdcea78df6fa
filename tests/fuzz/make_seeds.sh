#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target into <out>/<target>/: small
# valid and nearly valid inputs in each reader's format, built byte by byte.
#   tests/fuzz/make_seeds.sh <out>
set -euo pipefail
out=${1:?usage: make_seeds.sh <out-folder>}

# Little-endian and big-endian integers as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
be32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((($1 >> 24) & 255)) $((($1 >> 16) & 255)) $((($1 >> 8) & 255)) $(($1 & 255)); }
put() { printf -- "$2" >"$1"; }

# fmt chunk: size tag channels rate bits (byte rate and block align follow
# from the others), then any extra bytes.
fmt() {
  local size=$1 tag=$2 ch=$3 rate=$4 bits=$5
  printf 'fmt '; le32 "$size"; le16 "$tag"; le16 "$ch"; le32 "$rate"
  le32 $((rate * ch * bits / 8)); le16 $((ch * bits / 8)); le16 "$bits"
}
riff() { printf 'RIFF'; le32 "$1"; printf 'WAVE'; }
samples16() { for s in 0 1000 -1000 32767 -32768 12 -12 7; do le16 $((s & 65535)); done; }

w="$out/fuzz_wav_parse"; mkdir -p "$w"
put "$w/mono16.wav" "$(riff 52)$(fmt 16 1 1 16000 16)data$(le32 16)$(samples16)"
put "$w/mono8.wav" "$(riff 40)$(fmt 16 1 1 8000 8)data$(le32 4)\x00\x80\xff\x7f"
put "$w/stereo16.wav" "$(riff 52)$(fmt 16 1 2 8000 16)data$(le32 16)$(samples16)"
put "$w/fmt18.wav" "$(riff 54)$(fmt 18 1 1 8000 16)\x00\x00data$(le32 16)$(samples16)"
put "$w/list.wav" "$(riff 64)$(fmt 16 1 1 8000 16)LIST$(le32 4)INFOfact$(le32 0)data$(le32 16)$(samples16)"
put "$w/odd.wav" "$(riff 41)$(fmt 16 1 1 8000 16)data$(le32 5)\x01\x02\x03\x04\x05"
put "$w/short_data.wav" "$(riff 52)$(fmt 16 1 1 8000 16)data$(le32 4096)$(samples16)"
put "$w/huge_data.wav" "$(riff 52)$(fmt 16 1 1 8000 16)data\xff\xff\xff\xff$(samples16)"
put "$w/float.wav" "$(riff 52)$(fmt 16 3 1 8000 32)data$(le32 16)$(samples16)"
put "$w/header_only.wav" "$(riff 36)$(fmt 16 1 1 8000 16)"

p="$out/fuzz_load_params"; mkdir -p "$p"
# As the model writer lays it out: D K, priors, means, covariance columns.
put "$p/k2d3.txt" '3  2\n0.4  0.6  \n1  2  3  \n-1  0.5  2e-05  \n1  0  0  \n0  2  0  \n0  0  3  \n0.5  0  0  \n0  0.25  0  \n0  0  1  \n'
put "$p/k1d1.txt" '1  1\n1  \n0  \n1  \n'
put "$p/oneline.txt" '2 1 1 0.5 -0.5 1 0 0 1'
put "$p/truncated.txt" '3  2\n0.4  0.6  \n1  2  3  \n-1  0.5'
put "$p/negative.txt" '-3  2\n1  \n'
put "$p/zerovar.txt" '2  1\n1  \n0  0  \n0  0  \n0  0  \n'
put "$p/nan.txt" '2  1\nnan  \ninf  -inf  \n1e39  0  \n0  -1  \n'

d="$out/fuzz_load_data_file"; mkdir -p "$d"
put "$d/two_rows.txt" '1 2 3 \n4 5 6 \n'
put "$d/no_final_lf.txt" '1 2 3 \n4 5 6'
put "$d/short_row.txt" '1 2 3\n4\n7 8 9 10\n'
put "$d/text.txt" '1 x 3\nabc\n\n2 2\r\n'
put "$d/exponents.txt" '1e-05 3.40282e+38 -0 1e400 -1e-400 \n'
: >"$d/empty.txt"

t="$out/fuzz_test_features"; mkdir -p "$t"
line=""; for i in $(seq 1 26); do line+="$i.500000 "; done
put "$t/two_frames.txt" "${line}\r\n-${line}\r\n"
put "$t/odd_numbers.txt" 'nan inf -INF 0x1p3 1e39 -1e-50 +.5 5. 1e 1e+ -\r\n'
put "$t/text_inside.txt" '1.000000 2.000000 x 3.000000\r\n'
put "$t/nul_inside.txt" '1.0 2.0\x003.0 4.0'

m="$out/fuzz_pair_marks"; mkdir -p "$m"
# byte 0: dimension selector (< 200: 26), bytes 1-2: mark count, marks, features.
feat52() { be32 52; for i in $(seq 1 52); do le32 $((0x3f800000 + i)); done; }
put "$m/two_frames.bin" "\x00$(le16 2)\x00\x01$(feat52)"
put "$m/marks_short.bin" "\x00$(le16 1)\x00$(feat52)"
put "$m/features_short.bin" "\x00$(le16 3)\x00\x00\x00$(be32 1000)$(le32 1065353216)"
put "$m/dim3.bin" "\xca$(le16 4)\x00\x00\x01\x00$(be32 9)$(for i in 1 2 3 4 5 6 7 8 9; do le32 $((0x40000000 + i)); done)"
put "$m/tiny.bin" "\x00\x01\x00\x00\x00\x00"

p="$out/fuzz_parse_trials"; mkdir -p "$p"
put "$p/good.txt" 'a a/1.wav\r\n\nbob dan/t1.wav\ncarol bob/x.wav\n'
put "$p/repeat.txt" 'a a/1.wav\na  a/1.wav\n'
put "$p/bad.txt" 'zed a/1.wav\na\na b c\n'

p="$out/fuzz_verify_tables"; mkdir -p "$p"
put "$p/held_out.tsv" 'utterance\tllr\tscore\na.wav\t1.500000\t6.000000\nb.wav\tnan\tnan\n'
put "$p/pitch.tsv" 'voiced_frames\tmedian_log2_hz\n812\t7.123456\n'
put "$p/number.txt" '-1234.567891'
put "$p/huge.txt" '179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000.5'
