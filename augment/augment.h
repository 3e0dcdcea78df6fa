// Augmented copies of training utterances for multi-condition training:
// additive noise of three colours at a signal-to-noise ratio relative to the
// utterance's own level, a band-limited channel, synthetic reverberation and
// competing speech from other speakers' utterances.
//
// Every copy follows a recipe drawn from its own seed, and everything is
// computed with IEEE double additions, multiplications, divisions and square
// roots only (the exponential, logarithm and sine below are our own series;
// the build turns off fused multiply-add contraction), so the same seed gives
// the same samples on every platform and compiler.
//
// Samples are centred values on the 16-bit scale (-32768..32767); 8-bit
// files are converted with (x - 128) * 256 on the way in and back on the way
// out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/status.h"

namespace speakerkit {

// ---- Random numbers --------------------------------------------------------

// The 64-bit splitmix generator: a counter stepped by a fixed odd constant
// and mixed. Small, fast and its output is fixed by its definition.
class AugmentRng {
 public:
  explicit AugmentRng(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // [0, 1) with 53 random bits.
  double Uniform();
  // [lo, hi).
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  // 0..n-1 (n > 0), without modulo bias.
  uint64_t Below(uint64_t n);
  // Standard normal draw (Marsaglia's polar method).
  double Normal();

 private:
  uint64_t state_;
};

// A seed derived from a base seed and a text (speaker, utterance, copy
// number): FNV-1a over the text, mixed with the base seed.
uint64_t DeriveSeed(uint64_t base, const std::string& text);

// Natural exponential, natural logarithm (x > 0) and sine: range reduction
// and series with basic arithmetic only, so the results are the same bits
// everywhere. Accurate to a few units in the last place.
double AugExp(double x);
double AugLog(double x);
double AugSin(double x);
double AugCos(double x);

// ---- Building blocks -------------------------------------------------------

enum class NoiseColour { kWhite, kPink, kBrown };
const char* ColourName(NoiseColour c);
// "white", "pink" or "brown"; false for any other text.
bool ParseColour(const std::string& text, NoiseColour* colour);

// n samples of noise of the colour (white: flat; pink: power falling 3 dB
// per octave, from 16 rows updated at halving rates; brown: 6 dB per octave,
// leaky integration), mean removed; the level is arbitrary.
std::vector<double> MakeNoise(NoiseColour colour, size_t n, AugmentRng* rng);

// MakeNoise's samples a block at a time, before the mean is removed: blocks
// of n1, n2, ... samples in order are the samples of one call for
// n1 + n2 + ... (their mean not yet taken off).
class NoiseStream {
 public:
  NoiseStream(NoiseColour colour, AugmentRng rng);
  void Next(double* out, size_t n);
  const AugmentRng& Rng() const { return rng_; }

 private:
  static constexpr int kRows = 16;
  NoiseColour colour_;
  AugmentRng rng_;
  double rows_[kRows] = {};
  double sum_ = 0.0;
  uint64_t count_ = 0;
  double brown_ = 0.0;
};

double Rms(const std::vector<double>& x);
// 10 log10(power of speech / power of noise).
double SnrDb(const std::vector<double>& speech, const std::vector<double>& noise);

// Band-limits x in place: 4th-order Butterworth high-pass at high_pass_hz and
// low-pass at low_pass_hz (each two cascaded biquads, bilinear transform). A
// corner at or above 0.49 of the rate is not applied; nor one at or below 0.
void BandLimit(std::vector<double>* x, double rate, double high_pass_hz, double low_pass_hz);

// BandLimit's filter a block at a time: blocks run in order give the
// samples of one BandLimit over the whole signal.
class BandFilter {
 public:
  BandFilter(double rate, double high_pass_hz, double low_pass_hz);
  void Run(double* x, size_t n);

  struct Section {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // coefficients
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;          // the last inputs and outputs
  };

 private:
  std::vector<Section> sections_;
};

// Synthetic room impulse response: a unit direct path, then decay_sec seconds
// of white noise decaying by 60 dB over decay_sec, scaled so that the direct
// path is direct_to_reverb_db above the energy of the tail.
std::vector<double> RoomResponse(double rate, double decay_sec, double direct_to_reverb_db, AugmentRng* rng);
// x convolved with h, cut to the length of x, scaled back to the RMS of x.
std::vector<double> Reverberate(const std::vector<double>& x, const std::vector<double>& h);
// The same in x's own memory. Up to kReverbBlock samples (or the length of
// h, when longer) are convolved through one transform; a longer x block by
// block, so that memory stays that of x and one block.
constexpr size_t kReverbBlock = size_t{1} << 20;
void ReverberateInPlace(std::vector<double>* x, const std::vector<double>& h);

// ---- Recipes ---------------------------------------------------------------

// What the copies are drawn from. Shares are the probability that a copy
// gets that treatment; ranges are drawn uniformly.
struct AugmentSettings {
  int copies = 3;     // copies per training utterance; 0 turns augmentation off
  uint64_t seed = 1;  // base seed of every recipe
  // Additive noise.
  double noise_share = 1.0;
  double snr_low_db = 5.0, snr_high_db = 20.0;
  bool colours[3] = {true, true, true};  // white, pink, brown
  // Band-limited channel.
  double channel_share = 0.5;
  double high_pass_low_hz = 100.0, high_pass_high_hz = 400.0;
  double low_pass_low_hz = 3000.0, low_pass_high_hz = 3800.0;
  // Reverberation.
  double reverb_share = 0.3;
  double decay_low_sec = 0.2, decay_high_sec = 0.8;
  double direct_low_db = 0.0, direct_high_db = 8.0;
  // Competing speech.
  double babble_share = 0.3;
  int talkers_low = 3, talkers_high = 5;
  double babble_low_db = 10.0, babble_high_db = 20.0;  // below the utterance
  // Spread each utterance's copies evenly over the SNR range and the
  // colours (see CopySlot) instead of drawing them independently.
  bool stratify = true;
};

// Where a copy sits among the copies of a speaker when they are spread
// evenly: its SNR is drawn from stratum snr_stratum of snr_strata equal
// parts of the range, its colour is entry colour_turn (modulo their number)
// of the allowed colours. The default leaves both to the draw.
// shared_seed, when not 0, is the seed of the treatment parameters, shared
// by the same copy of every speaker.
struct CopySlot {
  int snr_stratum = 0, snr_strata = 1;
  int colour_turn = -1;
  uint64_t shared_seed = 0;
};
// Copy copy (0-based) of the speaker's utterance number utterance (0-based,
// in name order) out of copies per utterance: stratum (copy + utterance)
// mod copies and colour turn copy + 2 utterance, so that every utterance
// covers the whole SNR range and, over three utterances, every colour meets
// every stratum; the treatment parameters come from a seed derived from the
// base seed, the utterance number and the copy number only, so every
// speaker's copies meet the same conditions (balanced, as a designed
// experiment is) while the noise samples and talkers are the speaker's own.
CopySlot SpreadSlot(uint64_t seed, int copy, int utterance, int copies);

// The augmentation options ("--copies N", "--seed S", "--noise P",
// "--snr LO:HI", "--colours LIST", "--channel P", "--reverb P", "--babble P",
// "--stratify 0|1"), reading into *settings, for the programs that take them
// (base/command_line.h).
std::vector<OptionDecl> AugmentOptionDecls(AugmentSettings* settings);
// Reads one augmentation option at argv[i], with the number of arguments
// used in *used (2; 0 when argv[i] is not one of them), or refuses a bad or
// missing value (base/command_line.h's ReadOneOption).
Status ParseAugmentOption(int argc, char** argv, int i, AugmentSettings* settings, int* used);
// Usage lines of those options.
std::vector<std::string> AugmentUsage();
// One line naming the settings, for logs: "3 copies, seed 1, noise 1 ...".
std::string DescribeSettings(const AugmentSettings& s);

// The treatment of one copy. Talkers are indices into the pool the caller
// gave to DrawRecipe.
struct Recipe {
  uint64_t seed = 0;  // noise samples, room response, talker offsets
  bool reverb = false;
  double decay_sec = 0.0, direct_to_reverb_db = 0.0;
  bool channel = false;
  double high_pass_hz = 0.0, low_pass_hz = 0.0;
  bool babble = false;
  double babble_db = 0.0;
  std::vector<size_t> talkers;
  bool noise = false;
  NoiseColour colour = NoiseColour::kWhite;
  double snr_db = 0.0;
};
// "noise pink 12.3 dB, channel 210-3420 Hz, reverb 0.45 s ..." for logs.
std::string DescribeRecipe(const Recipe& r);

// Draws the recipe of one copy from its seed. talker_groups lists, per other
// speaker, the pool indices of that speaker's utterances (the target
// speaker left out, in a fixed order); competing speech takes one utterance
// from each of 3-5 distinct speakers, fewer when fewer exist, none when
// there are none.
Recipe DrawRecipe(const AugmentSettings& settings, uint64_t seed, const std::vector<std::vector<size_t>>& talker_groups,
                  const CopySlot& slot = {});

// The copy of speech made by the recipe: reverberation, then the channel,
// then competing speech (the talkers in the order given, each at its own
// level, looped from a random offset, summed, through the same channel) and
// noise, each scaled against the RMS of the processed speech. talkers holds
// the samples of recipe.talkers (empty ones are left out). When a sample
// would pass 0.9 of full scale the whole copy is scaled down, which keeps
// every ratio. speech_part (optional) receives the processed speech at the
// copy's scale, so copy - speech_part is what was added.
// The processed speech is held whole; the competing speech and the noise
// are made block samples at a time (for their levels, the copy's peak and
// the copy itself), which gives the same samples for any block.
constexpr size_t kCopyBlock = size_t{1} << 16;
std::vector<double> ApplyRecipe(const std::vector<double>& speech, double rate, const Recipe& recipe,
                                const std::vector<std::vector<double>>& talkers,
                                std::vector<double>* speech_part = nullptr, size_t block = kCopyBlock);

// ---- Files -----------------------------------------------------------------

// Centred samples of a mono WAVE file on the 16-bit scale: ok, or the
// reader's failure, or kBadContent with the channel count (OnlyMonoLine).
Status LoadCentred(const std::string& path, std::vector<double>* samples, double* rate, int* bits);
// Writes centred samples (rounded to the nearest step, clamped) as a
// canonical mono PCM file of the given bits (8 or 16) through a temporary
// file renamed into place; ok or the kCannotWrite failure.
Status SaveCentred(const std::string& path, const std::vector<double>& samples, double rate, int bits);

// The same samples as LoadCentred held in 16 bits (8-bit files too: their
// centred values are multiples of 256), read a block at a time: for long
// files that are only read.
Status LoadCentred16(const std::string& path, std::vector<int16_t>* samples, double* rate, int* bits);
// The centred 16-bit value of a sample as the file's reader gives it (16
// bits as they are; 8 bits 0..255: (x - 128) * 256), as LoadCentred16 makes
// them.
inline int16_t Centred16(int16_t file_value, int bits) {
  return bits == 8 ? static_cast<int16_t>((file_value - 128) * 256) : file_value;
}
// The bytes SaveCentred(path, ApplyRecipe(speech, rate, recipe, talkers),
// rate, bits) writes, made and written a block at a time: the memory of a
// long copy is that of its processed speech in doubles, not of the copy's
// every step. Ok or the kCannotWrite failure.
Status SaveRecipeCopy(const std::string& path, const std::vector<int16_t>& speech, double rate, int bits,
                      const Recipe& recipe, const std::vector<std::vector<int16_t>>& talkers);

}  // namespace speakerkit
