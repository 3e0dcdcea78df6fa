// The training stage of the identification toolkit: one diagonal Gaussian
// mixture model per speaker of a training corpus, written where RERIvoz
// reads it, "Proc_Train//name//name_GMM.txt" below the working folder.
//
// Frames are marked and extracted exactly as the test side does it
// (MyPreProcess with kNumCep, kFrameRate, kWindowSec, the extractor
// "./wave2feat" of the working folder), so training and test features match.
// Relative paths are relative to the working folder.
#pragma once

#include <string>

#include "gmm/em_options.h"
#include "augment/augment.h"
#include "augment/augment_corpus.h"

// Mixture states per speaker model when the command line gives none.
constexpr int kDefaultStates = 16;
// Largest number of states the command line accepts.
constexpr int kMaxStates = 1024;
// Largest number of speakers trained side by side (-j).
constexpr int kMaxJobs = 1024;
// Folder below the working folder that holds one folder per trained speaker.
constexpr const char* kTrainDir = "Proc_Train";
// The trainer's MyDoEM settings: iteration limit 200, no per-iteration line.
constexpr EmOptions kTrainerEmOptions{200, false};

enum class TrainOutcome {
  kTrained,       // model written
  kExists,        // the speaker's folder existed already; nothing touched
  kNoFolder,      // the speaker's folder could not be created
  kTooFewFrames,  // fewer kept frames than states; the speaker's folder removed
  kNotWritten,    // the model file did not reach the disk whole; the speaker's folder removed
  kNoCopies,      // an augmented copy could not be written; the speaker's folder removed
};

// Multi-condition training: augmented copies of every usable utterance are
// written into the speaker's folder, marked and extracted exactly as the
// originals, and removed after the model is saved unless kept.
struct TrainAugment {
  AugmentSettings settings;
  TalkerPool pool;           // every training utterance, for competing speech
  bool keepCopies = false;
};

struct TrainReport {
  TrainOutcome outcome = TrainOutcome::kNoFolder;
  long frames = 0;            // kept frames gathered
  int iterations = 0;         // iteration in which MyDoEM stopped
  double avgLogLik = 0.0;     // mean ln likelihood per frame of the saved model
  double seconds = 0.0;       // wall time of the whole speaker
  int skippedFiles = 0;       // utterances left out (unreadable or not mono)
  int copies = 0;             // augmented copies trained on
};

// Trains the speaker whose utterances are in speakerDir into
// kTrainDir + "//" + name. Prints one line per skipped utterance and one
// result line (progress or failure). Ends the process only on the fatal
// paths of the preprocessing steps it shares with the test side. augment
// null, or with 0 copies: the originals alone.
TrainReport TrainSpeaker(const std::string& speakerDir, const std::string& name, float silenceRatio,
                         int states, const TrainAugment* augment = nullptr);

// The RERIvoz-train program: [-j N] train-folder silence-ratio [states], with
// the augmentation options (AugmentUsage, --keep-copies) before, between or
// after them. With N > 1 the speakers are trained in N worker processes side
// by side; the console output, the files and the exit status are those of -j 1.
// Returns the exit status: 0 every speaker got a model (or --help / -h
// showed the usage), 255 some did not (or there was nothing to train), 2 a
// wrong command line (usage shown).
int RunTraining(int argc, char** argv);
