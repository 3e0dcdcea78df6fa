// Collecting samples in memory and saving them as a canonical 44-byte-header
// PCM RIFF/WAVE file. Failures print one line on standard output and end the
// process with status 255.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

class WAV_IN;

class WAV_OUT {
 public:
  // Sample rate in Hz, bits per sample (8 or 16 to be savable), channels.
  WAV_OUT(double sample_rate_hz, int bits_per_sample, int num_channels);
  // Copies the format of an open reader.
  explicit WAV_OUT(WAV_IN* format);
  ~WAV_OUT();
  WAV_OUT(const WAV_OUT&) = delete;
  WAV_OUT& operator=(const WAV_OUT&) = delete;

  // Appends one raw sample value (channels interleaved by the caller);
  // storage starts at 1024 slots and doubles when full. Returns 0.
  int write_current_output(double value);
  // Writes the file (values clamped to the sample range and truncated toward
  // zero), then discards the collected samples. Returns 0. Saving with no
  // samples warns and writes a valid header-only file.
  int save_wave_file(char* path);

  int get_out_count() const { return out_count; }
  int64_t get_out_capacity() const { return out_capacity; }

 private:
  double sample_rate_hz;
  int bits_per_sample;
  int num_channels;
  double* out_samples;
  int out_count;
  int64_t out_capacity;
};

namespace speakerkit {

// The bytes of a canonical 44-byte-header PCM file holding count samples
// (channels interleaved), the values clamped to the sample range and
// truncated toward zero, as save_wave_file writes them. Returns ok, or the
// kBadData failure whose text save_wave_file prints: "cant alloc" (more data
// than a WAVE file can hold) or "bunk bits_per_sample" (bits other than 8
// and 16).
Status EncodeWav(double sample_rate_hz, int bits_per_sample, int num_channels, const double* samples, int64_t count,
                 std::string* bytes);

// The same file in pieces, for samples made a block at a time: the 44-byte
// header of a file of count samples (ok, or EncodeWav's failure), then the
// data bytes of each block appended in order (bits 8 or 16).
Status EncodeWavHeader(double sample_rate_hz, int bits_per_sample, int num_channels, int64_t count, std::string* bytes);
void AppendWavSamples(int bits_per_sample, const double* samples, int64_t count, std::string* bytes);

}  // namespace speakerkit
