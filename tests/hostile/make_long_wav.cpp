// Writes a long synthetic utterance without holding it in memory:
//   kit_make_long_wav <path> <seconds> [rate] [voice]
// Used by scripts/measure_memory.sh for the one-hour measurement.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/common/wav_bytes.h"
#include "tests/common/signals.h"

// Writes a mono 16-bit WAVE file of a synthetic voice block by block, so memory use follows the
// block size and not the length asked for. The sample total is settled first because the header
// goes in front and needs the data size: one hour at 16000 Hz is 57,600,000 samples, or
// 115,200,000 bytes.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("Usage: kit_make_long_wav <path> <seconds> [rate] [voice]\n");
    return 2;
  }
  const double seconds = std::atof(argv[2]);
  const int rate = argc > 3 ? std::atoi(argv[3]) : 16000;
  const int voice = argc > 4 ? std::atoi(argv[4]) : 0;
  const int64_t total = static_cast<int64_t>(seconds * rate);
  if (total <= 0 || total * 2 > 0x7fffffff || rate <= 0) {
    std::printf("bad length or rate\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::printf("cannot create %s\n", argv[1]);
    return 1;
  }
  const std::string header = WavHeader(1, rate, 16, total * 2);
  std::fwrite(header.data(), 1, header.size(), f);
  // Ten seconds of samples, 160000 at 16000 Hz. Each block passes its absolute start, so the time
  // base runs on across block borders.
  const int64_t block = rate * 10;
  for (int64_t first = 0; first < total; first += block) {
    const int64_t n = total - first < block ? total - first : block;
    const std::string bytes = Pcm16(hostile::VoiceSamples(voice, 0, first, n, rate));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
  }
  if (std::fclose(f) != 0) {
    std::printf("writing %s failed\n", argv[1]);
    return 1;
  }
  return 0;
}
