// Reading PCM RIFF/WAVE files (8 or 16 bits) whole into memory.
//
// The parsing core (WavParse / WavLoad) reports failures as one of the
// fixed message texts and never ends the process, so it can be unit-tested
// and fuzzed. WAV_IN wraps it: on any failure it prints the message as one
// line on standard output and ends the process with status 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// The format and samples of one WAVE file. Samples are the raw integers as
// doubles, channels interleaved: 16 bits -32768..32767, 8 bits 0..255
// (unsigned, not centred).
struct WavData {
  double sample_rate_hz = 0.0;
  int bits_per_sample = 0;
  int num_channels = 0;
  std::vector<double> samples;
};

// Parses the bytes of a whole file. Returns ok (out filled), otherwise the
// failure (kBadContent) with the reader's message ("bad RIFF format", "cant
// read wbuff", ...); out is then unspecified. Never reads outside [bytes,
// bytes + size) and never allocates more than the bytes can fill.
Status WavParse(const unsigned char* bytes, size_t size, WavData* out);

// Reads the file at path and parses it; kCannotOpen "cant open wav file"
// when it cannot be opened.
Status WavLoad(const char* path, WavData* out);

// Reads one WAVE file's samples a block at a time instead of holding the
// whole file: Open() checks the file exactly as WavLoad does (the same
// checks in the same order, the same messages), then Read() hands out the
// data chunk's bytes in file order. A regular file is read in place; a pipe
// or the like, which reports no size, is read whole first, as WavLoad does.
class WavReader {
 public:
  WavReader() = default;
  ~WavReader();
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;

  // Opens and checks the file at path. Returns ok, otherwise WavLoad's
  // failure for it.
  Status Open(const char* path);

  double SampleRateHz() const { return sample_rate_hz_; }
  int BitsPerSample() const { return bits_per_sample_; }
  int NumChannels() const { return num_channels_; }
  // Samples in the data chunk, channels interleaved, as WavLoad counts them.
  int64_t NumSamples() const { return num_samples_; }
  // Samples not yet read.
  int64_t SamplesLeft() const { return num_samples_ - next_sample_; }

  // Copies the bytes of the next count samples to dest: two per 16-bit
  // sample, least significant first, one unsigned byte per 8-bit sample.
  // Returns ok, or kCannotRead "cant read wbuff" when count exceeds
  // SamplesLeft() or the file no longer holds the bytes (nothing more can be read then).
  Status Read(void* dest, int64_t count);
  // The next count samples of a 16-bit file as numbers (the machine's byte
  // order), or of an 8-bit file as they are; ok or Read()'s failure.
  Status ReadSamples(int16_t* dest, int64_t count);
  Status ReadSamples(uint8_t* dest, int64_t count) { return Read(dest, count); }
  // Passes over the next count samples; ok or "cant read wbuff" as Read.
  Status Skip(int64_t count);

 private:
  FILE* file_ = nullptr;               // the open file, read in place when regular
  std::vector<unsigned char> memory_;  // the whole file when it reports no size
  bool in_memory_ = false;
  int64_t data_offset_ = 0;
  int64_t next_sample_ = 0;
  int64_t num_samples_ = 0;
  double sample_rate_hz_ = 0.0;
  int bits_per_sample_ = 0;
  int num_channels_ = 0;
  bool failed_ = false;
};

// The line of a file of channels channels where one utterance is wanted.
std::string OnlyMonoLine(int channels);
// Why the WAVE file at path cannot be taken as one utterance, "" when it
// can: WavReader::Open's message for it (WavLoad's), else OnlyMonoLine of
// its channel count. Only the header is read; *rate (when not null) gets
// its sample rate.
std::string WhyNotMonoWave(const std::string& path, double* rate = nullptr);

}  // namespace speakerkit

class WAV_IN {
 public:
  // Loads the whole file; prints the failure message and exits 255 on error.
  explicit WAV_IN(char* path);
  ~WAV_IN();
  WAV_IN(const WAV_IN&) = delete;
  WAV_IN& operator=(const WAV_IN&) = delete;

  double get_sample_rate_hz() const { return sample_rate_hz; }
  int get_bits_per_sample() const { return bits_per_sample; }
  int get_num_channels() const { return num_channels; }
  int64_t get_num_samples() const { return num_samples; }
  // 1 while samples remain unread, else 0.
  int more_data_available() const { return read_index < num_samples ? 1 : 0; }
  // The next sample; exits with status 1 when nothing is loaded or all
  // samples have been read.
  double read_current_input();
  // All samples in file order (num_samples entries), for callers that take
  // them in one piece.
  const double* SampleData() const { return samples; }

 private:
  double sample_rate_hz;
  int bits_per_sample;
  int num_channels;
  double* samples;
  int read_index;
  int64_t num_samples;
  std::vector<double> storage_;  // owns the memory samples points into
};
