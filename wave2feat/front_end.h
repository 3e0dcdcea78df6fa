// The sphinxbase front end of wave2feat: one frame of `ncep` values per whole
// analysis window: windows of L samples start every H samples from the first
// sample (audio/frames.h, the same frames the identification program marks),
// and every frame is computed from its own window alone (no silence or noise
// removal, no dither).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/frames.h"
#include "base/status.h"
#include "wave2feat/options.h"

struct fe_s;  // sphinxbase's front end (fe_t)

namespace speakerkit {

struct WavData;
class WavReader;

namespace wave2feat {

// The requested FFT length, doubled until it holds the window.
int FftLength(int requested, int window_len);

// The 16-bit analysis sample of one raw value: a 16-bit value as it is, an
// 8-bit value centred and scaled, (x - 128) * 256; clamped to int16.
int16_t AnalysisSample(double v, int bits);
// AnalysisSample of every raw value of a loaded file.
std::vector<int16_t> AnalysisSamples(const WavData& wav);

// The sphinxbase front end set up for one window length; reused for every
// window of a file.
class FrontEnd {
 public:
  FrontEnd() = default;
  ~FrontEnd();
  FrontEnd(const FrontEnd&) = delete;
  FrontEnd& operator=(const FrontEnd&) = delete;

  // Sets up the front end for the options at sample rate `rate`; kBadValue
  // for settings it cannot be set up for.
  Status Init(const Options& opt, double rate);
  int WindowLength() const { return window_; }
  int Hop() const { return hop_; }
  int FftSize() const { return fft_; }
  int NumCep() const { return ncep_; }

  // Computes the frames of samples[0, n): frame i from samples [i*H, i*H+L)
  // only. Appends FrameCount(n, L, H) * ncep values to out. kBadData when
  // the frames do not fit one feature file, kNumerical for a frame the
  // front end could not make or that holds a value that is not finite.
  Status Compute(const int16_t* samples, int64_t n, std::vector<float>* out);
  // The same from a loaded file's raw samples (converted as AnalysisSamples
  // does, a block of frames at a time rather than all at once).
  Status ComputeFile(const WavData& wav, std::vector<float>* out);

  // The same from an opened reader, a fixed block of frames at a time: each
  // block's values (frames x ncep, frame after frame) go to sink as they are
  // made, so neither the samples nor the features are ever held whole.
  // Fails as Compute does, or with the reader's failure (kCannotRead) when
  // the file cannot be read.
  using Sink = std::function<void(const float* values, size_t count)>;
  Status ComputeStream(WavReader* in, const Sink& sink);

  // Lets the frames of a file of `frames` frames be computed on up to
  // threads threads, each with a front end of its own set up as this one
  // (opt and rate as given to Init), a run of consecutive frames each. Every
  // frame comes from its own window alone, so the values, and the first
  // problem told, are the same on any number of threads.
  void UseThreads(const Options& opt, double rate, int threads, int64_t frames);

  // Frames first .. first + count - 1 from `block`, which holds the samples
  // from first * H on; values to dest.
  Status Frames(const int16_t* block, int64_t first, int64_t count, float* dest);
  // Ok when frames frames of ncep values fit one feature file, else kBadData.
  Status CheckFits(int64_t frames) const;

 private:
  // Makes room for frames * ncep more values in out; fails as CheckFits.
  Status Reserve(int64_t frames, std::vector<float>* out);

  // Frames first .. first + count - 1 on this front end alone.
  Status FramesInOrder(const int16_t* block, int64_t first, int64_t count, float* dest);

  ::fe_s* fe_ = nullptr;
  std::vector<std::unique_ptr<FrontEnd>> helpers_;  // the other threads' front ends
  int window_ = 0;
  int hop_ = 0;
  int fft_ = 0;
  int ncep_ = 0;
};

}  // namespace wave2feat

}  // namespace speakerkit
