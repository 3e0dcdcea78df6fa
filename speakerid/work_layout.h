// The working folder of the identification programs (the folder named
// GMM_Train they run in): every folder and file name below it, and the
// functions that build their paths. Paths are joined with "//", as the
// models and test folders have always been named; relative paths are
// relative to the working folder.
//
//   Proc_Train/<speaker>/<speaker>_GMM.txt    the speaker's model
//   Proc_Train/<speaker>/<speaker>_train.txt  the kept frames it was trained on
//   Proc_Test/<speaker>/<utterance>.mrk .mfc  frame marks and features per utterance
//   Proc_Test/<speaker>/<speaker>_test.txt    the kept frames of the test
//   Results.txt, Scores.tsv                   the picks and every score of a test
//   UBM/UBM_GMM.txt, UBM/Cohort/              the background model, the cohort models
//   UBM/Held_Out/<speaker>.tsv                a speaker's held-out target scores
//   UBM/Pitch/<speaker>.tsv                   a speaker's pitch
//   Proc_Verify/<speaker>/                    marks and features of a verification run
//   Proc_Verify/<speaker>/Pitch.tsv           the pitch of its utterances, measured with the marks
//   Trials.tsv, OpenSet.tsv, Verify_Settings.tsv  verification tables
#pragma once

#include <string>

namespace speakerkit {

namespace work {

// One folder per trained speaker, holding its model.
constexpr const char* kTrainDir = "Proc_Train";
// The same folder as the test lists it: through the working folder's own
// name, so that it is found only when RERIvoz runs in GMM_Train itself.
constexpr const char* kModelListDir = "..//GMM_Train//Proc_Train";
// The speakers the trainer is building, one folder each, renamed into
// kTrainDir when whole. It sits beside kTrainDir, not in it: the test takes
// every folder in kTrainDir for a model.
constexpr const char* kTrainStageDir = "Proc_Train.part";
// One folder per test speaker, made by the test.
constexpr const char* kTestDir = "Proc_Test";
// One "speaker<TAB>best model" line per test speaker, appended.
constexpr const char* kResultsFile = "Results.txt";
// Every score of the last test, one row per test speaker and model.
constexpr const char* kScoresFile = "Scores.tsv";

// Name endings of a speaker's files.
constexpr const char* kModelSuffix = "_GMM.txt";
constexpr const char* kTrainFramesSuffix = "_train.txt";
constexpr const char* kTestFramesSuffix = "_test.txt";

// The last three characters of an utterance's name and of the frame-mark
// and feature files made from it ("a.wav" -> "a.mrk", "a.mfc").
constexpr const char* kWaveTail = "wav";
constexpr const char* kMarkTail = "mrk";
constexpr const char* kFeatureTail = "mfc";

// The background model and the cohort models of score normalisation.
constexpr const char* kBackgroundDir = "UBM";
constexpr const char* kBackgroundModelFile = "UBM/UBM_GMM.txt";
constexpr const char* kCohortDir = "UBM/Cohort";
// Every MAP-enrolled speaker's held-out target scores (verify/held_out.h).
constexpr const char* kHeldOutDir = "UBM/Held_Out";
// Every MAP-enrolled speaker's pitch (verify/pitch_term.h).
constexpr const char* kPitchDir = "UBM/Pitch";
// Verification tables: every trial's score, the open-set decisions.
constexpr const char* kTrialsFile = "Trials.tsv";
constexpr const char* kOpenSetFile = "OpenSet.tsv";
// The threshold and scoring settings of a verification run.
constexpr const char* kVerifySettingsFile = "Verify_Settings.tsv";
// One folder per test speaker of a verification run (marks and features).
constexpr const char* kVerifyDir = "Proc_Verify";
// In each of its folders: the pitch of the speaker's utterances, measured
// from the samples the marks were made from.
constexpr const char* kUtterancePitchFile = "Pitch.tsv";

// dir + "//" + speaker: a speaker's folder below kTrainDir or kTestDir.
std::string SpeakerDir(const std::string& dir, const std::string& speaker);
// dir + "//" + speaker + "//": the prefix of the speaker's files there.
std::string SpeakerPrefix(const std::string& dir, const std::string& speaker);

// "Proc_Train//<speaker>//<speaker>_GMM.txt".
std::string ModelPath(const std::string& speaker);
// "Proc_Train//<speaker>//<speaker>_train.txt".
std::string TrainFramesPath(const std::string& speaker);
// test_dir + "//<speaker>//<speaker>_test.txt".
std::string TestFramesPath(const std::string& test_dir, const std::string& speaker);
// "UBM/Cohort//<name>_GMM.txt": a cohort model.
std::string CohortModelPath(const std::string& name);
// "UBM/Held_Out//<speaker>.tsv": a speaker's held-out target scores.
std::string HeldOutPath(const std::string& speaker);
// "UBM/Pitch//<speaker>.tsv": a speaker's pitch.
std::string PitchPath(const std::string& speaker);

// True when name ends in the three characters tail.
bool EndsWith3(const std::string& name, const char* tail);
// name with its last three characters replaced by tail ("a.wav" -> "a.mrk").
std::string ReplaceLast3(const std::string& name, const char* tail);
// The frame-mark and feature file names of an utterance.
std::string MarkName(const std::string& utterance);
std::string FeatureName(const std::string& utterance);
// True for a frame-mark file name (the test gathers the frames of each).
bool IsMarkName(const std::string& name);

}  // namespace work

}  // namespace speakerkit
