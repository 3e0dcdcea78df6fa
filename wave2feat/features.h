// The cepstral feature extractor: command line, framing, sphinxbase front end
// and the feature file. One frame of `ncep` values per whole analysis window:
// windows of L samples start every H samples from the first sample, the same
// frames the identification program marks, and every frame is computed from
// its own window alone (no silence or noise removal, no dither).
// The feature file's layout is in audio/feature_file.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/atomic_file.h"
#include "audio/feature_file.h"
#include "audio/frames.h"

struct WavData;
class WavReader;
struct fe_s;  // sphinxbase's front end (fe_t)

namespace wave2feat {

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the input could not be turned into a feature file
constexpr int kExitUsage = 2;    // bad command line

struct Options {
  double wlen = 0.0;   // window length in seconds
  int nfilt = 0;       // mel filters
  double lowerf = 0.0;  // lowest filter edge, Hz
  double upperf = 0.0;  // highest filter edge, Hz
  int nfft = 0;        // requested FFT length (a power of two)
  double srate = 0.0;  // sample rate the caller expects, Hz
  int ncep = 0;        // cepstral values per frame
  std::string in;      // WAVE file
  std::string out;     // feature file
};

// Parses the arguments after the program name. Returns "" when every option
// is given exactly once with a valid value (opt filled), otherwise a text
// naming the problem.
std::string ParseOptions(int argc, const char* const* argv, Options* opt);

// The usage text, one string per line: the problem, a "Usage:" line and an
// example.
std::vector<std::string> UsageLines(const std::string& problem);

// The requested FFT length, doubled until it holds the window.
int FftLength(int requested, int windowLen);

// 16-bit analysis samples from the reader's raw values: 16-bit values as
// they are, 8-bit values centred and scaled, (x - 128) * 256.
std::vector<int16_t> AnalysisSamples(const WavData& wav);

// The sphinxbase front end set up for one window length; reused for every
// window of a file.
class FrontEnd {
 public:
  FrontEnd() = default;
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Sets up the front end for the options at sample rate `rate`. Returns ""
  // on success, otherwise a text naming the problem.
  std::string Init(const Options& opt, double rate);
  int WindowLength() const { return window_; }
  int Hop() const { return hop_; }
  int FftSize() const { return fft_; }
  int NumCep() const { return ncep_; }

  // Computes the frames of samples[0, n): frame i from samples [i*H, i*H+L)
  // only. Appends FrameCount(n, L, H) * ncep values to out. Returns "" or a
  // text naming the problem.
  std::string Compute(const int16_t* samples, int64_t n, std::vector<float>* out);
  // The same from a loaded file's raw samples (converted as AnalysisSamples
  // does, a block of frames at a time rather than all at once).
  std::string ComputeFile(const WavData& wav, std::vector<float>* out);

  // The same from an opened reader, a fixed block of frames at a time: each
  // block's values (frames x ncep, frame after frame) go to sink as they are
  // made, so neither the samples nor the features are ever held whole.
  // Returns "" or a text naming the problem; *readFailed tells a failed read
  // of the file (the text is then the reader's message) from a problem of
  // the analysis.
  using Sink = std::function<void(const float* values, size_t count)>;
  std::string ComputeStream(WavReader* in, const Sink& sink, bool* readFailed);

  // Frames first .. first + count - 1 from `block`, which holds the samples
  // from first * H on; values to dest.
  std::string Frames(const int16_t* block, int64_t first, int64_t count, float* dest);
  // "" when frames frames of ncep values fit one feature file, else the problem.
  std::string CheckFits(int64_t frames) const;

 private:
  // Makes room for frames * ncep more values in out; "" or the problem.
  std::string Reserve(int64_t frames, std::vector<float>* out);

  ::fe_s* fe_ = nullptr;
  int window_ = 0;
  int hop_ = 0;
  int fft_ = 0;
  int ncep_ = 0;
};

// The whole program: parse, read, compute, write. Prints the messages (one
// line each, standard output) and returns the exit status.
int Run(int argc, const char* const* argv);

}  // namespace wave2feat
