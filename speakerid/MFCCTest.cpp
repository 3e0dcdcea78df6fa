/*
 * Identifies one test speaker against the trained models, in two stages joined by a frame file on
 * disk. PrepareSpeaker claims the speaker's folder, analyses the utterances and gathers the kept
 * frames into that file; ScoreSpeaker reads it, scores it against the models and appends the best
 * match to the results file. TestSpeaker runs the two in that order, and MFCCTest wraps it for
 * callers outside the namespace. When the stages are run apart, ReadFeaturesAhead can load the
 * frames early, and ScoreSpeaker takes them only if the file's stamp has not changed since.
 */
#include "speakerid/MFCCTest.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/corpus.h"
#include "base/atomic_file.h"  // Printable
#include "base/console.h"
#include "base/parallel.h"
#include "linalg/Matrix.h"
#include "base/held_console.h"
#include "audio/proc_files.h"
#include "speakerid/scores_table.h"
#include "speakerid/scoring.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

// When created is given, it tells whether this call made the speaker's folder. It stays true after
// a later failure that removes the folder again, so read it together with the returned status.
Status PrepareSpeaker(const std::string& speaker_dir, const std::string& proc_dir, const std::string& speaker_name,
                      float silence_ratio, HeldConsole* console, bool* created, int extractor_threads,
                      const Extractor& extractor) {
  if (created != nullptr) *created = false;
  const std::string out_prefix = work::SpeakerPrefix(proc_dir, speaker_name);
  // mkdir both tests for the folder and claims it in one step, so two runs cannot both take the
  // same speaker. Only EEXIST ends the call here; after another error made is nonzero and the work
  // goes on, to fail where files are written.
  const int made = mkdir(work::SpeakerDir(proc_dir, speaker_name).c_str(), 0777);
  if (made != 0 && errno == EEXIST) {
    // The designed line, then what to do about it: a speaker is tested once
    // per processing folder.
    return Status::Fail(FailureCode::kCannotWrite,
                        "Creating directory " + speaker_name +
                            " failed! Speaker with same name already exists!\nTo test again, remove " + proc_dir +
                            " first (" + work::kResultsFile +
                            " keeps every run's lines: remove it too for a fresh one)");
  }
  if (created != nullptr) *created = made == 0;
  // A speaker that cannot be prepared leaves no folder of its own behind, so
  // that no half-prepared speaker looks like one that was tested.
  const auto failed = [&](Status o) {
    // Only a folder made by this call is removed.
    if (made == 0) RemoveOwnFolder(work::SpeakerDir(proc_dir, speaker_name));
    return o;
  };
  // Utterances side by side; output and files as one after another.
  Status pre =
      PreProcessUtterances(speaker_dir, ListUtterances(speaker_dir), out_prefix, silence_ratio, kNumCep, kFrameRate,
                           kWindowSec, DefaultThreadCount(), console, extractor_threads, extractor);
  if (!pre.IsOk()) {
    // The message (the reader's, fixed by design) follows a line that names
    // the speaker and the file, as the speaker's heading comes only later.
    pre.message = "Speaker " + speaker_name + ", file " + CorpusPath(speaker_dir, pre.item) + ":\n" + pre.message;
    return failed(pre);
  }
  const std::string feature_path = work::TestFramesPath(proc_dir, speaker_name);
  long written = 0;
  if (Status o = WriteKeptFrames(out_prefix, feature_path, &written, console, extractor_threads); !o.IsOk()) {
    return failed(o);
  }
  // No frames is reported but is not a failure: the folder stays and the status is Ok.
  // NoWaveFormLine's text is printed only when it has something to say.
  if (written == 0) {
    const std::string other = NoWaveFormLine(speaker_name, speaker_dir);
    if (!other.empty()) SayLine(console, other);
    SayLine(console, "Speaker " + speaker_name + " has no usable frames");
  }
  return Status::Ok();
}

// Reports no error: on any problem it returns without setting ready, and ScoreSpeaker then reads
// the file itself and returns the failure.
FeaturesAhead ReadFeaturesAhead(const std::string& proc_dir, const std::string& speaker_name, int threads) {
  FeaturesAhead ahead;
  const std::string feature_path = work::TestFramesPath(proc_dir, speaker_name);
  FileStamp after;
  if (!StampFile(feature_path, &ahead.stamp) || !ahead.stamp.Regular()) return ahead;
  if (!ReadTestFeatures(feature_path, kNumCep, &ahead.frames, threads).IsOk()) return ahead;
  // The stamp is taken before and after the read, so a file rewritten in between is not marked
  // ready.
  ahead.ready = StampFile(feature_path, &after) && after == ahead.stamp;
  return ahead;
}

Status ScoreSpeaker(const std::string& proc_dir, int num_models, const std::string* model_names,
                    const std::string& speaker_name, std::vector<ScoreRow>* score_rows, EarlyModels* early,
                    const FeaturesAhead* ahead) {
  const std::string feature_path = work::TestFramesPath(proc_dir, speaker_name);
  const auto scorers = LoadScorers(num_models, model_names, kNumCep, early);
  FileStamp now;
  // A third stamp, taken now, catches a file changed between reading ahead and scoring. The order
  // of the tests keeps a null ahead from being followed.
  const bool reuse = ahead != nullptr && ahead->ready && StampFile(feature_path, &now) && now == ahead->stamp;
  Matrix read_now;
  if (!reuse) {
    if (Status o = ReadTestFeatures(feature_path, kNumCep, &read_now); !o.IsOk()) return o;
  }
  // A reference, so the frames are not copied; ahead must stay alive and unchanged until this call
  // returns.
  const Matrix& test = reuse ? ahead->frames : read_now;

  const std::string results_failed = std::string("Open file") + work::kResultsFile + " failed!";
  // Opened before the heading and the scoring, so a results file that cannot be written fails
  // early. Append mode keeps the lines of earlier speakers and runs.
  FILE* results = std::fopen(work::kResultsFile, "a");
  if (results == nullptr) return Status::Fail(FailureCode::kCannotWrite, results_failed);
  PrintLine("Testing " + speaker_name + "...");
  // A closed-set test only names trained speakers: one without a model of
  // its own can only be missed, which the accuracy alone does not show.
  if (std::find(model_names, model_names + std::max(num_models, 0), speaker_name) ==
      model_names + std::max(num_models, 0)) {
    PrintLine("Speaker " + Printable(speaker_name) + " has no trained model: it counts as a miss");
  }

  std::vector<MyScore> scores = ScoreFrames(test.Array(), test.RowSize(), kNumCep, scorers, model_names);
  // Must precede both uses below: the best model is taken from the end of the ranked list, and the
  // score rows are added from it in that order.
  RankScores(&scores);
  if (score_rows != nullptr) AddScoreRows(speaker_name, scores, score_rows);
  // With no scores there is no last element to read, and the speaker gets no line.
  if (!scores.empty()) {
    std::fprintf(results, "%s\t", speaker_name.c_str());
    // Speaker s1 with best model s2 gives s1, a tab, s2, then CR LF. CountHits splits on
    // whitespace, so the CR does not become part of the name.
    std::fprintf(results, "%s\r\n", scores.back().name.c_str());
  }
  // Buffered text may reach the disk only at closing, so a full disk can show up first here.
  if (!CloseChecked(results)) return Status::Fail(FailureCode::kCannotWrite, results_failed);
  return Status::Ok();
}

// Runs both stages at once, with no held console and no frames read ahead. If preparing fails,
// nothing is scored and no results line is written.
Status TestSpeaker(const std::string& speaker_dir, const std::string& proc_dir, int num_models,
                   const std::string* model_names, const std::string& speaker_name, float silence_ratio,
                   std::vector<ScoreRow>* score_rows, const Extractor& extractor) {
  if (Status o = PrepareSpeaker(speaker_dir, proc_dir, speaker_name, silence_ratio, nullptr, nullptr, 0, extractor);
      !o.IsOk()) {
    return o;
  }
  return ScoreSpeaker(proc_dir, num_models, model_names, speaker_name, score_rows);
}

}  // namespace speakerkit

using speakerkit::ExitOnFailure;
using speakerkit::TestSpeaker;

// The return value is always 0; a failure goes to ExitOnFailure, so callers learn nothing from the
// result.
int MFCCTest(std::string speakerDir, std::string procDir, int numModels, std::string* modelNames,
             std::string speakerName, float silenceRatio) {
  ExitOnFailure(TestSpeaker(speakerDir, procDir, numModels, modelNames, speakerName, silenceRatio));
  return 0;
}
