// RIFF/WAVE file bytes built in memory for the tests: canonical PCM files
// from sample values, and the pieces (format block, chunks, little-endian
// fields) from which malformed files are put together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Little-endian fields; the value is cut to the field width.
std::string Le16(int v);
std::string Le32(int64_t v);

// Sample bytes from raw values: 16 bits signed, 8 bits unsigned (0..255).
std::string Pcm16(const std::vector<int>& values);
std::string Pcm8(const std::vector<int>& values);

// The 36-byte RIFF + format block, RIFF size 0; fmt_size - 16 extra bytes
// (zeros) follow when fmt_size > 16. Byte rate and block align follow from
// channels and bits.
std::string FmtBlock(int channels, int32_t rate, int bits, int tag = 1, int32_t fmt_size = 16,
                     const std::string& fmt_id = "fmt ");

// A chunk header with the given size field, then body as it is.
std::string Chunk(const std::string& id, int64_t size, const std::string& body);

// The 44-byte canonical header announcing data_bytes of samples (RIFF size
// 36 + data_bytes); data_bytes is written as given, even if fewer follow.
std::string WavHeader(int channels, int32_t rate, int bits, int64_t data_bytes);

// A canonical file: the header, then data as the one data chunk.
std::string CanonicalWav(int channels, int32_t rate, int bits, const std::string& data);

// A canonical PCM file of interleaved raw values (bits 8 or 16), and the
// same written to path.
std::string PcmWav(int channels, int32_t rate, int bits, const std::vector<int>& values);
void WriteWav(const std::string& path, int channels, int32_t rate, int bits, const std::vector<int>& values);
