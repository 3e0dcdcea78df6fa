// Builds RIFF/WAVE files byte by byte for the audio tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Keeps the low 32 bits, least significant byte first, so a negative size can be written too: -8
// becomes f8 ff ff ff.
inline std::string Le32(int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                     static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
}

inline std::string Le16(int v) {
  const uint16_t u = static_cast<uint16_t>(v);
  return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

// The 36-byte RIFF + format block; fmt_size - 16 extra bytes (zeros) follow
// when fmt_size > 16.
inline std::string FmtBlock(int channels, int32_t rate, int bits, int tag = 1, int32_t fmt_size = 16,
                            const std::string& fmt_id = "fmt ") {
  // The RIFF size stays 0 here because the final length is not known yet; CanonicalWav fills it
  // in, while hand-built files keep the 0.
  std::string s = "RIFF" + Le32(0) + "WAVE" + fmt_id + Le32(fmt_size) + Le16(tag) + Le16(channels) + Le32(rate) +
                  Le32(rate * channels * bits / 8) + Le16(channels * bits / 8) + Le16(bits);
  // A size below 16, even a negative one, changes only the size field; the 16 format bytes are
  // still written in full.
  if (fmt_size > 16) s += std::string(static_cast<size_t>(fmt_size - 16), '\0');
  return s;
}

// The size is taken as given and not checked against the body, which lets a test declare more,
// fewer or negative bytes. No padding follows an odd body.
inline std::string Chunk(const std::string& id, int64_t size, const std::string& body) {
  return id + Le32(size) + body;
}

inline std::string Pcm16(const std::vector<int>& values) {
  std::string s;
  for (int v : values) s += Le16(v);
  return s;
}

inline std::string Pcm8(const std::vector<int>& values) {
  std::string s;
  for (int v : values) s += static_cast<char>(static_cast<unsigned char>(v));
  return s;
}

// A canonical file: format block, then one data chunk.
inline std::string CanonicalWav(int channels, int32_t rate, int bits, const std::string& data) {
  std::string s = FmtBlock(channels, rate, bits) + Chunk("data", static_cast<int64_t>(data.size()), data);
  // Bytes 4 to 7 hold the file length less the 8 bytes up to and including this field: 6 data
  // bytes make a 50-byte file and a value of 42.
  s.replace(4, 4, Le32(static_cast<int64_t>(s.size()) - 8));
  return s;
}
