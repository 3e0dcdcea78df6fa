/*
 * Turns a mono WAVE file into a file of cepstral frames, with sphinxbase doing the signal
 * processing. Run drives the order: ParseOptions fills Options, FrontEnd::Init builds the
 * analyser, the reader is opened and checked against the options, and ComputeStream passes blocks
 * of values to a sink that writes them out. Compute, ComputeFile and ComputeStream differ in where
 * samples come from but share Frames, which analyses one window at a time. Init must succeed
 * first, because it sets the window, hop and frame width the others compute with. Problems travel
 * as strings, where an empty one means success.
 */
#include "wave2feat/features.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "audio/wav_in.h"

namespace wave2feat {
namespace {

constexpr int kMaxWindow = 65536;  // samples; also the largest FFT asked for
constexpr int kMinWindow = 2;      // the front end needs a shift of at least 2 within the window
// ComputeStream sizes its buffer from this; a single window longer than this still gets a buffer
// of its own length.
constexpr int64_t kBlockSamples = 32768;  // samples read and analysed at a time

// The position of a name here is its index into value[] and seen[] in ParseOptions, which reads
// value[0] to value[9] by number, so reordering this list means renumbering there.
const char* const kOptionNames[] = {"-mswav", "-wlen",  "-nfilt", "-lowerf", "-upperf",
                                    "-nfft",  "-srate", "-ncep",  "-i",      "-o"};
constexpr int kNumOptions = sizeof(kOptionNames) / sizeof(kOptionNames[0]);

std::string Quoted(const std::string& s) { return "'" + Printable(s) + "'"; }

// A number in the C locale's decimal or exponent notation, nothing else.
bool ParseReal(const std::string& text, double* v) {
  // strtod would skip leading white space by itself, so " 5" has to be turned away before the
  // call.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise look like a failure of this call.
  errno = 0;
  const double d = std::strtod(text.c_str(), &end);
  // The end pointer catches trailing text such as "12x", ERANGE catches "1e999", and isfinite
  // catches the words "inf" and "nan", which strtod accepts. *v is left alone on failure.
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

// Decimal digits with an optional sign, within int.
bool ParseWhole(const std::string& text, int* v) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Covers both the empty text and a sign with no digits after it.
  if (i == text.size()) return false;
  // Checking the digits first means strtol cannot skip blanks or stop early, so its end pointer is
  // not needed.
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  errno = 0;
  const long l = std::strtol(text.c_str(), nullptr, 10);
  // Where long has 64 bits, 3000000000 converts without ERANGE and only the INT_MAX comparison
  // stops it; where long has 32 bits, ERANGE does.
  if (errno == ERANGE || l < INT_MIN || l > INT_MAX) return false;
  *v = static_cast<int>(l);
  return true;
}

std::string NotReal(const char* name, const std::string& text) {
  return std::string("bad value for ") + name + ": " + Quoted(text) + " is not a number";
}

std::string NotWhole(const char* name, const std::string& text) {
  return std::string("bad value for ") + name + ": " + Quoted(text) + " is not a whole number";
}

// Short form for messages, six significant digits: 0.023200 prints as 0.0232. Values handed to the
// front end go through Fmt17 instead.
std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Seventeen significant digits are enough for a double to survive the trip through text unchanged,
// so the front end parses the same value that was computed here.
std::string Fmt17(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Deterministic broadband test window (linear congruential noise).
std::vector<int16_t> ProbeWindow(int n) {
  std::vector<int16_t> w(static_cast<size_t>(n));
  uint32_t state = 12345u;
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; the fixed start state
    // gives the same window on each run.
    state = state * 1664525u + 1013904223u;
    // The upper 16 bits run from 0 to 65535, so subtracting 32768 covers exactly the int16_t
    // range.
    w[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
  }
  return w;
}

void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// Works in three passes: collect the texts by option index, convert them, then check ranges and
// how the values relate. The first problem found is returned, and *opt is written only after the
// last check, so a failed call leaves it as it was.
std::string ParseOptions(int argc, const char* const* argv, Options* opt) {
  std::string value[kNumOptions];
  bool seen[kNumOptions] = {};
  // Arguments are taken in name and value pairs. The value is not inspected here, so "-i -o" makes
  // "-o" the input path.
  for (int i = 0; i < argc; i += 2) {
    const std::string name = argv[i];
    int k = 0;
    while (k < kNumOptions && name != kOptionNames[k]) ++k;
    if (k == kNumOptions) return "unknown option " + Quoted(name);
    if (seen[k]) return "option " + name + " given twice";
    if (i + 1 >= argc) return "option " + name + " has no value";
    seen[k] = true;
    value[k] = argv[i + 1];
  }
  // Past this loop each entry of value[] came from the command line, so an empty string there is
  // one the caller gave.
  for (int k = 0; k < kNumOptions; ++k)
    if (!seen[k]) return std::string("missing option ") + kOptionNames[k];

  Options o;
  if (value[0] != "yes") return "bad value for -mswav: " + Quoted(value[0]) + " (only RIFF/WAVE input is read: yes)";
  if (!ParseReal(value[1], &o.wlen)) return NotReal("-wlen", value[1]);
  if (!ParseWhole(value[2], &o.nfilt)) return NotWhole("-nfilt", value[2]);
  if (!ParseReal(value[3], &o.lowerf)) return NotReal("-lowerf", value[3]);
  if (!ParseReal(value[4], &o.upperf)) return NotReal("-upperf", value[4]);
  if (!ParseWhole(value[5], &o.nfft)) return NotWhole("-nfft", value[5]);
  if (!ParseReal(value[6], &o.srate)) return NotReal("-srate", value[6]);
  if (!ParseWhole(value[7], &o.ncep)) return NotWhole("-ncep", value[7]);
  o.in = value[8];
  o.out = value[9];

  if (o.wlen <= 0) return "bad value for -wlen: " + Quoted(value[1]) + " is not positive";
  if (o.nfilt <= 0) return "bad value for -nfilt: " + Quoted(value[2]) + " is not positive";
  if (o.lowerf < 0) return "bad value for -lowerf: " + Quoted(value[3]) + " is negative";
  if (o.srate <= 0) return "bad value for -srate: " + Quoted(value[6]) + " is not positive";
  if (o.upperf <= o.lowerf)
    return "bad value for -upperf: " + Quoted(value[4]) + " is not above -lowerf " + Num(o.lowerf);
  // Exactly half the rate is accepted: at 16000 Hz an upper edge of 8000 passes.
  if (o.upperf > o.srate / 2)
    return "bad value for -upperf: " + Quoted(value[4]) + " is above half the sample rate (" + Num(o.srate / 2) + ")";
  // n & (n - 1) clears the lowest set bit, so it is zero just for powers of two: 256 & 255 is 0,
  // while 384 & 383 is 256. A length shorter than the window is no error, since FftLength doubles
  // it later.
  if (o.nfft <= 0 || o.nfft > kMaxWindow || (o.nfft & (o.nfft - 1)) != 0)
    return "bad value for -nfft: " + Quoted(value[5]) + " is not a power of two from 1 to " + std::to_string(kMaxWindow);
  if (o.ncep <= 0) return "bad value for -ncep: " + Quoted(value[7]) + " is not positive";
  if (o.ncep > o.nfilt)
    return "bad value for -ncep: " + Quoted(value[7]) + " is more than the " + std::to_string(o.nfilt) + " filters";
  if (o.in.empty()) return "bad value for -i: the path is empty";
  if (o.out.empty()) return "bad value for -o: the path is empty";

  if (HopSamples(o.srate) < 1) return "bad value for -srate: " + Quoted(value[6]) + " gives a hop of 0 samples";
  // The cap keeps the conversion to float within range for huge inputs and still leaves them too
  // long: 1e6 s at 16000 Hz is 1.6e10 samples. A normal case is 0.0232 s at 16000 Hz, about 371.2
  // samples.
  const double w = static_cast<double>(static_cast<float>(std::min(o.wlen, 1e6))) * o.srate;
  if (w < kMinWindow)
    return "bad value for -wlen: " + Quoted(value[1]) + " holds fewer than " + std::to_string(kMinWindow) +
           " samples at " + Num(o.srate) + " Hz";
  // The product is not rounded, so the limit is tested one sample higher: 65536.5 passes here and
  // 65537 does not. Init tests the whole-sample length again.
  if (w >= kMaxWindow + 1)
    return "bad value for -wlen: " + Quoted(value[1]) + " holds more than " + std::to_string(kMaxWindow) +
           " samples at " + Num(o.srate) + " Hz";
  *opt = o;
  return "";
}

std::vector<std::string> UsageLines(const std::string& problem) {
  // The two literals of the example have no comma between them and join into one line.
  return {
      "wave2feat: " + problem,
      "Usage: wave2feat -mswav yes -wlen W -nfilt N -lowerf F -upperf F -nfft N -srate R -ncep C -i IN -o OUT",
      "  one frame of C cepstra per whole window of W seconds, every R/100 samples; options in any order",
      "Example: ./wave2feat -mswav yes -wlen 0.023200 -nfilt 31 -lowerf 200.000000 -upperf 3500.000000 "
      "-nfft 256 -srate 16000.000000 -ncep 26 -i x.wav -o x.mfc",
  };
}

// A request of 256 for a 371-sample window gives 512, and 1024 stays 1024. Doubling keeps a power
// of two a power of two; a request of zero or less starts from 1.
int FftLength(int requested, int windowLen) {
  int64_t f = requested > 0 ? requested : 1;
  while (f < windowLen) f *= 2;
  return static_cast<int>(f);
}

namespace {

// 8-bit WAVE samples are unsigned with silence at 128, so 0 becomes -32768, 128 becomes 0 and 255
// becomes 32512. The clamps come before the cast because converting an out-of-range double to
// int16_t is undefined; fractions are cut towards zero.
int16_t AnalysisSample(double v, int bits) {
  if (bits == 8) v = (v - 128.0) * 256.0;
  if (!(v >= -32768.0)) v = -32768.0;  // also catches a NaN
  if (v > 32767.0) v = 32767.0;
  return static_cast<int16_t>(v);
}

}  // namespace

std::vector<int16_t> AnalysisSamples(const WavData& wav) {
  std::vector<int16_t> s(wav.samples.size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = AnalysisSample(wav.samples[i], wav.bits_per_sample);
  return s;
}

FrontEnd::~FrontEnd() {
  if (fe_ != nullptr) fe_free(fe_);
}

// May be called again, since an earlier front end is freed first. After a failure fe_ is null even
// though the sizes may already hold new values, and CheckFits then refuses further work.
std::string FrontEnd::Init(const Options& opt, double rate) {
  if (fe_ != nullptr) {
    fe_free(fe_);
    fe_ = nullptr;
  }
  err_set_logfp(nullptr);  // sphinxbase's informational lines stay off the console
  window_ = WindowSamples(opt.wlen, rate);
  hop_ = HopSamples(rate);
  // Tested again here because rate is a separate argument and need not equal the opt.srate that
  // ParseOptions checked.
  if (window_ < kMinWindow || window_ > kMaxWindow || hop_ < 1)
    return "a window of " + Num(opt.wlen) + " s at " + Num(rate) + " Hz cannot be analysed";
  fft_ = FftLength(opt.nfft, window_);
  ncep_ = opt.ncep;

  // Every window is analysed as an utterance of its own, so the front end's
  // own frame shift never places a frame; it only has to be valid (at least
  // 2 and not beyond the window). frate is a whole number of frames per
  // second, rounded down so the shift never drops below the target.
  const int shiftTarget = std::max(kMinWindow, std::min(hop_, window_));
  // With a rate of 11025 and a target of 110, 100.2 is cut to 100 and the shift becomes 110.25,
  // not below the target. The lower bound of 1 prevents a frame rate of zero when the target
  // exceeds the rate.
  const int frate = std::max(1, static_cast<int>(rate / shiftTarget));
  const std::string srate = Fmt17(rate);
  const std::string nfft = std::to_string(fft_);
  const std::string nfilt = std::to_string(opt.nfilt);
  const std::string lowerf = Fmt17(opt.lowerf);
  const std::string upperf = Fmt17(opt.upperf);
  const std::string ncep = std::to_string(opt.ncep);

  // The front end rounds its window length in seconds times the rate to the
  // nearest sample; ask for L / R (and nearby values should its arithmetic
  // land elsewhere) until it holds exactly L samples.
  const double nudges[] = {0.0, 0.25, -0.25, 0.45, -0.45};
  const std::string frateText = std::to_string(frate);
  // Each nudge is under half a sample, so the request still rounds to the same length: for 371
  // samples the tries are 371, 371.25, 370.75, 371.45 and 370.55.
  for (double nudge : nudges) {
    const std::string wlen = Fmt17((window_ + nudge) / rate);
    // The argument list is variadic text and must end with the null pointer. Silence removal is
    // off because it could drop a window's frame, and noise removal because it carries estimates
    // from frame to frame. The samples are already in host order, hence NATIVE_ENDIAN.
    cmd_ln_t* config = cmd_ln_init(nullptr, fe_get_args(), TRUE,
                                   "-samprate", srate.c_str(), "-frate", frateText.c_str(),
                                   "-wlen", wlen.c_str(), "-nfft", nfft.c_str(), "-nfilt", nfilt.c_str(),
                                   "-lowerf", lowerf.c_str(), "-upperf", upperf.c_str(), "-ncep", ncep.c_str(),
                                   "-dither", "no", "-remove_dc", "no", "-remove_noise", "no",
                                   "-remove_silence", "no", "-vad_prespeech", "0", "-vad_startspeech", "1",
                                   "-vad_postspeech", "0", "-input_endian", NATIVE_ENDIAN, nullptr);
    if (config == nullptr) return "the sphinxbase front end rejects these settings";
    // The front end keeps its own reference to the configuration; ours is
    // released here whether or not it could be set up.
    fe_t* fe = fe_init_auto_r(config);
    cmd_ln_free_r(config);
    if (fe == nullptr) continue;
    int shift = 0, size = 0;
    fe_get_input_size(fe, &shift, &size);
    // The output width matters as much as the window: Frames gives the front end room for ncep_
    // values per row, and a wider row would run past it.
    if (size == window_ && shift >= kMinWindow && shift <= window_ && fe_get_output_size(fe) == ncep_) {
      fe_ = fe;
      break;
    }
    fe_free(fe);
  }
  if (fe_ == nullptr)
    return "the sphinxbase front end cannot analyse windows of " + std::to_string(window_) + " samples with " +
           std::to_string(opt.nfilt) + " filters from " + Num(opt.lowerf) + " to " + Num(opt.upperf) + " Hz";

  // Filters narrower than one FFT bin give values that are not numbers.
  const std::vector<int16_t> probe = ProbeWindow(window_);
  std::vector<float> values;
  // The probe is one window long and goes through the ordinary path, so the finite-value test in
  // Frames is what detects unusable filters. This has to follow the loop, as Compute needs fe_.
  if (!Compute(probe.data(), window_, &values).empty()) {
    fe_free(fe_);
    fe_ = nullptr;
    return "the " + std::to_string(opt.nfilt) + " filters from " + Num(opt.lowerf) + " to " + Num(opt.upperf) +
           " Hz do not fit a " + std::to_string(fft_) + "-point FFT at " + Num(rate) +
           " Hz: use fewer filters or a larger -nfft";
  }
  return "";
}

// The limit is on values, not frames: with 26 values per frame, 165191049 frames fit and one more
// does not. Run depends on this check before it narrows the count to 32 bits for the header.
std::string FrontEnd::CheckFits(int64_t frames) const {
  if (fe_ == nullptr) return "the front end is not set up";
  if (frames * ncep_ > static_cast<int64_t>(UINT32_MAX))
    return std::to_string(frames) + " frames of " + std::to_string(ncep_) + " values are too many for one file";
  return "";
}

// Appends room and keeps what out already holds. The resize may move the storage, so callers
// remember an index from before the call, not a pointer.
std::string FrontEnd::Reserve(int64_t frames, std::vector<float>* out) {
  std::string problem = CheckFits(frames);
  if (!problem.empty()) return problem;
  out->resize(out->size() + static_cast<size_t>(frames * ncep_));
  return "";
}

// Zero whole windows is a success that appends nothing. If Frames fails part way, out stays
// enlarged and its new part is incomplete.
std::string FrontEnd::Compute(const int16_t* samples, int64_t n, std::vector<float>* out) {
  const int64_t frames = FrameCount(n, window_, hop_);
  const size_t base = out->size();
  std::string problem = Reserve(frames, out);
  if (problem.empty() && frames > 0) problem = Frames(samples, 0, frames, out->data() + base);
  return problem;
}

std::string FrontEnd::ComputeFile(const WavData& wav, std::vector<float>* out) {
  const int64_t n = static_cast<int64_t>(wav.samples.size());
  const int64_t frames = FrameCount(n, window_, hop_);
  const size_t base = out->size();
  std::string problem = Reserve(frames, out);
  // Converting a block of frames at a time keeps the 16-bit copy small.
  const int64_t perBlock = 128;
  std::vector<int16_t> block;
  for (int64_t first = 0; problem.empty() && first < frames; first += perBlock) {
    const int64_t count = std::min(perBlock, frames - first);
    const int64_t begin = first * hop_;
    // The block ends with its last window, so neighbouring blocks overlap when the window is
    // longer than the hop. With a window of 371 and a hop of 160, the first covers samples 0 to
    // 20690 and the second starts at 20480.
    const int64_t end = (first + count - 1) * hop_ + window_;
    block.resize(static_cast<size_t>(end - begin));
    const double* raw = wav.samples.data() + begin;
    int16_t* to = block.data();
    const int bits = wav.bits_per_sample;
    for (int64_t i = 0; i < end - begin; ++i) to[i] = AnalysisSample(raw[i], bits);
    problem = Frames(block.data(), first, count, out->data() + base + static_cast<size_t>(first * ncep_));
  }
  return problem;
}

// Each turn tops up the buffer, analyses it, hands the values to sink and carries the overlap
// forward. The sink must use or copy the values during the call, because the next block overwrites
// them.
std::string FrontEnd::ComputeStream(WavReader* in, const Sink& sink, bool* readFailed) {
  *readFailed = false;
  const int64_t frames = FrameCount(in->samples_left(), window_, hop_);
  std::string problem = CheckFits(frames);
  if (!problem.empty() || frames == 0) return problem;
  // Blocks of about kBlockSamples samples, read into one buffer reused for
  // the whole file; the overlap of the last window with the next block's
  // first one is moved to the front, a gap between windows is skipped.
  const int64_t perBlock = std::max<int64_t>(1, (kBlockSamples - window_) / hop_ + 1);
  const int64_t capacity = (perBlock - 1) * hop_ + window_;
  std::vector<int16_t> samples(static_cast<size_t>(capacity));
  std::vector<unsigned char> bytes8(in->bits_per_sample() == 8 ? static_cast<size_t>(capacity) : 0);
  std::vector<float> values(static_cast<size_t>(perBlock * ncep_));
  int64_t have = 0;  // samples in the buffer, from first * H on
  for (int64_t first = 0; first < frames;) {
    const int64_t count = std::min(perBlock, frames - first);
    const int64_t need = (count - 1) * hop_ + window_;
    // Only the new samples are read. In the example above the first read is 32691 samples, and
    // later full blocks read 32480 because 211 were carried over.
    const int64_t more = need - have;
    int16_t* to = samples.data() + have;
    const char* msg = nullptr;
    if (in->bits_per_sample() == 8) {
      msg = in->read(bytes8.data(), more);
      for (int64_t i = 0; msg == nullptr && i < more; ++i)
        to[i] = static_cast<int16_t>((static_cast<int>(bytes8[static_cast<size_t>(i)]) - 128) * 256);
    } else {
      msg = in->read(to, more);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
      // WAVE data is little-endian, so elsewhere each sample is rebuilt in place from its two
      // bytes, low byte first.
      for (int64_t i = 0; msg == nullptr && i < more; ++i) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(to + i);
        to[i] = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
      }
#endif
    }
    if (msg != nullptr) {
      *readFailed = true;
      return msg;
    }
    problem = Frames(samples.data(), first, count, values.data());
    if (!problem.empty()) return problem;
    sink(values.data(), static_cast<size_t>(count * ncep_));
    first += count;
    const int64_t next = count * hop_;  // where the next block starts in the buffer
    if (next < need) {
      // The tail is window minus hop samples long. Source and destination can overlap when a block
      // holds few frames, so memcpy would not do.
      std::memmove(samples.data(), samples.data() + next, sizeof(int16_t) * static_cast<size_t>(need - next));
      have = need - next;
    } else {
      have = 0;
      // A hop longer than the window leaves unused samples between blocks: a window of 100 and a
      // hop of 160 skip 60. Nothing is skipped after the last block, where the file may already
      // have ended.
      if (first < frames && next > need) {
        if (const char* skipped = in->skip(next - need)) {
          *readFailed = true;
          return skipped;
        }
      }
    }
  }
  return "";
}

// block must hold (count - 1) * hop + window samples and dest count * ncep values. first is used
// only to number windows in messages. Rows before a failing one have already been written.
std::string FrontEnd::Frames(const int16_t* block, int64_t first, int64_t count, float* dest) {
  // With a float mfcc_t the front end writes its rows directly into dest and this stays empty.
  std::vector<mfcc_t> converted(std::is_same<mfcc_t, float>::value ? 0 : static_cast<size_t>(ncep_));
  for (int64_t j = 0; j < count; ++j, dest += ncep_) {
    const int64_t i = first + j;
    mfcc_t* row = nullptr;
    if constexpr (std::is_same<mfcc_t, float>::value) {
      row = dest;
    } else {
      row = converted.data();
    }
    // A fresh utterance per window: pre-emphasis starts from zero at the
    // window's first sample, so nothing before the window reaches the frame.
    if (fe_start_utt(fe_) < 0) return "the front end could not start window " + std::to_string(i);
    // fe_process_frames advances the sample pointer and reduces the count it is given, so both are
    // set afresh for each window.
    int16 const* in = reinterpret_cast<int16 const*>(block + j * hop_);
    size_t left = static_cast<size_t>(window_);
    // Goes in as the room available, one frame, and comes back as the number of frames written;
    // anything but 1 would break the pairing of windows and rows.
    int32 produced = 1;
    const int rc = fe_process_frames(fe_, &in, &left, &row, &produced, nullptr);
    if (rc < 0 || produced != 1) return "the front end gave no frame for window " + std::to_string(i);
    if constexpr (!std::is_same<mfcc_t, float>::value) {
      for (int k = 0; k < ncep_; ++k) dest[k] = static_cast<float>(MFCC2FLOAT(converted[static_cast<size_t>(k)]));
    }
    for (int k = 0; k < ncep_; ++k)
      if (!std::isfinite(dest[k])) return "frame " + std::to_string(i) + " holds a value that is not a finite number";
  }
  return "";
}

int Run(int argc, const char* const* argv) {
  err_set_logfp(nullptr);
  Options opt;
  // Drops the program name, and copes with an argc of 0 by passing an empty list.
  const std::string usage = ParseOptions(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), &opt);
  if (!usage.empty()) {
    for (const std::string& line : UsageLines(usage)) PrintLine(line);
    return kExitUsage;
  }
  FrontEnd fe;
  // Settings the front end cannot use count as a usage error, and they are found before the input
  // file is opened.
  const std::string setup = fe.Init(opt, opt.srate);
  if (!setup.empty()) {
    for (const std::string& line : UsageLines(setup)) PrintLine(line);
    return kExitUsage;
  }

  WavReader in;
  if (const char* msg = in.open(opt.in.c_str())) {
    PrintLine("wave2feat: cannot read " + Printable(opt.in) + ": " + msg);
    return kExitFailure;
  }
  if (in.num_channels() != 1) {
    PrintLine("wave2feat: " + Printable(opt.in) + " has " + std::to_string(in.num_channels()) +
              " channels; only mono files are read");
    return kExitFailure;
  }
  // The window, hop and filters were set up for opt.srate, so a file at another rate would be
  // framed and filtered wrongly.
  if (in.sample_rate_hz() != opt.srate) {
    PrintLine("wave2feat: " + Printable(opt.in) + " is sampled at " + Num(in.sample_rate_hz()) +
              " Hz, not at the -srate " + Num(opt.srate) + " Hz");
    return kExitFailure;
  }
  // The header comes before the features in the file, so the number of frames has to be known
  // before the first one is computed.
  const int64_t frames = FrameCount(in.num_samples(), fe.WindowLength(), fe.Hop());
  if (const std::string fits = fe.CheckFits(frames); !fits.empty()) {
    PrintLine("wave2feat: " + Printable(opt.in) + ": " + fits);
    return kExitFailure;
  }
  // The features go to the file block by block as they are made. A problem
  // with the input or the analysis is still told before one with the output
  // file: writing stops at the first write problem, the analysis goes on.
  AtomicFile out;
  std::string written = out.Open(opt.out);
  // The header receives the number of values, not frames: 100 frames of 26 give 2600. The cast
  // loses nothing because CheckFits has passed.
  if (written.empty()) written = out.Write(FeatureHeader(static_cast<uint32_t>(frames * fe.NumCep())));
  std::string scratch;
  // Once written holds a problem, later blocks are dropped, so the first write error is the one
  // reported. scratch is shared between calls as a reusable buffer.
  const FrontEnd::Sink sink = [&](const float* values, size_t count) {
    if (written.empty()) written = out.Write(FeatureBytes(values, count, &scratch));
  };
  bool readFailed = false;
  const std::string computed = fe.ComputeStream(&in, sink, &readFailed);
  if (readFailed) {
    PrintLine("wave2feat: cannot read " + Printable(opt.in) + ": " + computed);
    return kExitFailure;
  }
  if (!computed.empty()) {
    PrintLine("wave2feat: " + Printable(opt.in) + ": " + computed);
    return kExitFailure;
  }
  // Commit is reached only when the reading, the analysis and each write have succeeded; the error
  // returns above leave without it.
  if (written.empty()) written = out.Commit();
  if (!written.empty()) {
    PrintLine("wave2feat: " + written);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace wave2feat
