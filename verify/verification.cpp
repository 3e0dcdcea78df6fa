#include "verify/verification.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "base/decimal_number.h"
#include "base/files_together.h"
#include "base/folder_lock.h"
#include "base/parallel.h"
#include "base/table_field.h"
#include "base/worker_pool.h"
#include "base/whole_file.h"
#include "base/whole_number.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"
#include "gmm/model_check.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "verify/held_out.h"
#include "verify/model_files.h"
#include "verify/pitch_term.h"
#include "base/outcome.h"
#include "audio/proc_files.h"
#include "verify/score_norm.h"
#include "verify/trials.h"
#include "verify/trials_table.h"
#include "verify/adapted_models.h"
#include "verify/calibration.h"
#include "speakerid/utterance_frames.h"
#include "verify/verify_metrics.h"
#include "speakerid/work_layout.h"

namespace {

constexpr const char* kProcDir = work::kVerifyDir;
constexpr const char* kTrialsTable = work::kTrialsFile;
constexpr const char* kOpenSetTable = work::kOpenSetFile;
constexpr const char* kSettingsTable = work::kVerifySettingsFile;
constexpr double kTargetPrior = 0.01;

void Usage() {
  PrintLine(
      "Usage: RERIvoz-verify test-folder silence-ratio [--trials FILE] [--threshold T] [--top C] "
      "[--no-pitch] [--calibration FILE] [-j N]");
  PrintLine("  test-folder    one sub-folder per test speaker; every utterance is a trial against every");
  PrintLine(
      "                 model of Proc_Train (or the pairs of FILE, one 'model "
      "speaker/utterance.wav'");
  PrintLine("                 per line)");
  PrintLine("  silence-ratio  as in RERIvoz");
  char line[160];
  std::snprintf(line, sizeof line,
                "  --threshold T  accept trials whose normalised score is at least T (default %g; %g with --no-pitch)",
                kDefaultThreshold, kDefaultThresholdWithoutPitch);
  PrintLine(line);
  PrintLine("  --top C        background states kept per frame for the speaker models (default " +
            std::to_string(kDefaultTopStates) + ", 0: every state)");
  PrintLine("  --no-pitch     leave the pitch term out of the scores (voices whose pitch varies between");
  PrintLine("                 recordings)");
  PrintLine("  --calibration FILE  add the column calibrated_llr (natural log) to Trials.tsv from the");
  PrintLine("                 calibration RERIvoz-calibrate wrote, and print Cllr, minCllr and the actual DCF");
  PrintLine(
      "  -j N           utterances scored side by side (default: OMP_NUM_THREADS, else every "
      "processor)");
  PrintLine("       RERIvoz-verify --det TRIALS_TABLE OUT: the EER and minDCF of a trials table and its");
  PrintLine("                 operating points (threshold, P_miss, P_fa) into OUT");
  PrintLine(std::string("Run it in the working folder that holds ./wave2feat, Proc_Train and ") +
            work::kBackgroundModelFile + "; writes Proc_Verify, " + kTrialsTable + ", " + kOpenSetTable + " and " +
            kSettingsTable);
}

struct Arguments {
  std::string test_folder;
  double silence_ratio = 0.0;
  std::string trials_file;
  double threshold = kDefaultThreshold;  // kDefaultThresholdWithoutPitch for --no-pitch without --threshold
  int top = kDefaultTopStates;
  bool pitch = true;  // the pitch term, where the models have pitch tables
  int threads = 0;
  std::string calibration_file;  // --calibration: a calibrated_llr column and its figures
  Calibration calibration;
};

// The calibration of --calibration FILE into *c: "" or the line that says
// why the file cannot be used.
std::string ReadCalibrationFile(const std::string& path, Calibration* c) {
  std::string text, problem;
  if (!ReadWholeFile(path, &text)) return "Cannot read calibration file " + Printable(path);
  if (!ParseCalibration(text, c, &problem)) {
    return "Calibration file " + Printable(path) + " " + problem + " (RERIvoz-calibrate writes one)";
  }
  return "";
}

// Returns -1 when the arguments are good, else the exit status (the usage
// shown).
int ParseArguments(int argc, char** argv, Arguments* a) {
  std::vector<std::string> positional;
  a->threads = DefaultThreadCount();
  bool threshold_given = false;
  for (int i = 1; i < argc; i++) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      Usage();
      return 0;
    }
    const bool takes_value =
        word == "--trials" || word == "--threshold" || word == "--top" || word == "-j" || word == "--calibration";
    std::string problem;
    if (takes_value && i + 1 >= argc) {
      problem = "Option " + word + " needs a value";
    } else if (word == "--trials") {
      a->trials_file = argv[++i];
    } else if (word == "--threshold") {
      if (!ParseFiniteDouble(argv[++i], &a->threshold)) problem = std::string("Bad threshold '") + argv[i] + "'";
      threshold_given = true;
    } else if (word == "--top") {
      if (!ParseWholeInt(argv[++i], 0, 1 << 20, &a->top)) {
        problem = std::string("Bad number of states '") + argv[i] + "' for --top: a whole number >= 0";
      }
    } else if (word == "--no-pitch") {
      a->pitch = false;
    } else if (word == "--calibration") {
      a->calibration_file = argv[++i];
      problem = ReadCalibrationFile(a->calibration_file, &a->calibration);
    } else if (word == "-j") {
      if (!ParseWholeInt(argv[++i], 1, 1024, &a->threads)) {
        problem = std::string("Bad number of threads '") + argv[i] + "': a whole number from 1 to 1024";
      }
    } else if (word.size() > 1 && word[0] == '-') {
      problem = "Unknown option " + word;
    } else {
      positional.push_back(word);
    }
    if (!problem.empty()) {
      PrintLine(problem);
      Usage();
      return 2;
    }
  }
  if (positional.size() != 2) {
    Usage();
    return 2;
  }
  if (!threshold_given && !a->pitch) a->threshold = kDefaultThresholdWithoutPitch;
  a->test_folder = positional[0];
  if (!ParseFiniteDouble(positional[1], &a->silence_ratio) || a->silence_ratio < 0.0 || a->silence_ratio >= 1.0) {
    PrintLine("Bad silence ratio '" + positional[1] + "': a number from 0 up to (not including) 1");
    Usage();
    return 2;
  }
  return -1;
}

// A number of Verify_Settings.tsv: %.6f where that gives the number back
// (every threshold of a few decimals), else the shortest text that does.
std::string SettingsNumber(double v) {
  if (std::fabs(v) < 1e15) {
    char fixed[32];
    std::snprintf(fixed, sizeof fixed, "%.6f", v);
    if (std::strtod(fixed, nullptr) == v) return fixed;
  }
  return RoundTripText(v);
}

std::string Percent(double share) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", share * 100.0);
  return text;
}

// The EER and minDCF lines of a run's trials.
std::vector<std::string> MetricLines(size_t models, const std::vector<double>& targets,
                                     const std::vector<double>& non_targets) {
  const double eer = EqualErrorRate(targets, non_targets);
  const std::string counts =
      " (" + std::to_string(targets.size()) + " target, " + std::to_string(non_targets.size()) + " non-target trials)";
  const std::string head = "EER for GMM-UBM with " + std::to_string(models) + " models";
  if (std::isnan(eer)) return {head + " needs target and non-target trials" + counts};
  char line[96];
  std::snprintf(line, sizeof line, "minDCF(P_target=%g) is %.4f", kTargetPrior,
                MinDetectionCost(targets, non_targets, kTargetPrior));
  return {head + " is " + Percent(eer) + "%" + counts, line};
}

// --det TRIALS OUT: the EER and minDCF lines of a trials table and its
// operating points (threshold, P_miss, P_fa) into OUT.
int RunDetSummary(const std::string& trials_path, const std::string& out_path) {
  // The output replaces its file: it must not be the table it is made from
  // (the same name, a link to it or another name of it).
  struct stat in, out;
  if (stat(trials_path.c_str(), &in) == 0 && stat(out_path.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
      in.st_ino == out.st_ino) {
    PrintLine("Output " + Printable(out_path) + " is the trials table " + Printable(trials_path) +
              ": give another file for the operating points");
    return 2;
  }
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(trials_path, &bytes)) {
    PrintLine("Cannot read " + Printable(trials_path));
    return 255;
  }
  TrialsTableScores trial_scores;
  std::string problem;
  if (!ReadTrialScores(std::string(bytes.begin(), bytes.end()), &trial_scores, &problem)) {
    PrintLine(Printable(trials_path) + " " + problem);
    return 255;
  }
  const std::vector<double>& targets = trial_scores.targets;
  const std::vector<double>& non_targets = trial_scores.non_targets;
  const std::vector<std::string>& models = trial_scores.models;
  std::string table = "threshold\tp_miss\tp_fa\n";
  for (const DetPoint& p : DetPoints(targets, non_targets)) {
    char row[1024];  // three numbers of up to 316 characters each
    std::snprintf(row, sizeof row, "%.6f\t%.6f\t%.6f\n", p.threshold, p.p_miss, p.p_fa);
    table += row;
  }
  problem = WriteFileAtomically(out_path, {table});
  if (!problem.empty()) {
    PrintLine(Printable(problem));
    return 255;
  }
  for (const std::string& l : MetricLines(models.size(), targets, non_targets)) PrintLine(l);
  return 0;
}

// The number each model's table gives (its held-out mean or pitch median),
// read with read from path_of(model) where that file exists, NaN elsewhere
// and for every model when !wanted; false, with the line
// before + path + after printed, when a table cannot be read (or is not a
// regular file of at most kModelFileMaxBytes).
bool ReadModelTables(const std::vector<std::string>& models, bool wanted, std::string (*path_of)(const std::string&),
                     bool (*read)(const std::string&, double*), const char* before, const char* after,
                     std::vector<double>* values) {
  values->assign(models.size(), std::numeric_limits<double>::quiet_NaN());
  for (size_t m = 0; m < models.size() && wanted; m++) {
    const std::string path = path_of(models[m]);
    if (access(path.c_str(), F_OK) != 0) continue;
    // A table is a regular file no larger than a model file: a link to
    // /dev/zero would never end.
    struct stat st;
    std::string text;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kModelFileMaxBytes || !ReadWholeFile(path, &text) ||
        !read(text, &(*values)[m])) {
      PrintLine(before + Printable(path) + after);
      return false;
    }
  }
  return true;
}

// Prints the failure's line (when it has one) and gives its status.
int End(const Outcome& failure) {
  if (!failure.message.empty()) PrintLine(failure.message);
  return failure.status;
}

// Every model file the run reads is within the size of a model
// (verify/model_files.h): the background model, the speakers' models of
// Proc_Train and the cohort's.
Outcome CheckModelFiles(bool background) {
  std::vector<std::string> paths;
  if (background) {
    paths.push_back(work::kBackgroundModelFile);
  } else {
    for (const std::string& name : SortedSpeakers(work::kTrainDir)) paths.push_back(work::ModelPath(name));
    for (const std::string& file : ModelFilesIn(work::kCohortDir))
      paths.push_back(std::string(work::kCohortDir) + "//" + file);
  }
  for (const std::string& path : paths) {
    const std::string problem = ModelFileProblem(path);
    if (!problem.empty()) return Outcome::Failure(problem, 255);
  }
  return Outcome::Success();
}

// The background model of the working folder, states and dimension checked.
Outcome LoadBackgroundModel(GaussianMixture* ubm_model) {
  struct stat ubm_stat;
  if (lstat(work::kBackgroundModelFile, &ubm_stat) != 0 && errno == ENOENT) {
    return Outcome::Failure(std::string("No background model ") + work::kBackgroundModelFile +
                                ": train the models with RERIvoz-train ... --ubm BACKGROUND_FOLDER",
                            255);
  }
  const std::string ubm_problem = ReadCheckedModel(work::kBackgroundModelFile, ubm_model);
  if (!ubm_problem.empty()) {
    return Outcome::Failure(
        std::string("Cannot read background model ") + work::kBackgroundModelFile + ": " + ubm_problem, 255);
  }
  if (ubm_model->dim != kNumCep) {
    return Outcome::Failure(std::string("Background model ") + work::kBackgroundModelFile + " has dimension " +
                                std::to_string(ubm_model->dim) + ", not " + std::to_string(kNumCep),
                            255);
  }
  return Outcome::Success();
}

// Every model the utterances are scored against: the speakers' models (names
// in name order), then the cohort's, each copied into the scorer as it is
// read, so that only one model file's mixture (covariance matrices of
// dim x dim per state) is held at a time however many models there are.
struct ScoredModels {
  std::vector<std::string> names;     // the speakers' models
  std::vector<std::string> cohort;    // the cohort's model files
  std::unique_ptr<LlrScorer> scorer;  // names' models, then the cohort's
};

// Every Proc_Train folder holding its model file, then the cohort.
Outcome LoadModels(const GaussianMixture& ubm_model, ScoredModels* m) {
  std::vector<std::string> paths;
  for (const std::string& name : SortedSpeakers(work::kTrainDir)) {
    const std::string path = work::ModelPath(name);
    if (access(path.c_str(), F_OK) != 0) continue;
    m->names.push_back(name);
    paths.push_back(path);
  }
  if (m->names.empty()) return Outcome::Failure(std::string("No models in ") + work::kTrainDir, 255);
  const size_t cohort_files = ModelFilesIn(work::kCohortDir).size();
  m->scorer = std::make_unique<LlrScorer>(ubm_model, paths.size() + cohort_files);
  for (size_t i = 0; i < paths.size(); i++) {
    std::unique_ptr<GaussianMixture> model;
    std::string why;
    if (!LoadAdaptedModel(paths[i], ubm_model, &model, &why)) {
      return Outcome::Failure("Model " + Printable(paths[i]) + " is not a MAP model of " + work::kBackgroundModelFile +
                                  " (" + std::to_string(ubm_model.nbStates) + " states of " +
                                  std::to_string(ubm_model.dim) + "): " + why,
                              255);
    }
    m->scorer->SetModel(i, *model);
  }
  std::vector<std::unique_ptr<GaussianMixture>> cohort_models;
  if (!LoadCohort(ubm_model, &cohort_models, &m->cohort)) return Outcome::Failure("", 255);  // its line printed
  if (cohort_models.size() != cohort_files) {
    return Outcome::Failure(std::string("The cohort in ") + work::kCohortDir + " changed while it was read", 255);
  }
  for (size_t c = 0; c < cohort_models.size(); c++) m->scorer->SetModel(paths.size() + c, *cohort_models[c]);
  return Outcome::Success();
}

// What each model's trials are measured against: the bar from its held-out
// target scores and its pitch (NaN: none).
struct ModelLevels {
  std::vector<double> bar, pitch;
  size_t calibrated = 0, pitched = 0;  // models with a held-out mean, with a pitch
};

// The levels of the models' tables (with a cohort only: the held-out scores
// are T-norm scores; the pitch only when wanted).
Outcome ReadModelLevels(const ScoredModels& m, bool pitch, ModelLevels* levels) {
  const std::vector<std::string>& models = m.names;
  std::vector<double> held_out_mean;
  if (!ReadModelTables(models, !m.cohort.empty(), work::HeldOutPath, ReadHeldOutMean, "Held-out scores ",
                       " cannot be read as a held-out table", &held_out_mean)) {
    return Outcome::Failure("", 255);
  }
  if (!ReadModelTables(models, !m.cohort.empty() && pitch, work::PitchPath, ReadPitchTable, "Pitch ",
                       " cannot be read as a pitch table", &levels->pitch)) {
    return Outcome::Failure("", 255);
  }
  levels->bar.resize(models.size());
  for (size_t i = 0; i < models.size(); i++) {
    levels->bar[i] = ModelBar(held_out_mean[i]);
    levels->calibrated += !std::isnan(held_out_mean[i]);
    levels->pitched += !std::isnan(levels->pitch[i]);
  }
  return Outcome::Success();
}

// The test utterances, speaker by speaker in name order, and the trials:
// every utterance against every model, or those of the trials file; then
// the extractor is checked.
Outcome ListTrials(const Arguments& args, const std::vector<std::string>& models, const Extractor& extractor,
                   std::vector<TestUtterance>* utterances, std::vector<Trial>* trials) {
  struct stat st;
  if (stat(args.test_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Outcome::Failure("Cannot read test folder " + Printable(args.test_folder), 255);
  }
  for (const std::string& speaker : SortedSpeakers(args.test_folder)) {
    const std::vector<std::string> names = SortedUtterances(args.test_folder + "//" + speaker);
    for (const std::string& name : names) utterances->push_back({speaker, name});
    if (names.empty()) {
      const std::string other = NoWaveFormLine(Printable(speaker), args.test_folder + "//" + speaker);
      if (!other.empty()) PrintLine(other);
    }
  }
  if (args.trials_file.empty()) {
    *trials = AllTrials(models.size(), utterances->size());
  } else {
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(args.trials_file, &bytes)) {
      return Outcome::Failure("Cannot read trials file " + Printable(args.trials_file) + ": " + std::strerror(errno),
                              2);
    }
    const std::string problem =
        ParseTrials(std::string(bytes.begin(), bytes.end()), Printable(args.trials_file), models, *utterances, trials);
    if (!problem.empty()) return Outcome::Failure(Printable(problem), 2);
    if (trials->empty()) {
      return Outcome::Failure("Trials file " + Printable(args.trials_file) + " lists no trials", 2);
    }
  }
  if (trials->empty()) {
    return Outcome::Failure("No trials: no test utterances in " + Printable(args.test_folder), 255);
  }
  if (access(extractor.path.c_str(), X_OK) != 0) return Outcome::Failure(ExtractorMissing(ProgramFolder()), 255);
  return Outcome::Success();
}

// The test speakers that have trials, in name order, each with its
// utterances (indices into the test utterances) and its folder in
// Proc_Verify.
struct TestSpeakers {
  std::vector<std::string> names;
  std::vector<std::vector<size_t>> utterances;
  bool made_proc_dir = false;  // Proc_Verify made by this run
  std::string Folder(size_t s) const { return std::string(kProcDir) + "//" + names[s]; }
};

// The speakers of the trials, and their folders made in Proc_Verify (a
// folder there already: tested before).
Outcome MakeSpeakerFolders(const std::vector<TestUtterance>& utterances, const std::vector<Trial>& trials,
                           TestSpeakers* t) {
  std::vector<char> wanted(utterances.size(), 0);
  for (const Trial& trial : trials) wanted[trial.utterance] = 1;
  for (size_t u = 0; u < utterances.size(); u++) {
    if (!wanted[u]) continue;
    if (t->names.empty() || t->names.back() != utterances[u].speaker) {
      t->names.push_back(utterances[u].speaker);
      t->utterances.emplace_back();
    }
    t->utterances.back().push_back(u);
  }
  t->made_proc_dir = mkdir(kProcDir, 0777) == 0;
  if (!t->made_proc_dir && errno != EEXIST) {
    return Outcome::Failure(std::string("Creating directory ") + kProcDir + " failed! " + std::strerror(errno), 255);
  }
  for (size_t s = 0; s < t->names.size(); s++) {
    if (mkdir(t->Folder(s).c_str(), 0777) != 0) {
      return Outcome::Failure("Creating directory " + Printable(t->Folder(s)) + " failed! " +
                                  (errno == EEXIST ? std::string("Remove ") + kProcDir + " to test again."
                                                   : std::string(std::strerror(errno))),
                              255);
    }
  }
  return Outcome::Success();
}

// Marks and features of the test speakers, side by side in worker processes
// (base/worker_pool.h: their console output shown in speaker order, a stop
// signal passed on to them and their extractors), then every utterance's
// kept frames into *frames. A stopped run removes the folders it made and
// ends by the signal.
Outcome ExtractTestFrames(const Arguments& args, const Extractor& extractor,
                          const std::vector<TestUtterance>& utterances, const TestSpeakers& t,
                          std::vector<std::vector<float>>* frames) {
  const auto job = [&](size_t s) {
    std::vector<std::string> names;
    for (size_t u : t.utterances[s]) names.push_back(utterances[u].name);
    const std::string folder = args.test_folder + "//" + t.names[s];
    HeldConsole console;
    std::vector<std::vector<float>> got;
    std::string failed;
    Outcome o = ExtractFrames(folder, names, t.Folder(s) + "//", static_cast<float>(args.silence_ratio), &console, &got,
                              &failed, extractor);
    console.Show();
    // The reader's message follows a line naming the speaker and the file,
    // as in RERIvoz.
    if (!failed.empty()) {
      o.message =
          "Speaker " + Printable(t.names[s]) + ", file " + Printable(CorpusPath(folder, failed)) + ":\n" + o.message;
    }
    ExitOnFailure(o);
    return 0;
  };
  const PoolRun run = RunJobs(t.names.size(), args.threads, job, [&](size_t s) { return t.Folder(s); });
  if (run.stop_signal != 0) {
    for (size_t s = 0; s < t.names.size(); s++) RemoveScratchNow(t.Folder(s).c_str());
    if (t.made_proc_dir) rmdir(kProcDir);
    PrintLine(std::string("Stopped by signal ") + std::to_string(run.stop_signal) + " (" + strsignal(run.stop_signal) +
              "): no tables written, and no folder of this run left in " + kProcDir);
    EndBySignal(run.stop_signal);
  }
  if (run.end_status >= 0) return Outcome::Failure("", run.end_status);  // its lines printed
  frames->assign(utterances.size(), {});
  for (size_t s = 0; s < t.names.size(); s++) {
    const std::string prefix = t.Folder(s) + "//";
    for (size_t u : t.utterances[s]) {
      if (!AppendUtteranceFrames(prefix, utterances[u].name, kNumCep, &(*frames)[u])) {
        return Outcome::Failure("Open file " + prefix + work::FeatureName(utterances[u].name) + " failed!", 255);
      }
    }
  }
  return Outcome::Success();
}

// Every trial's ratio and score.
struct TrialScores {
  std::vector<double> llr, score;
  std::vector<std::vector<size_t>> of_utterance;  // the trials of each utterance
};

// Every utterance's trials, side by side over the utterances.
void ScoreAllTrials(const Arguments& args, const ScoredModels& m, const ModelLevels& levels, const LlrScorer& scorer,
                    const std::vector<TestUtterance>& utterances, const std::vector<Trial>& trials,
                    const std::vector<std::vector<float>>& frames, TrialScores* s) {
  s->of_utterance.assign(utterances.size(), {});
  for (size_t t = 0; t < trials.size(); t++) s->of_utterance[trials[t].utterance].push_back(t);
  s->llr.assign(trials.size(), 0.0);
  s->score.assign(trials.size(), 0.0);
  LlrOptions llr_options;
  llr_options.top = args.top;
  ParallelFor(utterances.size(), args.threads, [&](size_t u) {
    if (s->of_utterance[u].empty()) return;
    const std::vector<float>& x = frames[u];
    std::vector<double> ratios, normalised;
    ScoreTrials(scorer, m.names.size(), x.data(), x.size() / kNumCep, llr_options, &ratios, &normalised);
    std::vector<double> log2_hz;
    if (levels.pitched > 0) {
      AppendVoicedPitch(args.test_folder + "//" + utterances[u].speaker + "//" + utterances[u].name, &log2_hz);
    }
    const VoicedPitch pitch = SummarisePitch(std::move(log2_hz));
    for (size_t t : s->of_utterance[u]) {
      const size_t i = trials[t].model;
      s->llr[t] = ratios[i];
      s->score[t] = CalibratedScore(normalised[i], levels.bar[i]) - PitchPenalty(pitch, levels.pitch[i]);
    }
  });
}

// The lines saying which scores are not normalised, calibrated or pitched.
void PrintScoreNotices(const Arguments& args, const ScoredModels& m, const ModelLevels& levels) {
  const size_t models = m.names.size();
  if (m.cohort.empty()) {
    PrintLine(std::string("No cohort models in ") + work::kCohortDir + ": the scores are not normalised");
  } else if (levels.calibrated < models) {
    PrintLine("Held-out scores: " + std::to_string(models - levels.calibrated) + " of " + std::to_string(models) +
              " models have none in " + work::kHeldOutDir + ", their scores are not calibrated");
  }
  if (!m.cohort.empty() && args.pitch && levels.pitched < models) {
    PrintLine("Pitch: " + std::to_string(models - levels.pitched) + " of " + std::to_string(models) +
              " models have none in " + work::kPitchDir + ", their scores have no pitch term");
  }
}

// The open-set decision of a rejected utterance. A model of that very name
// is written with a backslash before it in the decision column: in a table
// field a backslash only ever starts \\, \t, \n or \r (base/table_field.h),
// so that field is no other name's, and the bare word always means a
// rejection.
constexpr const char* kRejected = "unknown";

std::string DecisionField(const std::string& model) { return model == kRejected ? "\\" + model : TableField(model); }

// The run's tables and the counts of its last lines.
struct VerifyTables {
  std::string trials, open_set, settings;
  std::vector<double> targets, non_targets;          // the trials' scores, -inf for NaN
  std::vector<double> target_llrs, non_target_llrs;  // calibrated, the trials with a score
  long known = 0, known_right = 0, unknown = 0, unknown_rejected = 0;
};

// Trials.tsv in trial order, OpenSet.tsv one line per utterance with trials
// (the best-scoring model, the first of equals), Verify_Settings.tsv.
void MakeTables(const Arguments& args, const GaussianMixture& ubm_model, const ScoredModels& m,
                const std::vector<TestUtterance>& utterances, const std::vector<Trial>& trials, const TrialScores& s,
                VerifyTables* out) {
  const std::vector<std::string>& models = m.names;
  const std::vector<double>& score = s.score;
  std::string& table = out->trials;
  const bool calibrated = !args.calibration_file.empty();
  table = std::string(kTrialsHeader) + (calibrated ? kCalibratedColumn : "") + "\n";
  for (size_t t = 0; t < trials.size(); t++) {
    const TestUtterance& u = utterances[trials[t].utterance];
    const bool accept = score[t] >= args.threshold;
    const bool target = models[trials[t].model] == u.speaker;
    table += TableField(models[trials[t].model]) + "\t" + TableField(u.speaker) + "\t" + TableField(u.name) + "\t" +
             TableNumber(s.llr[t]) + "\t" + TableNumber(score[t]) + "\t" + (accept ? "1" : "0");
    if (calibrated) {
      const double llr = args.calibration.Llr(score[t]);
      table += "\t" + TableNumber(llr);
      if (std::isfinite(llr)) (target ? out->target_llrs : out->non_target_llrs).push_back(llr);
    }
    table += "\n";
    const double v = std::isnan(score[t]) ? -std::numeric_limits<double>::infinity() : score[t];
    (target ? out->targets : out->non_targets).push_back(v);
  }
  std::string& open_set = out->open_set;
  open_set = "test_speaker\tutterance\tdecision\tscore\n";
  for (size_t u = 0; u < utterances.size(); u++) {
    const std::vector<size_t>& of = s.of_utterance[u];
    if (of.empty()) continue;
    size_t best = of[0];
    for (size_t t : of) {
      if (score[t] > score[best] || (std::isnan(score[best]) && !std::isnan(score[t]))) best = t;
    }
    const bool accept = score[best] >= args.threshold;
    const std::string& named = models[trials[best].model];
    open_set += TableField(utterances[u].speaker) + "\t" + TableField(utterances[u].name) + "\t" +
                (accept ? DecisionField(named) : kRejected) + "\t" + TableNumber(score[best]) + "\n";
    if (std::binary_search(models.begin(), models.end(), utterances[u].speaker)) {
      ++out->known;
      out->known_right += accept && named == utterances[u].speaker;
    } else {
      ++out->unknown;
      out->unknown_rejected += !accept;
    }
  }
  const int top = args.top <= 0 || args.top > ubm_model.nbStates ? ubm_model.nbStates : args.top;
  out->settings = "threshold\ttop_states\tcohort_models\n" + SettingsNumber(args.threshold) + "\t" +
                  std::to_string(top) + "\t" + std::to_string(m.cohort.size()) + "\n";
}

// The three tables, replaced together or not at all; a stop signal meanwhile
// waits until they are, then ends the run.
Outcome WriteTables(const VerifyTables& tables) {
  int stop_signal = 0;
  std::string problem;
  {
    const HeldStopSignals held;
    problem = WriteFilesTogether(
        {{kTrialsTable, tables.trials}, {kOpenSetTable, tables.open_set}, {kSettingsTable, tables.settings}});
    stop_signal = held.Signal();
  }
  if (!problem.empty()) PrintLine(Printable(problem));
  if (stop_signal != 0) {
    PrintLine(std::string("Stopped by signal ") + std::to_string(stop_signal) + " (" + strsignal(stop_signal) +
              "): held until the tables were written");
    EndBySignal(stop_signal);
  }
  return problem.empty() ? Outcome::Success() : Outcome::Failure("", 255);
}

// The lock of the working folder, held for the run: a second run there at
// the same time is refused before it reads or writes anything.
Outcome LockWorkingFolder(FolderLock* lock) {
  char here[4096];
  const std::string folder = getcwd(here, sizeof here) != nullptr ? here : ".";
  // A folder this run cannot write in holds no files of it to mix up; the
  // run ends at its first file with the line that names it.
  if (access(".", W_OK) != 0) return Outcome::Success();
  const std::string problem = lock->Take(folder);
  if (!problem.empty()) return Outcome::Failure(problem, 255);
  return Outcome::Success();
}

// How well the calibrated ratios of the trials with a score are calibrated:
// Cllr beside minCllr (the best any monotone map of these scores reaches),
// the actual detection cost at the Bayes threshold beside the minimum.
std::vector<std::string> CalibrationLines(const std::string& file, const VerifyTables& t) {
  if (t.target_llrs.empty() || t.non_target_llrs.empty()) {
    return {"Calibration " + Printable(file) + ": Cllr needs target and non-target trials with scores"};
  }
  std::vector<double> tar, non;  // the raw scores of the same trials
  for (double v : t.targets) {
    if (std::isfinite(v)) tar.push_back(v);
  }
  for (double v : t.non_targets) {
    if (std::isfinite(v)) non.push_back(v);
  }
  char cllr[160], dcf[160];
  std::snprintf(cllr, sizeof cllr, "Cllr is %.4f bits (minCllr %.4f) with the calibration %s",
                Cllr(t.target_llrs, t.non_target_llrs), MinCllr(tar, non), Printable(file).c_str());
  std::snprintf(dcf, sizeof dcf, "actDCF(P_target=%g) is %.4f (minDCF %.4f)", kTargetPrior,
                ActualDetectionCost(t.target_llrs, t.non_target_llrs, kTargetPrior),
                MinDetectionCost(tar, non, kTargetPrior));
  return {cllr, dcf};
}

// The EER, minDCF and open-set lines.
void PrintResults(const Arguments& args, size_t models, const VerifyTables& t) {
  for (const std::string& l : MetricLines(models, t.targets, t.non_targets)) PrintLine(l);
  if (!args.calibration_file.empty()) {
    for (const std::string& l : CalibrationLines(args.calibration_file, t)) PrintLine(l);
  }
  const long total = t.known + t.unknown;
  PrintLine("Open-set identification: " +
            Percent(static_cast<double>(t.known_right + t.unknown_rejected) / static_cast<double>(total)) + "% of " +
            std::to_string(total) + " utterances (" + std::to_string(t.known_right) + " of " + std::to_string(t.known) +
            " enrolled named right, " + std::to_string(t.unknown_rejected) + " of " + std::to_string(t.unknown) +
            " unknown rejected)");
}

}  // namespace

int RunVerification(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--det") {
    if (argc == 4) return RunDetSummary(argv[2], argv[3]);
    Usage();
    return 2;
  }
  Arguments args;
  const int parsed = ParseArguments(argc, argv, &args);
  if (parsed >= 0) return parsed;
  FolderLock lock;
  if (const Outcome o = LockWorkingFolder(&lock); !o.ok) return End(o);

  GaussianMixture ubm_model;
  if (const Outcome o = CheckModelFiles(true); !o.ok) return End(o);
  if (const Outcome o = LoadBackgroundModel(&ubm_model); !o.ok) return End(o);
  if (const Outcome o = CheckModelFiles(false); !o.ok) return End(o);
  ScoredModels models;
  if (const Outcome o = LoadModels(ubm_model, &models); !o.ok) return End(o);
  const LlrScorer& scorer = *models.scorer;
  ModelLevels levels;
  if (const Outcome o = ReadModelLevels(models, args.pitch, &levels); !o.ok) return End(o);

  std::vector<TestUtterance> utterances;
  std::vector<Trial> trials;
  const Extractor extractor = ChooseExtractor(ExtractorSearch::kWorkingFolderThenProgramFolder, ProgramFolder());
  if (const Outcome o = ListTrials(args, models.names, extractor, &utterances, &trials); !o.ok) return End(o);
  TestSpeakers speakers;
  if (const Outcome o = MakeSpeakerFolders(utterances, trials, &speakers); !o.ok) return End(o);
  std::vector<std::vector<float>> frames;
  if (const Outcome o = ExtractTestFrames(args, extractor, utterances, speakers, &frames); !o.ok) return End(o);

  TrialScores scores;
  ScoreAllTrials(args, models, levels, scorer, utterances, trials, frames, &scores);
  PrintScoreNotices(args, models, levels);
  VerifyTables tables;
  MakeTables(args, ubm_model, models, utterances, trials, scores, &tables);
  if (const Outcome o = WriteTables(tables); !o.ok) return End(o);
  PrintResults(args, models.names.size(), tables);
  return 0;
}
