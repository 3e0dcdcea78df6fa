// One speaker's training: the usable utterances marked and extracted, the
// augmented copies made and prepared the same way, the model fitted to the
// kept frames and saved. Everything is built in the speaker's folder below
// work::kTrainStageDir and renamed into work::kTrainDir when the model is
// saved, so a speaker's folder in work::kTrainDir is always whole, model
// included.
//
// Frames are marked and extracted exactly as the test side does it
// (PreProcessUtterance with kNumCep, kFrameRate, kWindowSec and the same
// extractor), so training and test features match.
// Relative paths are relative to the working folder.
#pragma once

#include <string>

#include "augment/augment.h"
#include "augment/augment_corpus.h"
#include "gmm/em_options.h"
#include "base/status.h"
#include "train/ubm_training.h"
#include "speakerid/extractor.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

// The trainer's MyDoEM settings: iteration limit 200, no per-iteration line.
constexpr EmOptions kTrainerEmOptions{200, false};

enum class TrainOutcome {
  kTrained,       // model written, the speaker's folder in place
  kExists,        // the speaker's folder existed already; nothing touched
  kNoFolder,      // the speaker's folder could not be created
  kTooFewFrames,  // fewer kept frames than states
  kNotWritten,    // a file (features, model) did not reach the disk whole, or the folder was not moved in
  kNoCopies,      // an augmented copy could not be written
  kUnusable,      // the saved model did not read back as a usable model (values not finite, variances not above 0)
};

// Multi-condition training: augmented copies of every usable utterance are
// written into the speaker's folder, marked and extracted exactly as the
// originals, and removed after the model is saved unless kept.
struct TrainAugment {
  AugmentSettings settings;
  TalkerPool pool;  // every training utterance, for competing speech
  bool keep_copies = false;
  const MapEnrolment* map = nullptr;  // set: MAP from a background model in place of EM
};

struct TrainReport {
  TrainOutcome outcome = TrainOutcome::kNoFolder;
  long frames = 0;           // kept frames gathered
  int iterations = 0;        // iteration in which MyDoEM stopped
  double avg_log_lik = 0.0;  // mean ln likelihood per frame of the saved model
  double seconds = 0.0;      // wall time of the whole speaker
  int skipped_files = 0;     // utterances left out (unreadable or not mono)
  int copies = 0;            // augmented copies trained on
};

// Where speaker name is built until it is whole.
std::string StageFolder(const std::string& name);

// Trains the speaker whose utterances are in speaker_dir into
// work::SpeakerDir(work::kTrainDir, name). Prints one line per skipped utterance and one result
// line (progress or failure) and fills *report. A speaker that fails leaves
// nothing behind. Returns the failure that ends the whole run (the fatal
// paths of the preprocessing steps shared with the test side: its line is
// not printed yet), else success. augment null, or with 0 copies: the
// originals alone. The features are written by extractor.
Status TrainSpeaker(const std::string& speaker_dir, const std::string& name, float silence_ratio, int states,
                    const Extractor& extractor, const TrainAugment* augment, TrainReport* report);

}  // namespace speakerkit
