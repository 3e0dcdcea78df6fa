// Preprocessing of one utterance for identification and training: frame
// marks (dropped: silent or clipped) in a mark file, then the extractor call
// that writes the utterance's feature file beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/frames.h"
#include "base/status.h"
#include "speakerid/extractor.h"

namespace speakerkit {

// Analysis window of the marks in seconds (single precision, as the marks
// hold it; the extractor is given the double 0.0232).
constexpr float kWindowSec = 0.0232f;

// Frame marks of a whole utterance: one byte per frame (audio/frames.h:
// WindowSamples(window_sec, rate) samples every HopSamples(rate, frame_rate)
// samples), 1 when the frame's mean absolute sample is below silence_ratio of
// full scale 2^(bits-1) or a sample is above 0.99 of it, else 0. 8-bit
// samples (0 to 255) are taken around their midpoint 128, 16-bit ones as
// they are.
// The frames are marked in pieces on up to threads threads (0: the
// DefaultThreadCount of base/parallel.h); the marks are the same on any number.
std::vector<unsigned char> ComputeFrameMarks(const double* samples, int64_t n, double rate, int bits,
                                             float silence_ratio, int frame_rate, float window_sec, int threads = 0);

// The samples of one utterance as its marks were made from them, for
// measures that would otherwise read the file again: every sample of the
// data chunk as a 16-bit value (8-bit values 0..255 unchanged), the rate and
// the bits per sample of the file.
struct HeardUtterance {
  const int16_t* samples = nullptr;
  size_t count = 0;
  double rate = 0.0;
  int bits = 0;
};
// Called with the position of the utterance among those preprocessed (0 for
// a single one) and its samples, once per utterance whose marks were made,
// before its extractor runs; on the thread that made them.
using SampleUse = std::function<void(size_t utterance, const HeardUtterance& heard)>;

// Marks each frame of wav_path in out_dir + name-with-"mrk", then runs the
// extractor to write out_dir + name-with-"mfc". out_dir ends in the separator.
// Never ends the process: a file that cannot be read (the WAVE reader's
// message, status 255), one that is not mono ("Only support 1 channel wave
// right now.", 255), a mark file that cannot be written whole ("Open file
// <path> failed!", 255, no mark file left) or a missing command processor
// ("command processor is not available for MFCC Calculation", 1) is
// returned as the failure. The extractor started is extractor.path. With a
// use, the file is read whole once and its samples are handed to use as
// well (the marks are the same); without one, a block at a time. With
// unusable, a file the reader refuses or one that is not mono is left out
// instead: nothing is made, *unusable gets the reader's message or
// OnlyMonoLine (audio/wav_in.h), and the result is success (*unusable
// empty otherwise).
Status PreProcessUtterance(const std::string& wav_path, const std::string& out_dir, const std::string& wav_name,
                           float silence_ratio, int num_cep, int frame_rate, float window_sec,
                           const Extractor& extractor = Extractor(), const SampleUse& use = SampleUse(),
                           std::string* unusable = nullptr);

// PreProcessUtterance over the utterances names of speaker_dir, in that
// order, into out_dir, up to threads of them side by side: the console
// output (the extractor's standard output and error held back and shown in
// utterance order), the files and the returned failure are those of one
// utterance after another, which stops at the first failure. The files of
// utterances after a failed one, made side by side with it, are removed
// again; out_dir must be a folder this run made. Utterances are taken in
// groups of at most threads whose files hold at most 256 MiB together (one
// larger file alone), so memory stays bounded. threads <= 1: one after
// another. With a console, everything the step would print (the
// extractor's output included) is held there instead. A failure names the
// utterance that failed in its item. extractor_threads >
// 0 is the number of threads the extractors of a group share (each gets
// that number over the group's size, at least 1; ExtractorEnvironment); 0
// leaves each extractor its own default. The extractor started is
// extractor.path; use, when given, receives each utterance's samples
// (utterance: its index in names), possibly from several threads at once.
class HeldConsole;
// Bytes of WAVE files preprocessed side by side at most (a larger file goes
// alone); the test speakers prepared ahead of their turn share the same
// budget.
constexpr int64_t kPreprocessBytes = int64_t{256} << 20;
Status PreProcessUtterances(const std::string& speaker_dir, const std::vector<std::string>& names,
                            const std::string& out_dir, float silence_ratio, int num_cep, int frame_rate,
                            float window_sec, int threads, HeldConsole* console = nullptr, int extractor_threads = 0,
                            const Extractor& extractor = Extractor(), const SampleUse& use = SampleUse());

}  // namespace speakerkit

// PreProcessUtterance that prints the failure line and ends the process with
// its status. Returns 1.
int MyPreProcess(std::string wavPath, std::string outDir, std::string wavName, float silenceRatio, int numCep,
                 int frameRate, float windowSec);
