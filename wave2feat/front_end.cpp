#include "wave2feat/front_end.h"

#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "audio/frame_blocks.h"
#include "audio/wav_in.h"
#include "base/parallel.h"

namespace speakerkit {

namespace wave2feat {
namespace {

constexpr int64_t kBlockSamples = 32768;  // samples read and analysed at a time per thread
// Frames at least per thread: a run of frames takes about 6 us a frame, so
// a piece of this size outweighs starting a thread for it many times over.
constexpr int64_t kMinFramesPerThread = 256;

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
    state = state * 1664525u + 1013904223u;
    w[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
  }
  return w;
}

}  // namespace

int FftLength(int requested, int window_len) {
  int64_t f = requested > 0 ? requested : 1;
  while (f < window_len) f *= 2;
  return static_cast<int>(f);
}

int16_t AnalysisSample(double v, int bits) {
  if (bits == 8) v = (v - 128.0) * 256.0;
  if (!(v >= -32768.0)) v = -32768.0;  // also catches a NaN
  if (v > 32767.0) v = 32767.0;
  return static_cast<int16_t>(v);
}

std::vector<int16_t> AnalysisSamples(const WavData& wav) {
  std::vector<int16_t> s(wav.samples.size());
  for (size_t i = 0; i < s.size(); ++i) s[i] = AnalysisSample(wav.samples[i], wav.bits_per_sample);
  return s;
}

FrontEnd::~FrontEnd() {
  if (fe_ != nullptr) fe_free(fe_);
}

std::string FrontEnd::Init(const Options& opt, double rate) {
  if (fe_ != nullptr) {
    fe_free(fe_);
    fe_ = nullptr;
  }
  err_set_logfp(nullptr);  // sphinxbase's informational lines stay off the console
  window_ = WindowSamples(opt.wlen, rate);
  hop_ = HopSamples(rate);
  if (window_ < kMinWindow || window_ > kMaxWindow || hop_ < 1)
    return "a window of " + FormatNumber(opt.wlen) + " s at " + FormatNumber(rate) + " Hz cannot be analysed";
  fft_ = FftLength(opt.nfft, window_);
  ncep_ = opt.ncep;

  // Every window is analysed as an utterance of its own, so the front end's
  // own frame shift never places a frame; it only has to be valid (at least
  // 2 and not beyond the window). frate is a whole number of frames per
  // second, rounded down so the shift never drops below the target.
  const int shift_target = std::max(kMinWindow, std::min(hop_, window_));
  const int frate = std::max(1, static_cast<int>(rate / shift_target));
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
  const std::string frate_text = std::to_string(frate);
  for (double nudge : nudges) {
    const std::string wlen = Fmt17((window_ + nudge) / rate);
    cmd_ln_t* config =
        cmd_ln_init(nullptr, fe_get_args(), TRUE, "-samprate", srate.c_str(), "-frate", frate_text.c_str(), "-wlen",
                    wlen.c_str(), "-nfft", nfft.c_str(), "-nfilt", nfilt.c_str(), "-lowerf", lowerf.c_str(), "-upperf",
                    upperf.c_str(), "-ncep", ncep.c_str(), "-dither", "no", "-remove_dc", "no", "-remove_noise", "no",
                    "-remove_silence", "no", "-vad_prespeech", "0", "-vad_startspeech", "1", "-vad_postspeech", "0",
                    "-input_endian", NATIVE_ENDIAN, nullptr);
    if (config == nullptr) return "the sphinxbase front end rejects these settings";
    // The front end keeps its own reference to the configuration; ours is
    // released here whether or not it could be set up.
    fe_t* fe = fe_init_auto_r(config);
    cmd_ln_free_r(config);
    if (fe == nullptr) continue;
    int shift = 0, size = 0;
    fe_get_input_size(fe, &shift, &size);
    if (size == window_ && shift >= kMinWindow && shift <= window_ && fe_get_output_size(fe) == ncep_) {
      fe_ = fe;
      break;
    }
    fe_free(fe);
  }
  if (fe_ == nullptr)
    return "the sphinxbase front end cannot analyse windows of " + std::to_string(window_) + " samples with " +
           std::to_string(opt.nfilt) + " filters from " + FormatNumber(opt.lowerf) + " to " + FormatNumber(opt.upperf) +
           " Hz";

  // Filters narrower than one FFT bin give values that are not numbers.
  const std::vector<int16_t> probe = ProbeWindow(window_);
  std::vector<float> values;
  if (!Compute(probe.data(), window_, &values).empty()) {
    fe_free(fe_);
    fe_ = nullptr;
    return "the " + std::to_string(opt.nfilt) + " filters from " + FormatNumber(opt.lowerf) + " to " +
           FormatNumber(opt.upperf) + " Hz do not fit a " + std::to_string(fft_) + "-point FFT at " +
           FormatNumber(rate) + " Hz: use fewer filters or a larger -nfft";
  }
  return "";
}

void FrontEnd::UseThreads(const Options& opt, double rate, int threads, int64_t frames) {
  helpers_.clear();
  if (fe_ == nullptr) return;
  const int64_t useful = std::min<int64_t>(threads, frames / kMinFramesPerThread);
  for (int64_t t = 1; t < useful; ++t) {
    auto helper = std::make_unique<FrontEnd>();
    // The settings were just set up here; a helper that cannot be set up
    // (memory) leaves its frames to the others.
    if (!helper->Init(opt, rate).empty()) break;
    helpers_.push_back(std::move(helper));
  }
}

std::string FrontEnd::CheckFits(int64_t frames) const {
  if (fe_ == nullptr) return "the front end is not set up";
  if (frames * ncep_ > static_cast<int64_t>(UINT32_MAX))
    return std::to_string(frames) + " frames of " + std::to_string(ncep_) + " values are too many for one file";
  return "";
}

std::string FrontEnd::Reserve(int64_t frames, std::vector<float>* out) {
  std::string problem = CheckFits(frames);
  if (!problem.empty()) return problem;
  out->resize(out->size() + static_cast<size_t>(frames * ncep_));
  return "";
}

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
  const int64_t per_block = 128;
  std::vector<int16_t> block;
  for (int64_t first = 0; problem.empty() && first < frames; first += per_block) {
    const int64_t count = std::min(per_block, frames - first);
    const int64_t begin = first * hop_;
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

std::string FrontEnd::ComputeStream(WavReader* in, const Sink& sink, bool* read_failed) {
  *read_failed = false;
  const int64_t frames = FrameCount(in->SamplesLeft(), window_, hop_);
  std::string problem = CheckFits(frames);
  if (!problem.empty() || frames == 0) return problem;
  // Blocks of about kBlockSamples samples, read into one buffer reused for
  // the whole file (audio/frame_blocks.h).
  const int64_t block_samples = kBlockSamples * static_cast<int64_t>(1 + helpers_.size());
  const int64_t per_block = std::max<int64_t>(1, (block_samples - window_) / hop_ + 1);
  const int64_t capacity = (per_block - 1) * hop_ + window_;
  std::vector<unsigned char> bytes8(in->BitsPerSample() == 8 ? static_cast<size_t>(capacity) : 0);
  std::vector<float> values(static_cast<size_t>(per_block * ncep_));
  const auto read = [&](int16_t* to, int64_t more) -> Status {
    if (in->BitsPerSample() == 8) {
      Status got = in->Read(bytes8.data(), more);
      for (int64_t i = 0; got.IsOk() && i < more; ++i) to[i] = AnalysisSample(bytes8[static_cast<size_t>(i)], 8);
      return got;
    }
    return in->ReadSamples(to, more);
  };
  const Status walked = ForEachFrameBlock<int16_t>(
      frames, window_, hop_, per_block, read, [&](int64_t n) { return in->Skip(n); },
      [&](const int16_t* block, int64_t first, int64_t count) {
        problem = Frames(block, first, count, values.data());
        if (!problem.empty()) return false;
        sink(values.data(), static_cast<size_t>(count * ncep_));
        return true;
      });
  if (!walked.IsOk()) {
    *read_failed = true;
    return walked.message;
  }
  return problem;
}

std::string FrontEnd::Frames(const int16_t* block, int64_t first, int64_t count, float* dest) {
  const int64_t pieces = std::min<int64_t>(static_cast<int64_t>(1 + helpers_.size()), count / kMinFramesPerThread);
  if (pieces <= 1) return FramesInOrder(block, first, count, dest);
  // Consecutive runs of frames, one per front end; the first problem in
  // frame order is the one told, as on one thread.
  std::vector<std::string> problems(static_cast<size_t>(pieces));
  ParallelFor(static_cast<size_t>(pieces), static_cast<int>(pieces), [&](size_t p) {
    const int64_t begin = count * static_cast<int64_t>(p) / pieces;
    const int64_t end = count * static_cast<int64_t>(p + 1) / pieces;
    FrontEnd& fe = p == 0 ? *this : *helpers_[p - 1];
    problems[p] = fe.FramesInOrder(block + begin * hop_, first + begin, end - begin, dest + begin * ncep_);
  });
  for (const std::string& problem : problems)
    if (!problem.empty()) return problem;
  return "";
}

std::string FrontEnd::FramesInOrder(const int16_t* block, int64_t first, int64_t count, float* dest) {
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
    int16 const* in = reinterpret_cast<int16 const*>(block + j * hop_);
    size_t left = static_cast<size_t>(window_);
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

}  // namespace wave2feat

}  // namespace speakerkit
