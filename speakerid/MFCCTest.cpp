#include "speakerid/MFCCTest.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/corpus.h"
#include "base/atomic_file.h"  // Printable
#include "base/parallel.h"
#include "linalg/Matrix.h"
#include "base/held_console.h"
#include "audio/proc_files.h"
#include "speakerid/scores_table.h"
#include "speakerid/scoring.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

Outcome PrepareSpeaker(const std::string& speakerDir, const std::string& procDir, const std::string& speakerName,
                       float silenceRatio, HeldConsole* console, bool* created, int extractor_threads,
                       const Extractor& extractor) {
  if (created != nullptr) *created = false;
  const std::string out_prefix = work::SpeakerPrefix(procDir, speakerName);
  const int made = mkdir(work::SpeakerDir(procDir, speakerName).c_str(), 0777);
  if (made != 0 && errno == EEXIST) {
    // The designed line, then what to do about it: a speaker is tested once
    // per processing folder.
    return Outcome::Failure("Creating directory " + speakerName +
                                " failed! Speaker with same name already exists!\nTo test again, remove " + procDir +
                                " first (" + work::kResultsFile +
                                " keeps every run's lines: remove it too for a fresh one)",
                            255);
  }
  if (created != nullptr) *created = made == 0;
  // A speaker that cannot be prepared leaves no folder of its own behind, so
  // that no half-prepared speaker looks like one that was tested.
  const auto failed = [&](Outcome o) {
    if (made == 0) RemoveOwnFolder(work::SpeakerDir(procDir, speakerName));
    return o;
  };
  // Utterances side by side; output and files as one after another.
  std::string failed_name;
  Outcome pre =
      PreProcessUtterances(speakerDir, ListUtterances(speakerDir), out_prefix, silenceRatio, kNumCep, kFrameRate,
                           kWindowSec, DefaultThreadCount(), console, &failed_name, extractor_threads, extractor);
  if (!pre.ok) {
    // The message (the reader's, fixed by design) follows a line that names
    // the speaker and the file, as the speaker's heading comes only later.
    pre.message = "Speaker " + speakerName + ", file " + CorpusPath(speakerDir, failed_name) + ":\n" + pre.message;
    return failed(pre);
  }
  const std::string feature_path = work::TestFramesPath(procDir, speakerName);
  long written = 0;
  if (Outcome o = WriteKeptFrames(out_prefix, feature_path, &written, console, extractor_threads); !o.ok) {
    return failed(o);
  }
  if (written == 0) {
    const std::string other = NoWaveFormLine(speakerName, speakerDir);
    if (!other.empty()) SayLine(console, other);
    SayLine(console, "Speaker " + speakerName + " has no usable frames");
  }
  return Outcome::Success();
}

FeaturesAhead ReadFeaturesAhead(const std::string& procDir, const std::string& speakerName, int threads) {
  FeaturesAhead ahead;
  const std::string feature_path = work::TestFramesPath(procDir, speakerName);
  FileStamp after;
  if (!StampFile(feature_path, &ahead.stamp) || !ahead.stamp.Regular()) return ahead;
  if (!ReadTestFeatures(feature_path, kNumCep, &ahead.frames, threads).ok) return ahead;
  ahead.ready = StampFile(feature_path, &after) && after == ahead.stamp;
  return ahead;
}

Outcome ScoreSpeaker(const std::string& procDir, int numModels, const std::string* modelNames,
                     const std::string& speakerName, std::vector<ScoreRow>* score_rows, EarlyModels* early,
                     const FeaturesAhead* ahead) {
  const std::string feature_path = work::TestFramesPath(procDir, speakerName);
  const auto scorers = LoadScorers(numModels, modelNames, kNumCep, early);
  FileStamp now;
  const bool reuse = ahead != nullptr && ahead->ready && StampFile(feature_path, &now) && now == ahead->stamp;
  Matrix read_now;
  if (!reuse) {
    if (Outcome o = ReadTestFeatures(feature_path, kNumCep, &read_now); !o.ok) return o;
  }
  const Matrix& test = reuse ? ahead->frames : read_now;

  const std::string results_failed = std::string("Open file") + work::kResultsFile + " failed!";
  FILE* results = std::fopen(work::kResultsFile, "a");
  if (results == nullptr) return Outcome::Failure(results_failed, 255);
  PrintLine("Testing " + speakerName + "...");
  // A closed-set test only names trained speakers: one without a model of
  // its own can only be missed, which the accuracy alone does not show.
  if (std::find(modelNames, modelNames + std::max(numModels, 0), speakerName) == modelNames + std::max(numModels, 0)) {
    PrintLine("Speaker " + Printable(speakerName) + " has no trained model: it counts as a miss");
  }

  std::vector<MyScore> scores = ScoreFrames(test.Array(), test.RowSize(), kNumCep, scorers, modelNames);
  RankScores(&scores);
  if (score_rows != nullptr) AddScoreRows(speakerName, scores, score_rows);
  if (!scores.empty()) {
    std::fprintf(results, "%s\t", speakerName.c_str());
    std::fprintf(results, "%s\r\n", scores.back().name.c_str());
  }
  if (!CloseChecked(results)) return Outcome::Failure(results_failed, 255);
  return Outcome::Success();
}

Outcome TestSpeaker(const std::string& speakerDir, const std::string& procDir, int numModels,
                    const std::string* modelNames, const std::string& speakerName, float silenceRatio,
                    std::vector<ScoreRow>* score_rows, const Extractor& extractor) {
  if (Outcome o = PrepareSpeaker(speakerDir, procDir, speakerName, silenceRatio, nullptr, nullptr, 0, extractor);
      !o.ok) {
    return o;
  }
  return ScoreSpeaker(procDir, numModels, modelNames, speakerName, score_rows);
}

}  // namespace speakerkit

using speakerkit::ExitOnFailure;
using speakerkit::TestSpeaker;

int MFCCTest(std::string speakerDir, std::string procDir, int numModels, std::string* modelNames,
             std::string speakerName, float silenceRatio) {
  ExitOnFailure(TestSpeaker(speakerDir, procDir, numModels, modelNames, speakerName, silenceRatio));
  return 0;
}
