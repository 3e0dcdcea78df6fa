#include "augment/augment.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"
#include "audio/wav_in.h"
#include "audio/wav_out.h"
#include "base/decimal_number.h"
#include "base/whole_number.h"

namespace speakerkit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kLn10 = 2.30258509299404568402;
constexpr double kFullScale = 32768.0;
// A copy is scaled down as a whole when a sample would pass this share of
// full scale, well clear of the 0.99 clipping mark of the frame marking.
constexpr double kPeakShare = 0.9;
// Leak of the brown-noise integrator: flat below about 13 Hz at 8 kHz, so
// the noise does not wander off.
constexpr double kBrownLeak = 0.99;

double DbToAmplitude(double db) { return AugExp(db * kLn10 / 20.0); }

// Second-order section of a Butterworth low- or high-pass with quality q.
BandFilter::Section ButterworthSection(double rate, double corner_hz, double q, bool high_pass) {
  const double w = 2.0 * kPi * corner_hz / rate;
  const double c = AugCos(w), alpha = AugSin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  BandFilter::Section s;
  if (high_pass) {
    s.b0 = (1.0 + c) / 2.0 / a0;
    s.b1 = -(1.0 + c) / a0;
  } else {
    s.b0 = (1.0 - c) / 2.0 / a0;
    s.b1 = (1.0 - c) / a0;
  }
  s.b2 = s.b0;
  s.a1 = -2.0 * c / a0;
  s.a2 = (1.0 - alpha) / a0;
  return s;
}

// In-place radix-2 transform of re + i im (length a power of two); the
// inverse includes the division by the length. Twiddles from AugSin and
// AugCos, so the result is the same everywhere.
void Transform(std::vector<double>* re, std::vector<double>* im, bool inverse) {
  const size_t n = re->size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap((*re)[i], (*re)[j]);
      std::swap((*im)[i], (*im)[j]);
    }
  }
  std::vector<double> wr(n / 2), wi(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    const double a = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
    wr[k] = AugCos(a);
    wi[k] = inverse ? AugSin(a) : -AugSin(a);
  }
  for (size_t len = 2; len <= n; len *= 2) {
    const size_t step = n / len;
    for (size_t start = 0; start < n; start += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const double cr = wr[k * step], ci = wi[k * step];
        double& ar = (*re)[start + k];
        double& ai = (*im)[start + k];
        double& br = (*re)[start + k + len / 2];
        double& bi = (*im)[start + k + len / 2];
        const double tr = br * cr - bi * ci, ti = br * ci + bi * cr;
        br = ar - tr;
        bi = ai - ti;
        ar += tr;
        ai += ti;
      }
    }
  }
  if (inverse) {
    for (size_t k = 0; k < n; ++k) {
      (*re)[k] /= static_cast<double>(n);
      (*im)[k] /= static_cast<double>(n);
    }
  }
}

std::string Fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// ---- Random numbers --------------------------------------------------------

uint64_t AugmentRng::Next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double AugmentRng::Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

uint64_t AugmentRng::Below(uint64_t n) {
  if (n <= 1) return 0;
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  uint64_t v;
  do v = Next();
  while (v >= limit);
  return v % n;
}

double AugmentRng::Normal() {
  for (;;) {
    const double u = 2.0 * Uniform() - 1.0, v = 2.0 * Uniform() - 1.0;
    const double s = u * u + v * v;
    if (s > 0.0 && s < 1.0) return u * std::sqrt(-2.0 * AugLog(s) / s);
  }
}

uint64_t DeriveSeed(uint64_t base, const std::string& text) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  AugmentRng mix(base ^ (h * 0x9E3779B97F4A7C15ull));
  mix.Next();
  return mix.Next();
}

double AugExp(double x) {
  if (x != x) return x;
  if (x > 709.0) return HUGE_VAL;
  if (x < -745.0) return 0.0;
  // x = k ln 2 + r, |r| <= ln 2 / 2; exp(r) from its series.
  // ln 2 in two parts (Cody and Waite): k times the first is exact.
  const double k = std::floor(x / kLn2 + 0.5);
  const double r = (x - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i < 24; ++i) {
    term *= r / i;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double AugLog(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : NAN;
  if (std::isinf(x)) return x;
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, 0.5 <= m < 1
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    --e;
  }
  // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172.
  const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
  double term = s, sum = 0.0;
  for (int i = 1; i < 40; i += 2) {
    sum += term / i;
    term *= s2;
  }
  return 2.0 * sum + e * kLn2;
}

double AugSin(double x) {
  if (!std::isfinite(x)) return NAN;
  // Reduce to [-pi, pi], then to [-pi/2, pi/2] with sin(pi - x) = sin x.
  x -= 2.0 * kPi * std::floor(x / (2.0 * kPi) + 0.5);
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  double term = x, sum = 0.0;
  for (int i = 1; i < 30; i += 2) {
    sum += term;
    term *= -x2 / ((i + 1) * (i + 2));
  }
  return sum;
}

double AugCos(double x) { return AugSin(x + kPi / 2); }

// ---- Building blocks -------------------------------------------------------

const char* ColourName(NoiseColour c) {
  switch (c) {
    case NoiseColour::kWhite:
      return "white";
    case NoiseColour::kPink:
      return "pink";
    case NoiseColour::kBrown:
      return "brown";
  }
  return "white";
}

bool ParseColour(const std::string& text, NoiseColour* colour) {
  for (NoiseColour c : {NoiseColour::kWhite, NoiseColour::kPink, NoiseColour::kBrown}) {
    if (text == ColourName(c)) {
      *colour = c;
      return true;
    }
  }
  return false;
}

NoiseStream::NoiseStream(NoiseColour colour, AugmentRng rng) : colour_(colour), rng_(rng) {
  if (colour_ == NoiseColour::kPink) {
    for (double& r : rows_) sum_ += (r = rng_.Normal());
  }
}

void NoiseStream::Next(double* out, size_t n) {
  if (colour_ == NoiseColour::kWhite) {
    for (size_t i = 0; i < n; ++i) out[i] = rng_.Normal();
  } else if (colour_ == NoiseColour::kPink) {
    // Row k is redrawn every 2^k samples (the row of the lowest set bit of
    // the sample counter); the sum of the rows and one fresh value per
    // sample has a spectrum close to 1/f over the rows' octaves.
    for (size_t i = 0; i < n; ++i) {
      const uint64_t c = ++count_;
      int k = 0;
      while (k < kRows - 1 && ((c >> k) & 1u) == 0) ++k;
      sum_ -= rows_[k];
      sum_ += (rows_[k] = rng_.Normal());
      out[i] = sum_ + rng_.Normal();
    }
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = (brown_ = kBrownLeak * brown_ + rng_.Normal());
  }
}

std::vector<double> MakeNoise(NoiseColour colour, size_t n, AugmentRng* rng) {
  std::vector<double> x(n);
  NoiseStream stream(colour, *rng);
  stream.Next(x.data(), n);
  *rng = stream.Rng();
  if (n > 0) {
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    for (double& v : x) v -= mean;
  }
  return x;
}

double Rms(const std::vector<double>& x) {
  if (x.empty()) return 0.0;
  double s = 0.0;
  for (double v : x) s += v * v;
  return std::sqrt(s / static_cast<double>(x.size()));
}

double SnrDb(const std::vector<double>& speech, const std::vector<double>& noise) {
  double ps = 0.0, pn = 0.0;
  for (double v : speech) ps += v * v;
  for (double v : noise) pn += v * v;
  return 10.0 * AugLog(ps / pn) / kLn10;
}

BandFilter::BandFilter(double rate, double high_pass_hz, double low_pass_hz) {
  // Butterworth 4th order: two sections with q = 1 / (2 cos(pi/8)) and
  // 1 / (2 cos(3 pi/8)).
  const double q1 = 0.54119610014619698440, q2 = 1.30656296487637652786;
  if (high_pass_hz > 0.0 && high_pass_hz < 0.49 * rate) {
    sections_.push_back(ButterworthSection(rate, high_pass_hz, q1, true));
    sections_.push_back(ButterworthSection(rate, high_pass_hz, q2, true));
  }
  if (low_pass_hz > 0.0 && low_pass_hz < 0.49 * rate) {
    sections_.push_back(ButterworthSection(rate, low_pass_hz, q1, false));
    sections_.push_back(ButterworthSection(rate, low_pass_hz, q2, false));
  }
}

// Each section in direct form I over the block, its state carried on:
// every section sees its input in order, so the blocks give the samples of
// one pass over the whole signal.
void BandFilter::Run(double* x, size_t n) {
  for (Section& s : sections_) {
    for (size_t i = 0; i < n; ++i) {
      const double v = x[i];
      const double y = s.b0 * v + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
      s.x2 = s.x1;
      s.x1 = v;
      s.y2 = s.y1;
      s.y1 = y;
      x[i] = y;
    }
  }
}

void BandLimit(std::vector<double>* x, double rate, double high_pass_hz, double low_pass_hz) {
  BandFilter(rate, high_pass_hz, low_pass_hz).Run(x->data(), x->size());
}

std::vector<double> RoomResponse(double rate, double decay_sec, double direct_to_reverb_db, AugmentRng* rng) {
  const double taps = std::floor(decay_sec * rate);
  const size_t n = taps > 1.0 && taps < 1e7 ? static_cast<size_t>(taps) : 1;
  std::vector<double> h(n, 0.0);
  h[0] = 1.0;
  if (n == 1) return h;
  // Amplitude falls by 60 dB (a factor 1000) over the n taps.
  const double step = AugExp(-3.0 * kLn10 / static_cast<double>(n));
  double envelope = 1.0, energy = 0.0;
  for (size_t i = 1; i < n; ++i) {
    envelope *= step;
    h[i] = rng->Normal() * envelope;
    energy += h[i] * h[i];
  }
  const double scale =
      std::sqrt(1.0 / DbToAmplitude(direct_to_reverb_db) / DbToAmplitude(direct_to_reverb_db) / energy);
  for (size_t i = 1; i < n; ++i) h[i] *= scale;
  return h;
}

std::vector<double> Reverberate(const std::vector<double>& x, const std::vector<double>& h) {
  std::vector<double> y = x;
  ReverberateInPlace(&y, h);
  return y;
}

void ReverberateInPlace(std::vector<double>* x, const std::vector<double>& h) {
  if (x->empty() || h.empty()) return;
  const double rx = Rms(*x);
  // Linear convolution through transforms of a power-of-two length that
  // holds a block of x and h without wrap-around: x whole when it fits in
  // one block, else overlap-add of blocks taken from the last to the first,
  // so the output can take the place of the input it no longer needs. Every
  // sample is then its own block's part plus the previous block's tail, a
  // sum of two that does not depend on the order.
  size_t block = std::max(kReverbBlock, h.size());
  if (x->size() <= block) block = x->size();
  size_t n = 1;
  while (n < block + h.size() - 1) n *= 2;
  std::vector<double> hr(n, 0.0), hi(n, 0.0), br(n), bi(n);
  std::copy(h.begin(), h.end(), hr.begin());
  Transform(&hr, &hi, false);
  const size_t size = x->size();
  const size_t blocks = (size + block - 1) / block;
  for (size_t k = blocks; k-- > 0;) {
    const size_t start = k * block, length = std::min(block, size - start);
    std::fill(br.begin(), br.end(), 0.0);
    std::fill(bi.begin(), bi.end(), 0.0);
    std::copy(x->begin() + static_cast<std::ptrdiff_t>(start), x->begin() + static_cast<std::ptrdiff_t>(start + length),
              br.begin());
    Transform(&br, &bi, false);
    for (size_t f = 0; f < n; ++f) {
      const double re = br[f] * hr[f] - bi[f] * hi[f];
      const double im = br[f] * hi[f] + bi[f] * hr[f];
      br[f] = re;
      bi[f] = im;
    }
    Transform(&br, &bi, true);
    const size_t end = std::min(size, start + length + h.size() - 1);
    for (size_t p = start; p < end; ++p) {
      if (p < start + length) {
        (*x)[p] = br[p - start];
      } else {
        (*x)[p] += br[p - start];
      }
    }
  }
  const double ry = Rms(*x);
  if (ry > 0.0)
    for (double& v : *x) v *= rx / ry;
}

// ---- Recipes ---------------------------------------------------------------

namespace {

// "LO:HI", two plain finite decimals with min <= LO <= HI <= max, into *lo
// and *hi (untouched when the text is not one).
bool ReadRange(const std::string& value, double min, double max, double* lo, double* hi) {
  const size_t colon = value.find(':');
  double a = 0.0, b = 0.0;
  if (colon == std::string::npos || !ParseFiniteDouble(value.substr(0, colon), &a) ||
      !ParseFiniteDouble(value.substr(colon + 1), &b) || a > b || a < min || b > max)
    return false;
  *lo = a;
  *hi = b;
  return true;
}

}  // namespace

std::vector<OptionDecl> AugmentOptionDecls(AugmentSettings* s) {
  const auto bad = [](const std::string& what) { return "Bad value '{value}' for {name}: " + what; };
  const auto share = [&](const char* name, double* target, const std::string& help) {
    return DecimalOption(name, "P", DecimalRange{0.0, 1.0}, target, bad("a share from 0 to 1"), help);
  };
  return {
      WholeOption("--copies", "N", 0, 100, &s->copies, bad("a whole number from 0 to 100"),
                  "augmented copies per training utterance, 0 to 100 (default 3; 0: none)"),
      WholeOption("--seed", "S", UINT64_MAX, &s->seed, bad("a whole number from 0 to 18446744073709551615"),
                  "seed of the copies' recipes (default 1); same seed, same copies"),
      share("--noise", &s->noise_share, "share of copies with added noise (default 1)"),
      CustomOption(
          "--snr", "LO:HI",
          [s](const std::string& value) { return ReadRange(value, -30, 60, &s->snr_low_db, &s->snr_high_db); },
          bad("LOW:HIGH in dB, -30 <= LOW <= HIGH <= 60"),
          "noise level in dB below the utterance's RMS (default 5:20)"),
      CustomOption(
          "--colours", "LIST",
          [s](const std::string& value) {
            bool want[3] = {false, false, false};
            for (size_t start = 0; start <= value.size();) {
              const size_t comma = std::min(value.find(',', start), value.size());
              NoiseColour c;
              if (!ParseColour(value.substr(start, comma - start), &c)) return false;
              want[static_cast<int>(c)] = true;
              start = comma + 1;
            }
            for (int k = 0; k < 3; ++k) s->colours[k] = want[k];
            return true;
          },
          bad("a list of white, pink, brown"), "noise colours to draw from, of white,pink,brown (default all three)"),
      share("--channel", &s->channel_share,
            "share of copies band-limited: high-pass 100-400 Hz, low-pass 3000-3800 Hz (default 0.5)"),
      share("--reverb", &s->reverb_share, "share of copies reverberated, decay 0.2-0.8 s (default 0.3)"),
      share("--babble", &s->babble_share,
            "share of copies with competing speech of other training speakers (default 0.3)"),
      CustomOption(
          "--babble-at", "LO:HI",
          [s](const std::string& value) { return ReadRange(value, -10, 60, &s->babble_low_db, &s->babble_high_db); },
          bad("LOW:HIGH in dB, -10 <= LOW <= HIGH <= 60"),
          "level of a copy's competing speech, all talkers together, in dB below the utterance (default 10:20)"),
      CustomOption(
          "--babble-talkers", "LO:HI",
          [s](const std::string& value) {
            double lo = 0.0, hi = 0.0;
            if (!ReadRange(value, 1, 10, &lo, &hi) || lo != std::floor(lo) || hi != std::floor(hi)) return false;
            s->talkers_low = static_cast<int>(lo);
            s->talkers_high = static_cast<int>(hi);
            return true;
          },
          bad("LOW:HIGH whole numbers, 1 <= LOW <= HIGH <= 10"),
          "other speakers talking at once in a copy with competing speech (default 3:5)"),
      CustomOption(
          "--stratify", "0|1",
          [s](const std::string& value) {
            if (value != "0" && value != "1") return false;
            s->stratify = value == "1";
            return true;
          },
          bad("0 (independent draws) or 1 (spread evenly)"),
          "1: each utterance's copies spread evenly over the SNR range and colours (default 1)"),
  };
}

Status ParseAugmentOption(int argc, char** argv, int i, AugmentSettings* settings, int* used) {
  const std::vector<std::string> words(argv, argv + argc);
  return ReadOneOption(words, static_cast<size_t>(i), AugmentOptionDecls(settings), CommandLineShape(), used);
}

std::vector<std::string> AugmentUsage() {
  AugmentSettings unused;
  return OptionUsageLines(AugmentOptionDecls(&unused), 16);
}

namespace {

// The competing speech's talkers and levels when they are not the defaults'
// (the settings line of the defaults stays as it is).
std::string BabbleText(const AugmentSettings& s) {
  const AugmentSettings d;
  if (s.talkers_low == d.talkers_low && s.talkers_high == d.talkers_high && s.babble_low_db == d.babble_low_db &&
      s.babble_high_db == d.babble_high_db)
    return "";
  return " (" + std::to_string(s.talkers_low) + "-" + std::to_string(s.talkers_high) + " talkers, " +
         Fixed(s.babble_low_db, 1) + "-" + Fixed(s.babble_high_db, 1) + " dB below)";
}

}  // namespace

std::string DescribeSettings(const AugmentSettings& s) {
  std::string colours;
  for (int k = 0; k < 3; ++k) {
    if (!s.colours[k]) continue;
    colours += (colours.empty() ? "" : ",") + std::string(ColourName(static_cast<NoiseColour>(k)));
  }
  return std::to_string(s.copies) + " copies, seed " + std::to_string(s.seed) + ", noise " + Fixed(s.noise_share, 2) +
         " (" + colours + ", " + Fixed(s.snr_low_db, 1) + "-" + Fixed(s.snr_high_db, 1) + " dB), channel " +
         Fixed(s.channel_share, 2) + ", reverb " + Fixed(s.reverb_share, 2) + ", babble " + Fixed(s.babble_share, 2) +
         BabbleText(s) + (s.stratify ? ", spread evenly" : ", drawn independently");
}

std::string DescribeRecipe(const Recipe& r) {
  std::string d;
  const auto add = [&d](const std::string& part) { d += (d.empty() ? "" : ", ") + part; };
  if (r.reverb) add("reverb " + Fixed(r.decay_sec, 2) + " s, direct " + Fixed(r.direct_to_reverb_db, 1) + " dB");
  if (r.channel) add("channel " + Fixed(r.high_pass_hz, 0) + "-" + Fixed(r.low_pass_hz, 0) + " Hz");
  if (r.babble) add(std::to_string(r.talkers.size()) + " talkers " + Fixed(r.babble_db, 1) + " dB below");
  if (r.noise) add(std::string(ColourName(r.colour)) + " noise " + Fixed(r.snr_db, 1) + " dB");
  return d.empty() ? "unchanged" : d;
}

CopySlot SpreadSlot(uint64_t seed, int copy, int utterance, int copies) {
  CopySlot slot;
  if (copies <= 0) return slot;
  slot.snr_strata = copies;
  slot.snr_stratum = (copy + utterance) % copies;
  slot.colour_turn = copy + 2 * utterance;
  slot.shared_seed = DeriveSeed(seed, "//" + std::to_string(utterance) + "//" + std::to_string(copy));
  return slot;
}

Recipe DrawRecipe(const AugmentSettings& s, uint64_t seed, const std::vector<std::vector<size_t>>& talker_groups,
                  const CopySlot& slot) {
  // Every draw is made whether or not its treatment is chosen, so changing
  // one share does not shift the other draws of the same seed. The noise
  // samples and the talkers always come from the copy's own seed; the
  // treatment parameters from the shared seed when the slot has one.
  AugmentRng rng(seed);
  AugmentRng shared(slot.shared_seed);
  AugmentRng& p = slot.shared_seed != 0 ? shared : rng;
  Recipe r;
  r.seed = rng.Next();
  r.reverb = p.Uniform() < s.reverb_share;
  r.decay_sec = p.Uniform(s.decay_low_sec, s.decay_high_sec);
  r.direct_to_reverb_db = p.Uniform(s.direct_low_db, s.direct_high_db);
  r.channel = p.Uniform() < s.channel_share;
  r.high_pass_hz = p.Uniform(s.high_pass_low_hz, s.high_pass_high_hz);
  r.low_pass_hz = p.Uniform(s.low_pass_low_hz, s.low_pass_high_hz);
  r.babble = p.Uniform() < s.babble_share;
  r.babble_db = p.Uniform(s.babble_low_db, s.babble_high_db);
  const int span = std::max(s.talkers_high - s.talkers_low, 0) + 1;
  const size_t wanted = static_cast<size_t>(s.talkers_low) + p.Below(static_cast<uint64_t>(span));
  // Distinct speakers by a partial shuffle of the group order.
  std::vector<size_t> order(talker_groups.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  const size_t take = std::min(wanted, order.size());
  for (size_t k = 0; k < take; ++k) {
    std::swap(order[k], order[k + rng.Below(order.size() - k)]);
    const std::vector<size_t>& group = talker_groups[order[k]];
    if (!group.empty()) r.talkers.push_back(group[rng.Below(group.size())]);
  }
  if (r.talkers.empty()) r.babble = false;
  r.noise = p.Uniform() < s.noise_share;
  std::vector<NoiseColour> colours;
  for (int k = 0; k < 3; ++k)
    if (s.colours[k]) colours.push_back(static_cast<NoiseColour>(k));
  if (colours.empty()) colours.push_back(NoiseColour::kWhite);
  const size_t drawn = static_cast<size_t>(p.Below(colours.size()));
  r.colour = colours[slot.colour_turn >= 0 ? static_cast<size_t>(slot.colour_turn) % colours.size() : drawn];
  const int strata = std::max(slot.snr_strata, 1);
  const int stratum = std::min(std::max(slot.snr_stratum, 0), strata - 1);
  const double width = (s.snr_high_db - s.snr_low_db) / strata;
  r.snr_db = s.snr_low_db + width * stratum + width * p.Uniform();
  return r;
}

namespace {

template <class T>
double RmsOf(const std::vector<T>& x) {
  if (x.empty()) return 0.0;
  double s = 0.0;
  for (T t : x) {
    const double v = static_cast<double>(t);
    s += v * v;
  }
  return std::sqrt(s / static_cast<double>(x.size()));
}

// The copy of speech made by a recipe (ApplyRecipe), handed out a block at
// a time. The processed speech is held whole (reverberation needs it); the
// competing speech and the noise are made a block at a time, once for
// their levels and again for the copy's peak and for the copy itself,
// from the same starting states, so every sample is computed as one pass
// over the whole copy would compute it. T: the samples' type (double, or
// int16_t for samples only read).
template <class T>
class CopyMaker {
 public:
  CopyMaker(const std::vector<T>& speech, double rate, const Recipe& r, const std::vector<std::vector<T>>& talkers,
            size_t block)
      : s_(speech.begin(), speech.end()),
        noise_(r.colour, AugmentRng(0)),
        band_(rate, r.high_pass_hz, r.low_pass_hz),
        block_(std::max<size_t>(block, 1)) {
    AugmentRng rng(r.seed);
    // Separate streams per treatment, so one treatment's draws never depend
    // on whether another one was applied.
    AugmentRng room_rng(rng.Next()), talker_rng(rng.Next()), noise_rng(rng.Next());
    if (r.reverb) ReverberateInPlace(&s_, RoomResponse(rate, r.decay_sec, r.direct_to_reverb_db, &room_rng));
    if (r.channel) BandLimit(&s_, rate, r.high_pass_hz, r.low_pass_hz);
    channel_ = r.channel;
    const double level = Rms(s_);
    if (r.babble && !s_.empty()) {
      for (const std::vector<T>& t : talkers) {
        const double rt = RmsOf(t);
        if (t.empty() || !(rt > 0.0)) continue;
        talkers_.push_back(Talker{&t, rt, static_cast<size_t>(talker_rng.Below(t.size()))});
      }
    }
    if (r.noise && !s_.empty()) {
      has_noise_ = true;
      noise_ = NoiseStream(r.colour, noise_rng);
    }
    // The levels of the added sounds: the noise's mean first, then the
    // RMS of the competing speech and of the noise less its mean.
    const double n = static_cast<double>(s_.size());
    double noise_sum = 0.0, babble_squares = 0.0, noise_squares = 0.0;
    ForBlocks([&](size_t, size_t m, const double*, const double* noise) {
      for (size_t j = 0; j < m; ++j) noise_sum += noise[j];
    });
    noise_mean_ = has_noise_ ? noise_sum / n : 0.0;
    ForBlocks([&](size_t, size_t m, const double* babble, const double* noise) {
      for (size_t j = 0; j < m; ++j) babble_squares += babble[j] * babble[j];
      for (size_t j = 0; j < m; ++j) {
        const double v = noise[j] - noise_mean_;
        noise_squares += v * v;
      }
    });
    if (!talkers_.empty()) {
      const double rb = std::sqrt(babble_squares / n);
      babble_gain_ = rb > 0.0 ? level / DbToAmplitude(r.babble_db) / rb : 0.0;
    }
    if (has_noise_) {
      const double rn = std::sqrt(noise_squares / n);
      noise_gain_ = rn > 0.0 ? level / DbToAmplitude(r.snr_db) / rn : 0.0;
    }
    // When a sample would pass the peak share of full scale the whole copy
    // is scaled down, which keeps every ratio.
    double peak = 0.0;
    std::vector<double> y;
    ForBlocks([&](size_t at, size_t m, const double* babble, const double* noise) {
      Mix(at, m, babble, noise, &y);
      for (double v : y) peak = std::max(peak, std::fabs(v));
    });
    const double limit = kPeakShare * kFullScale;
    scale_ = peak > limit ? limit / peak : 1.0;
  }

  size_t Size() const { return s_.size(); }

  // Hands the copy's samples to sink(samples, count) in order.
  template <class Sink>
  void Emit(Sink sink) {
    std::vector<double> y;
    ForBlocks([&](size_t at, size_t m, const double* babble, const double* noise) {
      Mix(at, m, babble, noise, &y);
      if (scale_ != 1.0)
        for (double& v : y) v *= scale_;
      sink(y.data(), y.size());
    });
  }

  // The processed speech at the copy's scale.
  std::vector<double> SpeechPart() {
    if (scale_ != 1.0)
      for (double& v : s_) v *= scale_;
    return std::move(s_);
  }

 private:
  struct Talker {
    const std::vector<T>* samples;
    double rms;
    size_t at;  // the next sample, looping
  };

  // The copy's samples at..at+m before the peak scaling.
  void Mix(size_t at, size_t m, const double* babble, const double* noise, std::vector<double>* y) const {
    y->assign(s_.begin() + static_cast<std::ptrdiff_t>(at), s_.begin() + static_cast<std::ptrdiff_t>(at + m));
    if (!talkers_.empty())
      for (size_t j = 0; j < m; ++j) (*y)[j] += babble_gain_ * babble[j];
    if (has_noise_)
      for (size_t j = 0; j < m; ++j) (*y)[j] += noise_gain_ * (noise[j] - noise_mean_);
  }

  // Calls fn(at, m, babble, noise) for the blocks of the copy in order:
  // the competing speech (talkers summed at their own levels, through the
  // channel) and the noise before its mean is taken off, zeros where the
  // copy has none. Each call starts the streams afresh; a copy of one block
  // makes them once.
  template <class Fn>
  void ForBlocks(Fn fn) {
    const size_t size = s_.size();
    if (size <= block_ && made_once_) {
      fn(0, size, babble_.data(), noise_block_.data());
      return;
    }
    std::vector<Talker> talkers = talkers_;
    NoiseStream noise = noise_;
    BandFilter band = band_;
    for (size_t at = 0; at < size || (size == 0 && at == 0); at += block_) {
      const size_t m = std::min(block_, size - at);
      babble_.assign(m, 0.0);
      for (Talker& t : talkers) {
        const std::vector<T>& x = *t.samples;
        for (size_t j = 0; j < m; ++j) {
          babble_[j] += static_cast<double>(x[t.at]) / t.rms;
          if (++t.at == x.size()) t.at = 0;
        }
      }
      if (channel_ && !talkers.empty()) band.Run(babble_.data(), m);
      noise_block_.assign(m, 0.0);
      if (has_noise_) noise.Next(noise_block_.data(), m);
      fn(at, m, babble_.data(), noise_block_.data());
      if (size == 0) break;
    }
    made_once_ = true;
  }

  std::vector<double> s_;
  std::vector<Talker> talkers_;
  bool has_noise_ = false;
  bool channel_ = false;
  NoiseStream noise_;
  BandFilter band_;
  double noise_mean_ = 0.0, babble_gain_ = 0.0, noise_gain_ = 0.0, scale_ = 1.0;
  size_t block_;
  bool made_once_ = false;
  std::vector<double> babble_, noise_block_;  // the last block made
};

}  // namespace

std::vector<double> ApplyRecipe(const std::vector<double>& speech, double rate, const Recipe& r,
                                const std::vector<std::vector<double>>& talkers, std::vector<double>* speech_part,
                                size_t block) {
  CopyMaker<double> maker(speech, rate, r, talkers, block);
  std::vector<double> y;
  y.reserve(maker.Size());
  maker.Emit([&y](const double* v, size_t n) { y.insert(y.end(), v, v + n); });
  if (speech_part != nullptr) *speech_part = maker.SpeechPart();
  return y;
}

// ---- Files -----------------------------------------------------------------

Status LoadCentred(const std::string& path, std::vector<double>* samples, double* rate, int* bits) {
  WavData wav;
  if (const Status loaded = WavLoad(path.c_str(), &wav); !loaded.IsOk()) return loaded;
  if (wav.num_channels != 1) return Status::Fail(FailureCode::kBadContent, OnlyMonoLine(wav.num_channels));
  *rate = wav.sample_rate_hz;
  *bits = wav.bits_per_sample;
  samples->resize(wav.samples.size());
  for (size_t i = 0; i < wav.samples.size(); ++i)
    (*samples)[i] = wav.bits_per_sample == 8 ? (wav.samples[i] - 128.0) * 256.0 : wav.samples[i];
  return Status::Ok();
}

Status SaveCentred(const std::string& path, const std::vector<double>& samples, double rate, int bits) {
  std::vector<double> raw(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const double v = bits == 8 ? samples[i] / 256.0 + 128.0 : samples[i];
    raw[i] = std::floor(v + 0.5);  // nearest step; the encoder clamps
  }
  std::string bytes;
  if (const Status encoded = EncodeWav(rate, bits, 1, raw.data(), static_cast<int64_t>(raw.size()), &bytes);
      !encoded.IsOk())
    return Status::Fail(FailureCode::kCannotWrite, "cannot write " + Printable(path) + ": " + encoded.message);
  return WriteFileAtomically(path, {bytes});
}

Status LoadCentred16(const std::string& path, std::vector<int16_t>* samples, double* rate, int* bits) {
  WavReader reader;
  if (const Status opened = reader.Open(path.c_str()); !opened.IsOk()) return opened;
  if (reader.NumChannels() != 1) {
    return Status::Fail(FailureCode::kBadContent, OnlyMonoLine(reader.NumChannels()));
  }
  *rate = reader.SampleRateHz();
  *bits = reader.BitsPerSample();
  const bool wide = reader.BitsPerSample() == 16;
  samples->clear();
  samples->reserve(static_cast<size_t>(reader.NumSamples()));
  std::vector<unsigned char> block;
  while (reader.SamplesLeft() > 0) {
    const int64_t count = std::min<int64_t>(reader.SamplesLeft(), int64_t{1} << 16);
    block.resize(static_cast<size_t>(count) * (wide ? 2 : 1));
    if (const Status read = reader.Read(block.data(), count); !read.IsOk()) return read;
    for (int64_t i = 0; i < count; ++i) {
      // 8 bits: (x - 128) * 256, which 16 bits hold exactly.
      samples->push_back(wide ? static_cast<int16_t>(block[2 * i] | (block[2 * i + 1] << 8))
                              : Centred16(static_cast<int16_t>(block[i]), 8));
    }
  }
  return Status::Ok();
}

Status SaveRecipeCopy(const std::string& path, const std::vector<int16_t>& speech, double rate, int bits,
                      const Recipe& recipe, const std::vector<std::vector<int16_t>>& talkers) {
  CopyMaker<int16_t> maker(speech, rate, recipe, talkers, kCopyBlock);
  std::string bytes;
  if (const Status header = EncodeWavHeader(rate, bits, 1, static_cast<int64_t>(maker.Size()), &bytes); !header.IsOk())
    return Status::Fail(FailureCode::kCannotWrite, "cannot write " + Printable(path) + ": " + header.message);
  AtomicFile file;
  Status written = file.Open(path);
  if (written.IsOk()) written = file.Write(bytes);
  std::vector<double> raw;
  maker.Emit([&](const double* y, size_t n) {
    raw.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double v = bits == 8 ? y[i] / 256.0 + 128.0 : y[i];
      raw[i] = std::floor(v + 0.5);  // nearest step; the encoder clamps
    }
    bytes.clear();
    AppendWavSamples(bits, raw.data(), static_cast<int64_t>(n), &bytes);
    if (written.IsOk()) written = file.Write(bytes);
  });
  if (written.IsOk()) written = file.Commit();
  return written;
}

}  // namespace speakerkit
