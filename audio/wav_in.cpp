#include "audio/wav_in.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace speakerkit {

namespace {

constexpr size_t kHeaderBytes = 36;
constexpr size_t kChunkHeaderBytes = 8;
// The data chunk must be among the first this many chunks after the format chunk.
constexpr int kMaxChunks = 10;

int32_t ReadI32(const unsigned char* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

int16_t ReadI16(const unsigned char* p) {
  uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  return static_cast<int16_t>(v);
}

}  // namespace

namespace {

// What the header and chunk walk finds: the format fields and where the
// data chunk's bytes lie.
struct Layout {
  int16_t channels = 0;
  int32_t rate = 0;
  int16_t bits = 0;
  int64_t data_offset = 0;
  int32_t data_size = 0;
};

// A file whose bytes are not a WAVE file the readers take.
Status Bad(const char* message) { return Status::Fail(FailureCode::kBadContent, message); }

// Walks the RIFF header and the chunks of a file of `end` bytes. fetch(pos,
// len, dest) copies bytes [pos, pos + len), always within [0, end), and
// returns false when they cannot be had. Returns ok (layout filled) or the
// failure (kBadContent; kCannotRead when fetch fails); every check, and its
// order, is shared by all readers.
template <class Fetch>
Status WalkHeader(int64_t end, Fetch&& fetch, Layout* layout) {
  if (end < static_cast<int64_t>(kHeaderBytes)) return Bad("cant read wav");
  unsigned char h[kHeaderBytes];
  if (!fetch(0, kHeaderBytes, h)) return Status::Fail(FailureCode::kCannotRead, "cant read wav");
  if (std::memcmp(h, "RIFF", 4) != 0) return Bad("bad RIFF format");
  if (std::memcmp(h + 8, "WAVE", 4) != 0) return Bad("bad WAVE format");
  if (std::memcmp(h + 12, "fmt", 3) != 0) return Bad("bad fmt format");
  const int32_t fmt_size = ReadI32(h + 16);
  const int16_t format_tag = ReadI16(h + 20);
  const int16_t channels = ReadI16(h + 22);
  const int32_t rate = ReadI32(h + 24);
  const int16_t bits = ReadI16(h + 34);
  if (format_tag != 1) return Bad("bad wav wFormatTag");
  if (bits != 16 && bits != 8) return Bad("bad wav nBitsPerSample");

  // The position works like a file offset: it may lie past the end (a later
  // read then fails) but never before the start (the seek itself fails).
  int64_t pos = static_cast<int64_t>(kHeaderBytes) + (static_cast<int64_t>(fmt_size) - 16);
  if (pos < 0) return Bad("cant seek");

  int32_t data_size = 0;
  for (int counter = 1;; ++counter) {
    if (counter > kMaxChunks) return Bad("too many chunks");
    if (pos > end || end - pos < static_cast<int64_t>(kChunkHeaderBytes)) return Bad("cant read chunk");
    unsigned char c[kChunkHeaderBytes];
    if (!fetch(pos, kChunkHeaderBytes, c)) return Status::Fail(FailureCode::kCannotRead, "cant read chunk");
    pos += kChunkHeaderBytes;
    const int32_t chunk_size = ReadI32(c + 4);
    if (std::memcmp(c, "data", 4) == 0) {
      data_size = chunk_size;
      break;
    }
    pos += chunk_size;
    if (pos < 0) return Bad("cant seek");
  }

  if (data_size < 0) return Bad("cant alloc");
  // A block read of zero bytes counts as failed, as does a short one; both
  // are found before anything is allocated.
  if (data_size == 0 || end - pos < static_cast<int64_t>(data_size)) return Bad("cant read wbuff");

  layout->channels = channels;
  layout->rate = rate;
  layout->bits = bits;
  layout->data_offset = pos;
  layout->data_size = data_size;
  return Status::Ok();
}

Status WalkMemory(const unsigned char* bytes, size_t size, Layout* layout) {
  const auto fetch = [bytes](int64_t pos, size_t len, unsigned char* dest) {
    std::memcpy(dest, bytes + pos, len);
    return true;
  };
  return WalkHeader(static_cast<int64_t>(size), fetch, layout);
}

// Reads the rest of f (a pipe or the like that reports no size) onto bytes.
void ReadToEnd(FILE* f, std::vector<unsigned char>* bytes) {
  unsigned char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + got);
}

}  // namespace

Status WavParse(const unsigned char* bytes, size_t size, WavData* out) {
  if (bytes == nullptr) return Bad("cant read wav");
  Layout layout;
  if (Status walked = WalkMemory(bytes, size, &layout); !walked.IsOk()) return walked;

  const int bytes_per_sample = layout.bits / 8;
  const size_t n = static_cast<size_t>(layout.data_size / bytes_per_sample);
  const unsigned char* d = bytes + layout.data_offset;
  try {
    out->samples.assign(n, 0.0);
  } catch (const std::bad_alloc&) {
    return Bad("cant alloc");
  }
  double* s = out->samples.data();
  if (layout.bits == 16) {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<double>(ReadI16(d + 2 * i));
  } else {
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<double>(d[i]);
  }
  out->sample_rate_hz = static_cast<double>(layout.rate);
  out->bits_per_sample = layout.bits;
  out->num_channels = layout.channels;
  return Status::Ok();
}

Status WavLoad(const char* path, WavData* out) {
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return Status::Fail(FailureCode::kCannotOpen, "cant open wav file");
  Status loaded;
  {
    std::vector<unsigned char> bytes;
    try {
      struct stat st;
      if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Regular file: one read of its whole size.
        bytes.resize(static_cast<size_t>(st.st_size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      } else {
        // Pipes and the like report no size: read until the end.
        ReadToEnd(f, &bytes);
      }
    } catch (const std::exception&) {  // bad_alloc or length_error for an absurd size
      loaded = Bad("cant alloc");
    }
    std::fclose(f);
    if (loaded.IsOk()) loaded = WavParse(bytes.data(), bytes.size(), out);
  }  // the raw bytes are released here, before the caller keeps the samples
  return loaded;
}

WavReader::~WavReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string OnlyMonoLine(int channels) { return std::to_string(channels) + " channels, only mono files are used"; }

std::string WhyNotMonoWave(const std::string& path, double* rate) {
  WavReader wav;
  if (const Status opened = wav.Open(path.c_str()); !opened.IsOk()) return opened.message;
  if (wav.NumChannels() != 1) return OnlyMonoLine(wav.NumChannels());
  if (rate != nullptr) *rate = wav.SampleRateHz();
  return "";
}

Status WavReader::Open(const char* path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  memory_.clear();
  in_memory_ = false;
  failed_ = false;
  next_sample_ = num_samples_ = 0;
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr) return Status::Fail(FailureCode::kCannotOpen, "cant open wav file");
  Layout layout;
  Status walked;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Regular file: its bytes are fetched where they lie.
    const int fd = fileno(f);
    const auto fetch = [fd](int64_t pos, size_t len, unsigned char* dest) {
      size_t done = 0;
      while (done < len) {
        const ssize_t got = pread(fd, dest + done, len - done, static_cast<off_t>(pos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
      }
      return true;
    };
    walked = WalkHeader(static_cast<int64_t>(st.st_size), fetch, &layout);
  } else {
    try {
      ReadToEnd(f, &memory_);
      in_memory_ = true;
    } catch (const std::exception&) {
      walked = Bad("cant alloc");
    }
    if (walked.IsOk()) walked = WalkMemory(memory_.data(), memory_.size(), &layout);
  }
  if (!walked.IsOk()) {
    std::fclose(f);
    memory_.clear();
    in_memory_ = false;
    return walked;
  }
  file_ = f;
  data_offset_ = layout.data_offset;
  num_samples_ = layout.data_size / (layout.bits / 8);
  sample_rate_hz_ = static_cast<double>(layout.rate);
  bits_per_sample_ = layout.bits;
  num_channels_ = layout.channels;
  return Status::Ok();
}

Status WavReader::Read(void* dest, int64_t count) {
  if (failed_ || count < 0 || count > SamplesLeft()) return Status::Fail(FailureCode::kCannotRead, "cant read wbuff");
  const int64_t bytes_per_sample = bits_per_sample_ / 8;
  const int64_t pos = data_offset_ + next_sample_ * bytes_per_sample;
  const size_t len = static_cast<size_t>(count * bytes_per_sample);
  unsigned char* to = static_cast<unsigned char*>(dest);
  if (in_memory_) {
    if (len > 0) std::memcpy(to, memory_.data() + pos, len);
  } else {
    size_t done = 0;
    const int fd = fileno(file_);
    while (done < len) {
      const ssize_t got = pread(fd, to + done, len - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {  // the file shrank or cannot be read
        failed_ = true;
        return Status::Fail(FailureCode::kCannotRead, "cant read wbuff");
      }
      done += static_cast<size_t>(got);
    }
  }
  next_sample_ += count;
  return Status::Ok();
}

Status WavReader::ReadSamples(int16_t* dest, int64_t count) {
  Status read = Read(dest, count);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
  for (int64_t i = 0; read.IsOk() && i < count; ++i) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(dest + i);
    dest[i] = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
  }
#endif
  return read;
}

Status WavReader::Skip(int64_t count) {
  if (failed_ || count < 0 || count > SamplesLeft()) return Status::Fail(FailureCode::kCannotRead, "cant read wbuff");
  next_sample_ += count;
  return Status::Ok();
}

}  // namespace speakerkit

using speakerkit::Status;
using speakerkit::WavData;
using speakerkit::WavLoad;

WAV_IN::WAV_IN(char* path)
    : sample_rate_hz(0.0), bits_per_sample(0), num_channels(0), samples(nullptr), read_index(0), num_samples(0) {
  WavData data;
  const Status loaded = WavLoad(path, &data);
  if (!loaded.IsOk()) {
    std::printf("%s\n", loaded.message.c_str());
    std::fflush(stdout);
    std::exit(255);
  }
  storage_ = std::move(data.samples);
  samples = storage_.empty() ? nullptr : storage_.data();
  num_samples = static_cast<int64_t>(storage_.size());
  sample_rate_hz = data.sample_rate_hz;
  bits_per_sample = data.bits_per_sample;
  num_channels = data.num_channels;
  read_index = 0;
}

WAV_IN::~WAV_IN() = default;

double WAV_IN::read_current_input() {
  if (samples == nullptr || num_samples <= 0 || read_index < 0) {
    std::printf("input file not ready (or not loaded)!!!\n");
    std::fflush(stdout);
    std::exit(1);
  }
  if (read_index >= num_samples) {
    std::printf("attempt to read past end of input buffer!\n");
    std::fflush(stdout);
    std::exit(1);
  }
  return samples[read_index++];
}
