#include "speakerid/preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/wav_in.h"
#include "gmm/parallel.h"
#include "speakerid/extractor.h"
#include "speakerid/proc_files.h"

namespace {

constexpr double kClipFraction = 0.99;

}  // namespace

std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silenceRatio, int frameRate, float windowSec) {
  std::vector<unsigned char> marks;
  const int L = WindowSamples(windowSec, rate);
  const int H = HopSamples(rate, frameRate);
  const int64_t frames = FrameCount(n, L, H);
  if (frames == 0 || samples == nullptr) return marks;
  const double fullScale = std::pow(2.0, bits - 1);
  const double silence = static_cast<double>(silenceRatio) * fullScale;
  const double clip = kClipFraction * fullScale;
  marks.resize(static_cast<size_t>(frames));
  // Every mark depends on its own frame only: pieces of frames side by side.
  const int64_t kPiece = 1024;
  const size_t pieces = static_cast<size_t>((frames + kPiece - 1) / kPiece);
  ParallelFor(pieces, DefaultThreadCount(), [&](size_t piece) {
    const int64_t first = static_cast<int64_t>(piece) * kPiece;
    const int64_t last = std::min(frames, first + kPiece);
    for (int64_t i = first; i < last; ++i) {
      const double* x = samples + i * H;
      double sum = 0.0;
      bool clipped = false;
      for (int j = 0; j < L; ++j) {
        sum += std::fabs(x[j]);
        if (x[j] > clip) clipped = true;  // signed: only positive peaks clip
      }
      const double meanAbs = sum / L;
      marks[static_cast<size_t>(i)] = (meanAbs < silence || clipped) ? 1 : 0;
    }
  });
  return marks;
}

Outcome PreProcessUtterance(const std::string& wavPath, const std::string& outDir, const std::string& wavName,
                            float silenceRatio, int numCep, int frameRate, float windowSec) {
  WavData wav;
  if (const char* msg = wav_load(wavPath.c_str(), &wav)) return Outcome::Failure(msg, 255);
  if (wav.num_channels != 1) return Outcome::Failure("Only support 1 channel wave right now.", 255);

  const std::vector<unsigned char> marks =
      ComputeFrameMarks(wav.samples.data(), static_cast<int64_t>(wav.samples.size()), wav.sample_rate_hz,
                        wav.bits_per_sample, silenceRatio, frameRate, windowSec);
  const std::string markPath = outDir + ReplaceLast3(wavName, "mrk");
  if (FILE* f = std::fopen(markPath.c_str(), "wb")) {
    if (!marks.empty()) std::fwrite(marks.data(), 1, marks.size(), f);
    std::fclose(f);
  }

  const std::vector<std::string> args =
      ExtractorArgs(wavPath, outDir + ReplaceLast3(wavName, "mfc"), wav.sample_rate_hz, numCep);
  if (std::system(nullptr) == 0) return Outcome::Failure("command processor is not available for MFCC Calculation", 1);
  RunExtractor(args);
  return Outcome::Success();
}

int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio,
                 int numCep, int frameRate, float windowSec) {
  ExitOnFailure(PreProcessUtterance(wavPath, outDir, wavName, silenceRatio, numCep, frameRate, windowSec));
  return 1;
}
