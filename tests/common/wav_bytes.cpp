/*
 * Builds WAV files as byte strings from the inside out: little-endian fields form the format block
 * and chunk headers, these form the file header, and the encoded samples go behind it.
 */
#include "tests/common/wav_bytes.h"

#include "tests/common/run_capture.h"

std::string Le32(int64_t v) {
  // The conversion wraps modulo 2^32: -1 gives four 0xff bytes, 2^32 + 5 gives 5.
  const uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                     static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
}

std::string Le16(int v) {
  const uint16_t u = static_cast<uint16_t>(v);
  return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

std::string Pcm16(const std::vector<int>& values) {
  std::string s;
  s.reserve(2 * values.size());
  for (int v : values) s += Le16(v);
  return s;
}

std::string Pcm8(const std::vector<int>& values) {
  std::string s;
  s.reserve(values.size());
  for (int v : values) s += static_cast<char>(static_cast<unsigned char>(v));
  return s;
}

std::string FmtBlock(int channels, int32_t rate, int bits, int tag, int32_t fmt_size, const std::string& fmt_id) {
  // For 2 channels of 16 bits at 16000 Hz the byte rate is 64000 and the block align 4.
  std::string s = "RIFF" + Le32(0) + "WAVE" + fmt_id + Le32(fmt_size) + Le16(tag) + Le16(channels) + Le32(rate) +
                  Le32(rate * channels * bits / 8) + Le16(channels * bits / 8) + Le16(bits);
  // A fmt_size below 16 changes only the size field; the 16 bytes stay.
  if (fmt_size > 16) s += std::string(static_cast<size_t>(fmt_size - 16), '\0');
  return s;
}

std::string Chunk(const std::string& id, int64_t size, const std::string& body) { return id + Le32(size) + body; }

std::string WavHeader(int channels, int32_t rate, int bits, int64_t data_bytes) {
  std::string s = FmtBlock(channels, rate, bits) + Chunk("data", data_bytes, "");
  // Fills in the RIFF size that FmtBlock left 0, at offset 4: the 44 header bytes less the first 8
  // make 36.
  s.replace(4, 4, Le32(36 + data_bytes));
  return s;
}

std::string CanonicalWav(int channels, int32_t rate, int bits, const std::string& data) {
  return WavHeader(channels, rate, bits, static_cast<int64_t>(data.size())) + data;
}

std::string PcmWav(int channels, int32_t rate, int bits, const std::vector<int>& values) {
  return CanonicalWav(channels, rate, bits, bits == 8 ? Pcm8(values) : Pcm16(values));
}

void WriteWav(const std::string& path, int channels, int32_t rate, int bits, const std::vector<int>& values) {
  WriteFile(path, PcmWav(channels, rate, bits, values));
}
