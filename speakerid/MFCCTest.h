// The per-speaker closed-set identification test of RERIvoz: every
// utterance of the speaker preprocessed (speakerid/preprocess.h), the kept
// frames gathered and read back (speakerid/test_features.h), scored against
// the models and ranked (speakerid/scoring.h), the best model appended to
// "Results.txt".
//
// Relative paths are relative to the working folder RERIvoz runs in.
#pragma once

#include <string>
#include <vector>

#include "linalg/Matrix.h"
#include "speakerid/extractor.h"
#include "base/status.h"
#include "base/file_stamp.h"
#include "speakerid/preprocess.h"
#include "speakerid/scoring.h"
#include "speakerid/test_features.h"

namespace speakerkit {

// The whole per-speaker test: preprocessing, gathering, scoring against the
// num_models models "Proc_Train//name//name_GMM.txt", one line
// "<speaker>\t<best model>\r\n" appended to "Results.txt". Never ends the
// process: a fatal condition (a speaker folder that exists already, a file
// that cannot be read or written) is returned with its line and status.
// score_rows (when not null) receives the speaker's ranked scores, one row
// per model, rank 1 first (speakerid/scores_table.h).
struct ScoreRow;
Status TestSpeaker(const std::string& speaker_dir, const std::string& proc_dir, int num_models,
                   const std::string* model_names, const std::string& speaker_name, float silence_ratio,
                   std::vector<ScoreRow>* score_rows = nullptr, const Extractor& extractor = Extractor());

// The two halves of TestSpeaker. PrepareSpeaker makes proc_dir//speaker_name,
// preprocesses the utterances and writes the kept frames (its console
// output held in console when not null; *created tells whether it made the
// speaker's folder, so that a run ending early can remove what was
// prepared ahead of its turn; extractor_threads as in PreProcessUtterances,
// and the kept frames' text formatted on as many threads when it is not 0).
// ScoreSpeaker reads them back, scores and ranks them and appends the result
// line. The extractor started is extractor.path.
class HeldConsole;
Status PrepareSpeaker(const std::string& speaker_dir, const std::string& proc_dir, const std::string& speaker_name,
                      float silence_ratio, HeldConsole* console, bool* created, int extractor_threads = 0,
                      const Extractor& extractor = Extractor());

// A speaker's test frames read ahead of its turn, with the stamp of the
// test feature file as it was read; ready is false when the file could not
// be read unchanged.
struct FeaturesAhead {
  bool ready = false;
  FileStamp stamp;
  Matrix frames;
};
// Reads the speaker's test feature file, printing nothing, on up to threads
// threads (0: DefaultThreadCount).
FeaturesAhead ReadFeaturesAhead(const std::string& proc_dir, const std::string& speaker_name, int threads = 0);

// The second half. early (when not null) holds model files read ahead
// (LoadScorers). ahead (when not null) holds the test frames read ahead:
// they are taken when the feature file still has the same stamp, otherwise
// the file is read now.
Status ScoreSpeaker(const std::string& proc_dir, int num_models, const std::string* model_names,
                    const std::string& speaker_name, std::vector<ScoreRow>* score_rows, EarlyModels* early = nullptr,
                    const FeaturesAhead* ahead = nullptr);

}  // namespace speakerkit

// TestSpeaker that prints the failure line and ends the process with its
// status. Returns 0.
int MFCCTest(std::string speakerDir, std::string procDir, int numModels, std::string* modelNames,
             std::string speakerName, float silenceRatio);
