/*
 * Ranks the frames of an utterance twice: first by energy on samples scaled to a common peak,
 * then, for the loudest share only, by zero crossings counted on the raw samples. The front of the
 * second ranking is the result. Arguments are checked before a sample is read, and problems travel
 * as a Status up to the array-returning wrapper, which turns them into a printed line and the end
 * of the process.
 */
#include "pitch/VE_ZCR.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace speakerkit {

namespace {

Status TooShort() {
  return Status::Fail(FailureCode::kTooLittleData, "The utterrance is too short that no vowel frame can be extracted");
}

// Builds one line from the parts, such as "VowelExt_ZCR: frame shift -1 is negative".
Status BadArgument(const char* name, long long value, const std::string& why) {
  return Status::Fail(FailureCode::kBadData,
                      std::string("VowelExt_ZCR: ") + name + " " + std::to_string(value) + " " + why);
}

// Zero crossings of one frame of raw samples around its integer mean; a
// centred value of 0 never counts as a crossing.
int CountCrossings(const int16_t* frame, int length) {
  // The division needs length of at least 1, which VowelFrames checks first. It truncates toward
  // zero: a sum of -7 over 4 samples gives a mean of -1.
  long long sum = 0;
  for (int k = 0; k < length; ++k) sum += frame[k];
  const long long mean = sum / length;
  int count = 0;
  for (int k = 0; k + 1 < length; ++k) {
    const long long c0 = frame[k] - mean;
    const long long c1 = frame[k + 1] - mean;
    if ((c0 > 0 && c1 < 0) || (c0 < 0 && c1 > 0)) ++count;
  }
  return count;
}

}  // namespace

Status VowelFrames(const int16_t* samples, uint32_t bits, int frame_length, int frame_shift, int frame_count,
                   int sample_count, int vowel_count, std::vector<int>* vowels) {
  // Cleared before the first check so that each failing return leaves the list empty.
  vowels->clear();
  if (sample_count < 0) return BadArgument("sample count", sample_count, "is negative");
  if (frame_count < 0) return BadArgument("frame count", frame_count, "is negative");
  if (vowel_count < 0) return BadArgument("vowel count", vowel_count, "is negative");
  if (frame_length < 1) return BadArgument("frame length", frame_length, "is below 1");
  if (frame_shift < 0) return BadArgument("frame shift", frame_shift, "is negative");
  if (sample_count > 0 && samples == nullptr) return BadArgument("sample count", sample_count, "given without samples");
  if (frame_count > 0) {
    // One past the last sample of the last frame, in 64 bits so the product cannot overflow an
    // int. 3 frames of 200 with shift 80 need 2 * 80 + 200 = 360 samples.
    const long long end = static_cast<long long>(frame_count - 1) * frame_shift + frame_length;
    if (end > sample_count) {
      return BadArgument("frame count", frame_count,
                         "with frame length " + std::to_string(frame_length) + " and shift " +
                             std::to_string(frame_shift) + " reaches past the " + std::to_string(sample_count) +
                             " samples");
    }
  }

  // Truncation makes this 0 for 1 or 2 frames (0.45, 0.9) and 1 for 3 frames (1.35).
  const int loud_count = static_cast<int>(kLoudFrameShare * frame_count);
  const double full_scale = std::pow(2.0, static_cast<double>(bits));

  double peak = 0.0;
  for (int i = 0; i < sample_count; ++i) peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
  // Silence cannot be scaled to the common peak: nothing to pick from.
  if (peak == 0.0) return TooShort();

  const double gain = 0.97 / peak;
  const double clip = (full_scale * gain) * kClipFraction;
  std::vector<double> scaled(static_cast<size_t>(sample_count));
  for (int i = 0; i < sample_count; ++i) scaled[i] = samples[i] * gain;

  std::vector<EnerCom> energies;
  energies.reserve(static_cast<size_t>(frame_count));
  for (int f = 0; f < frame_count; ++f) {
    const double* y = scaled.data() + static_cast<size_t>(f) * frame_shift;
    double energy = 0.0;
    for (int k = 0; k < frame_length; ++k) {
      if (y[k] > clip) {
        // What was summed so far is dropped, but the frame keeps its entry, so energies holds
        // frame_count items whatever was clipped.
        energy = 0.0;
        break;
      }
      energy += y[k] * y[k];
    }
    energies.emplace_back(f, energy);
  }
  std::stable_sort(energies.begin(), energies.end());
  if (energies.empty()) return TooShort();

  // Loudest first; among equal energies the later frame (it sorts last).
  std::vector<int> loud;
  loud.reserve(static_cast<size_t>(loud_count));
  // Reads the ascending order from its end: with 10 frames loud_count is 4 and positions 9, 8, 7,
  // 6 are taken.
  for (int i = 0; i < loud_count; ++i) loud.push_back(energies[energies.size() - 1 - i].frame_index);

  std::vector<ZcrCom> crossings;
  crossings.reserve(loud.size());
  for (int f : loud) {
    crossings.emplace_back(f, CountCrossings(samples + static_cast<size_t>(f) * frame_shift, frame_length));
  }
  // Stability matters here: equal counts stay in the loudness order of loud.
  std::stable_sort(crossings.begin(), crossings.end());
  if (crossings.empty()) return TooShort();

  // Tested after the emptiness checks, so an utterance with no loud frames is reported as too
  // short, whatever vowel_count asks for.
  if (vowel_count > loud_count) {
    return BadArgument("vowel count", vowel_count,
                       "exceeds the " + std::to_string(loud_count) + " loud frames examined");
  }
  for (int i = 0; i < vowel_count; ++i) vowels->push_back(crossings[i].frame_index);
  return Status::Ok();
}

}  // namespace speakerkit

using speakerkit::VowelFrames;

int* VowelExt_ZCR(const int16_t* samples, uint32_t bits, int frame_length, int frame_shift, int frame_count,
                  int sample_count, int vowel_count) {
  std::vector<int> vowels;
  const speakerkit::Status picked =
      VowelFrames(samples, bits, frame_length, frame_shift, frame_count, sample_count, vowel_count, &vowels);
  if (!picked.IsOk()) {
    std::printf("%s\n", picked.message.c_str());
    std::fflush(stdout);
    std::exit(-1);
  }
  // On success the list holds exactly vowel_count entries; for 0 this is an empty array that still
  // needs delete[].
  int* result = new int[vowels.size()];
  std::copy(vowels.begin(), vowels.end(), result);
  return result;
}
