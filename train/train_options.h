// The trainer's command line: what RERIvoz-train is asked to do, read into
// one value, and the usage text that describes it.
//
//   RERIvoz-train [-j N] train-folder silence-ratio [states] [options]
//
// -j N (or -jN) and the options (words starting with "--") may come before,
// between or after the positional arguments.
#pragma once

#include <string>
#include <vector>

#include "augment/augment.h"
#include "base/status.h"
#include "train/ubm_training.h"

namespace speakerkit {

// Mixture states per speaker model when the command line gives none.
constexpr int kDefaultStates = 16;
// Largest number of states the command line accepts.
constexpr int kMaxStates = 1024;
// Largest number of speakers trained side by side (-j).
constexpr int kMaxJobs = 1024;

struct TrainOptions {
  bool help = false;            // --help or -h alone: show the usage, nothing else
  std::string train_folder;     // one sub-folder per speaker
  double silence_ratio = 0.0;   // 0 <= ratio < 1
  int states = kDefaultStates;  // 1..kMaxStates
  int jobs = 1;                 // speakers trained side by side, 1..kMaxJobs
  // Multi-condition training: augmented copies of every usable utterance
  // (settings.copies 0: the originals alone).
  AugmentSettings augment;
  bool keep_copies = false;    // the copies stay beside the model
  std::string talkers_folder;  // competing speech from here; empty: train_folder
  // Models by MAP from a background model (states: its size, default
  // kDefaultUbmStates); none requested: EM per speaker.
  UbmOptions ubm;
};

// Reads the command line into *options (jobs defaults to default_jobs).
// A wrong command line is the failure with status 2; its message names the
// bad value, or is empty when only the usage applies (a wrong number of
// positional arguments). Whole numbers are digits only: "1e2", "0x3",
// " 3" and "+3" are refused as any other bad value.
Status ParseTrainOptions(int argc, char** argv, int default_jobs, TrainOptions* options);

// The usage text, one entry per line.
std::vector<std::string> TrainUsage();

}  // namespace speakerkit
