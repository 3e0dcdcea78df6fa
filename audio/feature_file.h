// The feature file wave2feat writes and the identification programs read:
// the value count C (frames x ncep) as 4 bytes, most significant first, then
// C IEEE-754 single-precision values, each least significant byte first,
// frame after frame. Kept in the audio module, below both the extractor and
// the identification programs, so neither depends on the other for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace speakerkit {

// Cepstral values per frame of the identification programs' features, as
// they ask the extractor for them.
constexpr int kNumCep = 26;

// The 4 header bytes of a feature file of count values.
std::string FeatureHeader(uint32_t count);
// The file bytes of values: each least significant byte first.
std::string_view FeatureBytes(const float* values, size_t count, std::string* scratch);

// Writes the feature file of values to path with WriteFileAtomically: ok or
// its failure.
Status WriteFeatureFile(const std::string& path, const std::vector<float>& values);

// The header of the file bytes [bytes, bytes + size): the count of values it
// promises and the count of whole values present after it. False when the
// bytes are too short to hold a header.
bool ReadFeatureHeader(const unsigned char* bytes, size_t size, uint64_t* promised, uint64_t* present);
// Value i of the values that follow the header at `values`.
float FeatureValue(const unsigned char* values, uint64_t i);

}  // namespace speakerkit
