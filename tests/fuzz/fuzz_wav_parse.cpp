// The WAV parsing core on arbitrary bytes: it must either fill a valid
// result or name one of its failure messages, never read outside the
// buffer, and never hold more samples than the bytes can supply.
#include <cstdlib>
#include <cstring>

#include "audio/wav_in.h"

using namespace speakerkit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WavData wav;
  const Status parsed = WavParse(data, size, &wav);
  if (!parsed.IsOk()) {
    if (parsed.message.empty()) std::abort();
    return 0;
  }
  if (wav.bits_per_sample != 8 && wav.bits_per_sample != 16) std::abort();
  const size_t bytes_per_sample = static_cast<size_t>(wav.bits_per_sample / 8);
  // A 16-bit data chunk of one byte is valid and holds no sample.
  if (wav.samples.size() * bytes_per_sample > size) std::abort();
  for (double s : wav.samples) {
    if (wav.bits_per_sample == 16 ? (s < -32768.0 || s > 32767.0) : (s < 0.0 || s > 255.0)) std::abort();
  }
  return 0;
}
