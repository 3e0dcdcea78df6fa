#include "speakerid/preprocess.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/corpus.h"
#include "audio/wav_in.h"
#include "base/parallel.h"
#include "speakerid/extractor.h"
#include "speakerid/held_console.h"
#include "speakerid/proc_files.h"
#include "speakerid/work_layout.h"

namespace {

constexpr double kClipFraction = 0.99;

}  // namespace

std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silenceRatio, int frameRate, float windowSec, int threads) {
  std::vector<unsigned char> marks;
  const int L = WindowSamples(windowSec, rate);
  const int H = HopSamples(rate, frameRate);
  const int64_t frames = FrameCount(n, L, H);
  if (frames == 0 || samples == nullptr) return marks;
  const double full_scale = std::pow(2.0, bits - 1);
  const double silence = static_cast<double>(silenceRatio) * full_scale;
  const double clip = kClipFraction * full_scale;
  // 8-bit samples are unsigned, silence at 128: they are judged around that
  // midpoint. Signed 16-bit samples are judged as they are (x - 0 is x).
  const double midpoint = bits == 8 ? 128.0 : 0.0;
  marks.resize(static_cast<size_t>(frames));
  // Every mark depends on its own frame only: pieces of frames side by side.
  const int64_t kPiece = 1024;
  const size_t pieces = static_cast<size_t>((frames + kPiece - 1) / kPiece);
  ParallelFor(pieces, threads > 0 ? threads : DefaultThreadCount(), [&](size_t piece) {
    const int64_t first = static_cast<int64_t>(piece) * kPiece;
    const int64_t last = std::min(frames, first + kPiece);
    for (int64_t i = first; i < last; ++i) {
      const double* x = samples + i * H;
      double sum = 0.0;
      bool clipped = false;
      for (int j = 0; j < L; ++j) {
        const double v = x[j] - midpoint;
        sum += std::fabs(v);
        if (v > clip) clipped = true;  // signed: only positive peaks clip
      }
      const double mean_abs = sum / L;
      marks[static_cast<size_t>(i)] = (mean_abs < silence || clipped) ? 1 : 0;
    }
  });
  return marks;
}

namespace {

// The steps of one utterance; extract(args) runs the extractor.
template <class Extract>
Outcome PreProcessSteps(const std::string& wavPath, const std::string& outDir, const std::string& wavName,
                        float silenceRatio, int numCep, int frameRate, float windowSec, int mark_threads,
                        Extract extract) {
  std::vector<std::string> args;
  {
    WavData wav;
    if (const char* msg = WavLoad(wavPath.c_str(), &wav)) return Outcome::Failure(msg, 255);
    if (wav.num_channels != 1) return Outcome::Failure("Only support 1 channel wave right now.", 255);

    const std::vector<unsigned char> marks =
        ComputeFrameMarks(wav.samples.data(), static_cast<int64_t>(wav.samples.size()), wav.sample_rate_hz,
                          wav.bits_per_sample, silenceRatio, frameRate, windowSec, mark_threads);
    // A mark file that cannot be written whole ends the run: without it the
    // utterance's frames would silently be left out of the test or model.
    const std::string mark_path = outDir + work::MarkName(wavName);
    FILE* f = std::fopen(mark_path.c_str(), "wb");
    if (f == nullptr) return Outcome::Failure("Open file " + mark_path + " failed!", 255);
    if (!marks.empty()) std::fwrite(marks.data(), 1, marks.size(), f);
    if (!CloseChecked(f)) {
      std::remove(mark_path.c_str());
      return Outcome::Failure("Open file " + mark_path + " failed!", 255);
    }
    args = ExtractorArgs(wavPath, outDir + work::FeatureName(wavName), wav.sample_rate_hz, numCep);
  }  // the samples are released before the extractor runs
  if (std::system(nullptr) == 0) return Outcome::Failure("command processor is not available for MFCC Calculation", 1);
  extract(args);
  return Outcome::Success();
}

// One utterance preprocessed beside others, its console output held back.
struct HeldUtterance {
  Outcome outcome;
  HeldExtractorRun extractor;
};

// What an utterance held back, in the order it would have printed it,
// shown now or added to console.
void ShowHeld(const HeldUtterance& h, HeldConsole* console) {
  HeldConsole now;
  HeldConsole* to = console != nullptr ? console : &now;
  if (!h.extractor.start_problem.empty()) to->Line(h.extractor.start_problem);
  to->Out(h.extractor.out);
  to->Err(h.extractor.err);
  now.Show();
}

}  // namespace

Outcome PreProcessUtterance(const std::string& wavPath, const std::string& outDir, const std::string& wavName,
                            float silenceRatio, int numCep, int frameRate, float windowSec) {
  return PreProcessSteps(wavPath, outDir, wavName, silenceRatio, numCep, frameRate, windowSec, 0,
                         [](const std::vector<std::string>& args) { RunExtractor(args); });
}

Outcome PreProcessUtterances(const std::string& speakerDir, const std::vector<std::string>& names,
                             const std::string& outDir, float silenceRatio, int numCep, int frameRate, float windowSec,
                             int threads, HeldConsole* console, std::string* failed_name, int extractor_threads) {
  if (console == nullptr && (threads <= 1 || names.size() <= 1)) {
    for (const std::string& name : names) {
      const Outcome o =
          PreProcessUtterance(CorpusPath(speakerDir, name), outDir, name, silenceRatio, numCep, frameRate, windowSec);
      if (!o.ok) {
        if (failed_name != nullptr) *failed_name = name;
        return o;
      }
    }
    return Outcome::Success();
  }
  size_t start = 0;
  while (start < names.size()) {
    // The next group: up to threads utterances within the byte budget.
    size_t end = start;
    int64_t bytes = 0;
    while (end < names.size() && end - start < static_cast<size_t>(threads)) {
      struct stat st;
      const int64_t size = stat(CorpusPath(speakerDir, names[end]).c_str(), &st) == 0 ? st.st_size : 0;
      if (end > start && bytes + size > kPreprocessBytes) break;
      bytes += size;
      ++end;
    }
    std::vector<HeldUtterance> held(end - start);
    const int each = extractor_threads > 0 ? std::max(1, extractor_threads / static_cast<int>(held.size())) : 0;
    ParallelFor(held.size(), std::max(threads, 1), [&](size_t k) {
      const std::string& name = names[start + k];
      held[k].outcome = PreProcessSteps(
          CorpusPath(speakerDir, name), outDir, name, silenceRatio, numCep, frameRate, windowSec, 1,
          [&](const std::vector<std::string>& args) { held[k].extractor = RunExtractorHeld(args, each); });
    });
    for (size_t k = 0; k < held.size(); ++k) {
      ShowHeld(held[k], console);
      if (held[k].outcome.ok) continue;
      // One after another would have stopped here: the later utterances'
      // files go again.
      for (size_t later = start + k + 1; later < end; ++later) {
        std::remove((outDir + work::MarkName(names[later])).c_str());
        std::remove((outDir + work::FeatureName(names[later])).c_str());
      }
      if (failed_name != nullptr) *failed_name = names[start + k];
      return held[k].outcome;
    }
    start = end;
  }
  return Outcome::Success();
}

int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio, int numCep,
                 int frameRate, float windowSec) {
  ExitOnFailure(PreProcessUtterance(wavPath, outDir, wavName, silenceRatio, numCep, frameRate, windowSec));
  return 1;
}
