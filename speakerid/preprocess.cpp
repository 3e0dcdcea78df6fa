#include "speakerid/preprocess.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "audio/corpus.h"
#include "audio/frame_blocks.h"
#include "audio/wav_in.h"
#include "base/parallel.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "audio/proc_files.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

constexpr double kClipFraction = 0.99;

// The mark rule of one utterance: frame geometry and the two thresholds.
struct MarkRule {
  int window = 0;  // L
  int hop = 0;     // H
  double midpoint = 0.0;
  double silence = 0.0;
  double clip = 0.0;
};

MarkRule MakeMarkRule(double rate, int bits, float silence_ratio, int frame_rate, float window_sec) {
  MarkRule r;
  r.window = WindowSamples(window_sec, rate);
  r.hop = HopSamples(rate, frame_rate);
  const double full_scale = std::pow(2.0, bits - 1);
  r.silence = static_cast<double>(silence_ratio) * full_scale;
  r.clip = kClipFraction * full_scale;
  // 8-bit samples are unsigned, silence at 128: they are judged around that
  // midpoint. Signed 16-bit samples are judged as they are (x - 0 is x).
  r.midpoint = bits == 8 ? 128.0 : 0.0;
  return r;
}

// Marks count frames whose first sample is x[0], the next every H samples.
// Samples in double (whole-file readers, the Python module) are summed in
// double; the file's integers (8 or 16 bits) as integers: every
// |x - midpoint| is an integer of at most 2^15, so every partial sum of a
// window is an integer far below 2^53, exact in double, and both sums are the
// same number. A window clips where its largest x - midpoint is above the
// threshold (signed: only positive peaks clip).
template <class Sample>
void MarkFrames(const MarkRule& r, const Sample* x, int64_t count, unsigned char* marks) {
  using Sum = std::conditional_t<std::is_floating_point_v<Sample>, double, int64_t>;
  const Sum midpoint = static_cast<Sum>(r.midpoint);
  for (int64_t i = 0; i < count; ++i, x += r.hop) {
    Sum sum = 0, peak = std::numeric_limits<Sum>::lowest();
    for (int j = 0; j < r.window; ++j) {
      const Sum v = static_cast<Sum>(x[j]) - midpoint;
      sum += v < 0 ? -v : v;
      peak = std::max(peak, v);
    }
    const bool clipped = r.window > 0 && static_cast<double>(peak) > r.clip;
    const double mean_abs = static_cast<double>(sum) / r.window;
    marks[i] = (mean_abs < r.silence || clipped) ? 1 : 0;
  }
}

// Frames marked as one piece of work on several threads.
constexpr int64_t kMarkPiece = 1024;

// Marks count frames from x[0] in pieces of kMarkPiece frames side by side.
template <class Sample>
void MarkFramesInPieces(const MarkRule& r, const Sample* x, int64_t count, int threads, unsigned char* marks) {
  const size_t pieces = static_cast<size_t>((count + kMarkPiece - 1) / kMarkPiece);
  ParallelFor(pieces, threads, [&](size_t piece) {
    const int64_t first = static_cast<int64_t>(piece) * kMarkPiece;
    MarkFrames(r, x + first * r.hop, std::min(count, first + kMarkPiece) - first, marks + first);
  });
}

}  // namespace

std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silence_ratio, int frame_rate, float window_sec, int threads) {
  std::vector<unsigned char> marks;
  const MarkRule r = MakeMarkRule(rate, bits, silence_ratio, frame_rate, window_sec);
  const int64_t frames = FrameCount(n, r.window, r.hop);
  if (frames == 0 || samples == nullptr) return marks;
  marks.resize(static_cast<size_t>(frames));
  // Every mark depends on its own frame only: pieces of frames side by side.
  MarkFramesInPieces(r, samples, frames, threads > 0 ? threads : DefaultThreadCount(), marks.data());
  return marks;
}

namespace {

// The marks of the file open in wav (mono), read a block of samples at a
// time into one buffer (audio/frame_blocks.h). Returns ok or the reader's
// failure.
template <class Sample>
Status MarkFileFrames(WavReader* wav, const MarkRule& r, int threads, std::vector<unsigned char>* marks) {
  const int64_t frames = FrameCount(wav->NumSamples(), r.window, r.hop);
  marks->assign(static_cast<size_t>(frames), 0);
  const auto read = [wav](Sample* to, int64_t count) { return wav->ReadSamples(to, count); };
  return ForEachFrameBlock<Sample>(
      frames, r.window, r.hop, kMarkPiece * std::max(threads, 1), read, [wav](int64_t n) { return wav->Skip(n); },
      [&](const Sample* block, int64_t first, int64_t count) {
        MarkFramesInPieces(r, block, count, threads, marks->data() + first);
        return true;
      });
}

// The marks of the file open in wav (mono) from its samples read whole into
// *samples, as HeardUtterance holds them. Returns ok or the reader's
// failure.
Status MarkWholeFile(WavReader* wav, const MarkRule& r, int threads, std::vector<int16_t>* samples,
                     std::vector<unsigned char>* marks) {
  const int64_t n = wav->NumSamples();
  samples->assign(static_cast<size_t>(n), 0);
  if (wav->BitsPerSample() == 8) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n));
    if (Status read = wav->ReadSamples(bytes.data(), n); !read.IsOk()) return read;
    std::copy(bytes.begin(), bytes.end(), samples->begin());
  } else if (Status read = wav->ReadSamples(samples->data(), n); !read.IsOk()) {
    return read;
  }
  const int64_t frames = FrameCount(n, r.window, r.hop);
  marks->assign(static_cast<size_t>(frames), 0);
  // 8-bit values held in 16 bits are the same integers around the same
  // midpoint: the same sums, the same marks.
  MarkFramesInPieces(r, samples->data(), frames, threads, marks->data());
  return Status::Ok();
}

}  // namespace

namespace {

// The steps of one utterance (the utterance-th of its group); extract(args)
// runs the extractor.
template <class Extract>
Status PreProcessSteps(const std::string& wav_path, const std::string& out_dir, const std::string& wav_name,
                       float silence_ratio, int num_cep, int frame_rate, float window_sec, int mark_threads,
                       const std::string& program, const SampleUse& use, size_t utterance, std::string* unusable,
                       Extract extract) {
  std::vector<std::string> args;
  {
    // The samples are read a block at a time (the checks and messages are
    // WavLoad's): the marks need no copy of the whole file. A use of the
    // samples takes the whole file, read once for both.
    WavReader wav;
    // A file left out (unusable given) is no failure: why goes there instead.
    if (Status opened = wav.Open(wav_path.c_str()); !opened.IsOk()) {
      if (unusable == nullptr) return opened;
      *unusable = opened.message;
      return Status::Ok();
    }
    if (wav.NumChannels() != 1) {
      if (unusable == nullptr) return Status::Fail(FailureCode::kBadContent, "Only support 1 channel wave right now.");
      *unusable = OnlyMonoLine(wav.NumChannels());
      return Status::Ok();
    }

    std::vector<unsigned char> marks;
    const MarkRule rule = MakeMarkRule(wav.SampleRateHz(), wav.BitsPerSample(), silence_ratio, frame_rate, window_sec);
    const int threads = mark_threads > 0 ? mark_threads : DefaultThreadCount();
    std::vector<int16_t> samples;  // the whole file, for use
    const Status marked = use                        ? MarkWholeFile(&wav, rule, threads, &samples, &marks)
                          : wav.BitsPerSample() == 8 ? MarkFileFrames<uint8_t>(&wav, rule, threads, &marks)
                                                     : MarkFileFrames<int16_t>(&wav, rule, threads, &marks);
    if (!marked.IsOk()) return marked;
    if (use) use(utterance, {samples.data(), samples.size(), wav.SampleRateHz(), wav.BitsPerSample()});
    // A mark file that cannot be written whole ends the run: without it the
    // utterance's frames would silently be left out of the test or model.
    const std::string mark_path = out_dir + work::MarkName(wav_name);
    FILE* f = std::fopen(mark_path.c_str(), "wb");
    if (f == nullptr) return Status::Fail(FailureCode::kCannotWrite, "Open file " + mark_path + " failed!");
    if (!marks.empty()) std::fwrite(marks.data(), 1, marks.size(), f);
    if (!CloseChecked(f)) {
      std::remove(mark_path.c_str());
      return Status::Fail(FailureCode::kCannotWrite, "Open file " + mark_path + " failed!");
    }
    args = ExtractorArgs(wav_path, out_dir + work::FeatureName(wav_name), wav.SampleRateHz(), num_cep, program);
  }  // the samples are released before the extractor runs
  if (std::system(nullptr) == 0)
    return Status::Fail(FailureCode::kMissingProgram, "command processor is not available for MFCC Calculation", 1);
  extract(args);
  return Status::Ok();
}

// One utterance preprocessed beside others, its console output held back.
struct HeldUtterance {
  Status outcome;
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

Status PreProcessUtterance(const std::string& wav_path, const std::string& out_dir, const std::string& wav_name,
                           float silence_ratio, int num_cep, int frame_rate, float window_sec,
                           const Extractor& extractor, const SampleUse& use, std::string* unusable) {
  if (unusable != nullptr) unusable->clear();
  return PreProcessSteps(wav_path, out_dir, wav_name, silence_ratio, num_cep, frame_rate, window_sec, 0, extractor.path,
                         use, 0, unusable,
                         [&](const std::vector<std::string>& args) { RunExtractor(args, extractor.fix); });
}

Status PreProcessUtterances(const std::string& speaker_dir, const std::vector<std::string>& names,
                            const std::string& out_dir, float silence_ratio, int num_cep, int frame_rate,
                            float window_sec, int threads, HeldConsole* console, int extractor_threads,
                            const Extractor& extractor, const SampleUse& use) {
  if (console == nullptr && (threads <= 1 || names.size() <= 1)) {
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string& name = names[k];
      const SampleUse use_k = use ? [&use, k](size_t, const HeardUtterance& h) { use(k, h); } : SampleUse();
      Status o = PreProcessUtterance(CorpusPath(speaker_dir, name), out_dir, name, silence_ratio, num_cep, frame_rate,
                                     window_sec, extractor, use_k);
      if (!o.IsOk()) {
        o.item = name;
        return o;
      }
    }
    return Status::Ok();
  }
  size_t start = 0;
  while (start < names.size()) {
    // The next group: up to threads utterances within the byte budget.
    size_t end = start;
    int64_t bytes = 0;
    while (end < names.size() && end - start < static_cast<size_t>(threads)) {
      struct stat st;
      const int64_t size = stat(CorpusPath(speaker_dir, names[end]).c_str(), &st) == 0 ? st.st_size : 0;
      if (end > start && bytes + size > kPreprocessBytes) break;
      bytes += size;
      ++end;
    }
    std::vector<HeldUtterance> held(end - start);
    const int each = extractor_threads > 0 ? std::max(1, extractor_threads / static_cast<int>(held.size())) : 0;
    ParallelFor(held.size(), std::max(threads, 1), [&](size_t k) {
      const std::string& name = names[start + k];
      held[k].outcome =
          PreProcessSteps(CorpusPath(speaker_dir, name), out_dir, name, silence_ratio, num_cep, frame_rate, window_sec,
                          1, extractor.path, use, start + k, nullptr, [&](const std::vector<std::string>& args) {
                            held[k].extractor = RunExtractorHeld(args, each, extractor.fix);
                          });
    });
    for (size_t k = 0; k < held.size(); ++k) {
      ShowHeld(held[k], console);
      if (held[k].outcome.IsOk()) continue;
      // One after another would have stopped here: the later utterances'
      // files go again.
      for (size_t later = start + k + 1; later < end; ++later) {
        std::remove((out_dir + work::MarkName(names[later])).c_str());
        std::remove((out_dir + work::FeatureName(names[later])).c_str());
      }
      held[k].outcome.item = names[start + k];
      return held[k].outcome;
    }
    start = end;
  }
  return Status::Ok();
}

}  // namespace speakerkit

using speakerkit::ExitOnFailure;
using speakerkit::PreProcessUtterance;

int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio, int numCep,
                 int frameRate, float windowSec) {
  ExitOnFailure(PreProcessUtterance(wavPath, outDir, wavName, silenceRatio, numCep, frameRate, windowSec));
  return 1;
}
