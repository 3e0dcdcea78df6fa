/*
 * Builds PCM RIFF/WAVE bytes in memory and writes them to disk. A WAV_OUT gathers values in a
 * growing array, and saving hands that array to EncodeWav, which lays down the header with
 * EncodeWavHeader and then adds the data with AppendWavSamples. The two pieces can also be called
 * directly for audio made in blocks, header first, because the header call replaces the string
 * while the sample call extends it. The free functions report a failure through Status, and the
 * class turns it into a message and the end of the process.
 */
#include "audio/wav_out.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "audio/wav_in.h"

namespace speakerkit {

namespace {

constexpr int64_t kFirstCapacity = 1024;

// std::exit does not unwind the stack, so the callers' local objects are not destroyed, and a
// caller may treat everything after a failed check as unreachable.
[[noreturn]] void Fail(const char* msg) {
  std::printf("%s\n", msg);
  std::fflush(stdout);
  std::exit(255);
}

// Shifting out the low byte first gives little-endian order on any host: 44100 is 0xAC44 and is
// stored as 44 AC 00 00.
void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// Sample rate as written to the header: truncated toward zero; NaN gives 0
// and values beyond the 32-bit range saturate, so no conversion is undefined.
int32_t RateField(double hz) {
  if (std::isnan(hz)) return 0;
  if (hz >= 2147483647.0) return INT32_MAX;
  if (hz <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(hz);
}

// Clamps to [lo, hi] and truncates toward zero; NaN gives 0.
int ClampTruncate(double v, double lo, double hi) {
  // Every comparison with NaN is false, so without this test a NaN would pass both clamps and
  // reach an undefined conversion.
  if (std::isnan(v)) return 0;
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return static_cast<int>(v);
}

}  // namespace

}  // namespace speakerkit

using speakerkit::EncodeWav;
using speakerkit::Fail;
using speakerkit::kFirstCapacity;
using speakerkit::Status;

WAV_OUT::WAV_OUT(double rate, int bits, int channels)
    : sample_rate_hz(rate),
      bits_per_sample(bits),
      num_channels(channels),
      out_samples(nullptr),
      out_count(0),
      out_capacity(0) {}

// A null format leaves 0 bits per sample, which EncodeWavHeader refuses; such an object can
// collect samples, but saving them ends the process.
WAV_OUT::WAV_OUT(WAV_IN* format)
    : sample_rate_hz(format ? format->get_sample_rate_hz() : 0.0),
      bits_per_sample(format ? format->get_bits_per_sample() : 0),
      num_channels(format ? format->get_num_channels() : 0),
      out_samples(nullptr),
      out_count(0),
      out_capacity(0) {}

WAV_OUT::~WAV_OUT() { delete[] out_samples; }

int WAV_OUT::write_current_output(double value) {
  // The buffer is allocated at the first write, so an object that is never written to owns no
  // memory and the destructor deletes a null pointer.
  if (out_samples == nullptr) {
    out_capacity = kFirstCapacity;
    out_samples = new (std::nothrow) double[kFirstCapacity];
    if (out_samples == nullptr) Fail("cant alloc in WAV_OUT");
  }
  if (out_count >= out_capacity) {
    // out_count is a 32-bit count: stop before it would overflow.
    if (out_count == INT_MAX) Fail("cant realloc in WAV_OUT");
    const int64_t new_capacity = out_capacity * 2;
    // Both arrays must exist until the copy is done, so growing from 1024 to 2048 slots briefly
    // holds 3072.
    double* grown = new (std::nothrow) double[static_cast<size_t>(new_capacity)];
    if (grown == nullptr) Fail("cant realloc in WAV_OUT");
    std::memcpy(grown, out_samples, static_cast<size_t>(out_count) * sizeof(double));
    for (int64_t i = out_count; i < new_capacity; ++i) grown[i] = 0.0;
    delete[] out_samples;
    out_samples = grown;
    out_capacity = new_capacity;
  }
  out_samples[out_count++] = value;
  return 0;
}

int WAV_OUT::save_wave_file(char* path) {
  if (out_count <= 0) {
    std::printf("warning, no new data written to output\n");
    std::fflush(stdout);
  }
  const int64_t count = out_count > 0 ? out_count : 0;
  std::string bytes;
  // Encoding comes before the file is opened, so an unsupported format ends the process without
  // emptying a file already at path.
  if (const Status encoded = EncodeWav(sample_rate_hz, bits_per_sample, num_channels, out_samples, count, &bytes);
      !encoded.IsOk())
    Fail(encoded.message.c_str());

  FILE* f = path ? std::fopen(path, "wb") : nullptr;
  if (f == nullptr) Fail("cant open wav file");
  // The pieces are the RIFF and format part (36 bytes), the data chunk's tag and size (8 bytes),
  // then the samples. Each is written as one item, so a result of 1 means the whole piece was
  // accepted.
  if (std::fwrite(bytes.data(), 36, 1, f) != 1) Fail("cant write wav");
  if (std::fwrite(bytes.data() + 36, 8, 1, f) != 1) Fail("cant write chk");
  // An empty recording is saved as a valid header-only file.
  if (bytes.size() > 44 && std::fwrite(bytes.data() + 44, bytes.size() - 44, 1, f) != 1) Fail("cant write wbuff");
  // Only the count is reset; the buffer and its capacity stay, so the next recording reuses them.
  out_count = 0;
  // Buffered bytes may reach the disk only here, so a full disk can first show up as a failed
  // close.
  if (std::fclose(f) != 0) Fail("cant write wbuff");
  return 0;
}

namespace speakerkit {

Status EncodeWav(double sample_rate_hz, int bits_per_sample, int num_channels, const double* samples, int64_t count,
                 std::string* bytes) {
  if (count < 0) count = 0;
  if (Status header = EncodeWavHeader(sample_rate_hz, bits_per_sample, num_channels, count, bytes); !header.IsOk()) {
    return header;
  }
  bytes->reserve(bytes->size() + static_cast<size_t>((count * bits_per_sample) / 8));
  AppendWavSamples(bits_per_sample, samples, count, bytes);
  return Status::Ok();
}

Status EncodeWavHeader(double sample_rate_hz, int bits_per_sample, int num_channels, int64_t count,
                       std::string* bytes) {
  if (count < 0) count = 0;
  const int64_t data_bytes = (count * bits_per_sample) / 8;
  // The RIFF size field stores data bytes plus 36 in 32 bits, so the data may take at most
  // 4294967259 bytes. This test runs before the one on the bits, so its message wins when both
  // would fail.
  if (data_bytes < 0 || data_bytes > static_cast<int64_t>(UINT32_MAX) - 36) {
    return Status::Fail(FailureCode::kBadData, "cant alloc");
  }
  if (bits_per_sample != 16 && bits_per_sample != 8) return Status::Fail(FailureCode::kBadData, "bunk bits_per_sample");

  const uint32_t d = static_cast<uint32_t>(data_bytes);
  const int32_t rate = RateField(sample_rate_hz);
  // Byte rate in 32-bit arithmetic, wrapping rather than overflowing.
  const uint32_t byte_rate =
      static_cast<uint32_t>(rate) * static_cast<uint32_t>(bits_per_sample / 8) * static_cast<uint32_t>(num_channels);
  // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz the byte rate above is 176400.
  const uint32_t block_align = static_cast<uint32_t>((static_cast<int64_t>(num_channels) * bits_per_sample) / 8);

  // Replaces whatever the string held, so this must come before any samples are appended. The
  // failure returns above leave the string untouched.
  bytes->assign(44, '\0');
  unsigned char* header = reinterpret_cast<unsigned char*>(&(*bytes)[0]);
  std::memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field, 8 bytes, hence 44 - 8 = 36 plus the data.
  PutU32(header + 4, d + 36);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  // 16 is the length of the format chunk's body, and the 1 that follows is the format tag for
  // plain PCM.
  PutU32(header + 16, 16);
  PutU16(header + 20, 1);
  PutU16(header + 22, static_cast<uint16_t>(num_channels));
  PutU32(header + 24, static_cast<uint32_t>(rate));
  PutU32(header + 28, byte_rate);
  PutU16(header + 32, static_cast<uint16_t>(block_align));
  PutU16(header + 34, static_cast<uint16_t>(bits_per_sample));
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, d);
  return Status::Ok();
}

// Any depth other than 16 is written as one byte per sample, so the caller must have had the depth
// accepted by EncodeWavHeader first.
void AppendWavSamples(int bits_per_sample, const double* samples, int64_t count, std::string* bytes) {
  if (count <= 0) return;
  const size_t at = bytes->size();
  bytes->resize(at + static_cast<size_t>(count) * (bits_per_sample == 16 ? 2 : 1));
  unsigned char* data = reinterpret_cast<unsigned char*>(&(*bytes)[at]);
  if (bits_per_sample == 16) {
    for (int64_t i = 0; i < count; ++i) {
      const int v = ClampTruncate(samples[i], -32768.0, 32767.0);
      // Going through int16_t keeps the two's complement bits: -2 becomes 0xFFFE and is stored as
      // FE FF.
      PutU16(data + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
  } else {
    // 8-bit WAVE samples are unsigned with silence at 128. No offset is added here, so the values
    // must already be on the 0 to 255 scale; 99.9 is stored as 99.
    for (int64_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(ClampTruncate(samples[i], 0.0, 255.0));
  }
}

}  // namespace speakerkit
