// Vowel-frame selection for one framed utterance: among the loudest frames
// that are not clipped, the ones with the fewest zero crossings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

// A frame number with its energy (0 for a clipped frame). Compared by energy
// only.
struct EnerCom {
  int frame_index;
  double energy;
  EnerCom() : frame_index(0), energy(0.0) {}
  EnerCom(int index, double e) : frame_index(index), energy(e) {}
  bool operator==(const EnerCom& o) const { return energy == o.energy; }
  bool operator<(const EnerCom& o) const { return energy < o.energy; }
};

// A frame number with its zero-crossing count. Compared by the count only.
struct ZcrCom {
  int frame_index;
  int zero_crossings;
  ZcrCom() : frame_index(0), zero_crossings(0) {}
  ZcrCom(int index, int count) : frame_index(index), zero_crossings(count) {}
  bool operator==(const ZcrCom& o) const { return zero_crossings == o.zero_crossings; }
  bool operator<(const ZcrCom& o) const { return zero_crossings < o.zero_crossings; }
};

namespace speakerkit {

// Fraction of the frames, by energy, that are examined for zero crossings.
constexpr double kLoudFrameShare = 0.45;
// A scaled sample above this fraction of full scale marks the frame clipped.
constexpr double kClipFraction = 0.99;

// The vowel frames of a framed utterance: vowel_count frame numbers in
// *vowels, fewest zero crossings first; ties keep the louder frame first.
// Frame f covers samples f*frame_shift .. f*frame_shift + frame_length - 1;
// 2^bits is full scale for the clipping test. Fails with kTooLittleData,
// "The utterrance is too short that no vowel frame can be extracted" (no
// frames, fewer than 3 frames, or all samples 0), or with kBadData and a
// line naming the argument for one out of range (negative counts,
// frame_length < 1, frame_shift < 0, frames reaching past sample_count,
// vowel_count above the number of loud frames trunc(0.45 * frame_count));
// *vowels is then empty.
Status VowelFrames(const int16_t* samples, uint32_t bits, int frame_length, int frame_shift, int frame_count,
                   int sample_count, int vowel_count, std::vector<int>* vowels);

}  // namespace speakerkit

// VowelFrames as a new array (caller releases it with delete[]) of
// vowel_count frame numbers. On a problem it prints the line on standard
// output and ends the process with status 255 (exit(-1)).
int* VowelExt_ZCR(const int16_t* samples, uint32_t bits, int frame_length, int frame_shift, int frame_count,
                  int sample_count, int vowel_count);
