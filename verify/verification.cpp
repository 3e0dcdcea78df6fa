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
#include "base/command_line.h"
#include "audio/corpus.h"
#include "base/console.h"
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
#include "gmm/top_states.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "verify/held_out.h"
#include "verify/model_files.h"
#include "verify/pitch_term.h"
#include "base/status.h"
#include "audio/proc_files.h"
#include "verify/score_norm.h"
#include "verify/trials.h"
#include "verify/trial_score.h"
#include "verify/trials_table.h"
#include "verify/adapted_models.h"
#include "verify/calibration.h"
#include "speakerid/utterance_frames.h"
#include "verify/verify_metrics.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

constexpr const char* kProcDir = work::kVerifyDir;
constexpr const char* kTrialsTable = work::kTrialsFile;
constexpr const char* kOpenSetTable = work::kOpenSetFile;
constexpr const char* kSettingsTable = work::kVerifySettingsFile;
constexpr double kTargetPrior = 0.01;

struct Arguments {
  std::string test_folder;
  double silence_ratio = 0.0;
  std::string trials_file;
  double threshold = kDefaultThreshold;  // kDefaultThresholdWithoutPitch for --no-pitch without --threshold
  int top = kDefaultTopStates;
  bool pitch = true;      // the pitch term, where the models have pitch tables
  bool no_pitch = false;  // --no-pitch
  int threads = 0;
  std::string calibration_file;  // --calibration: a calibrated_llr column and its figures
  Calibration calibration;
};

// The calibration of --calibration FILE into *c: "" or the line that says
// why the file cannot be used.
std::string ReadCalibrationFile(const std::string& path, Calibration* c) {
  std::string text;
  if (!ReadWholeFile(path, &text)) return "Cannot read calibration file " + Printable(path);
  if (const Status parsed = ParseCalibration(text, c); !parsed.IsOk()) {
    return NotACalibrationLine(Printable(path), parsed.message);
  }
  return "";
}

// The options of RERIvoz-verify, reading into *a (*threshold_given: whether
// --threshold was given; *help: whether --help or -h was).
std::vector<OptionDecl> VerifyOptions(Arguments* a, bool* threshold_given, bool* help) {
  char threshold_help[128];
  std::snprintf(threshold_help, sizeof threshold_help,
                "accept trials whose normalised score is at least T (default %g; %g with --no-pitch)",
                kDefaultThreshold, kDefaultThresholdWithoutPitch);
  std::vector<OptionDecl> options = {
      FlagOption("--help", help, ""),
      FlagOption("-h", help, ""),
      TextOption("--trials", "FILE", &a->trials_file, ""),
      CustomOption(
          "--threshold", "T",
          [a, threshold_given](const std::string& v) {
            *threshold_given = true;
            return ParseFiniteDouble(v, &a->threshold);
          },
          "Bad threshold '{value}'", threshold_help),
      WholeOption("--top", "C", 0, kMaxTopStates, &a->top, TopStatesProblem("{value}", "--top"),
                  "background states kept per frame for the speaker models (default " +
                      std::to_string(kDefaultTopStates) + ", 0: every state)"),
      FlagOption("--no-pitch", &a->no_pitch,
                 "leave the pitch term out of the scores (voices whose pitch varies between\n"
                 "recordings)"),
      CheckedOption(
          "--calibration", "FILE",
          [a](const std::string& v) {
            a->calibration_file = v;
            return ReadCalibrationFile(v, &a->calibration);
          },
          "add the column calibrated_llr (natural log) to Trials.tsv from the\n"
          "calibration RERIvoz-calibrate wrote, and print Cllr, minCllr and the actual DCF"),
      WholeOption("-j", "N", 1, 1024, &a->threads, "Bad number of threads '{value}': a whole number from 1 to 1024",
                  "utterances scored side by side (default: OMP_NUM_THREADS, else every processor)"),
  };
  options[0].stops = options[1].stops = true;
  return options;
}

void Usage() {
  Arguments unused_arguments;
  bool unused_given = false, unused_help = false;
  PrintLine(
      "Usage: RERIvoz-verify test-folder silence-ratio [--trials FILE] [--threshold T] [--top C] "
      "[--no-pitch] [--calibration FILE] [-j N]");
  std::vector<std::string> lines =
      UsageLine("test-folder",
                "one sub-folder per test speaker; every utterance is a trial against every\n"
                "model of Proc_Train (or the pairs of FILE, one 'model speaker/utterance.wav'\n"
                "per line)",
                15);
  for (std::string& line : UsageLine("silence-ratio", "as in RERIvoz", 15)) lines.push_back(line);
  for (std::string& line : OptionUsageLines(VerifyOptions(&unused_arguments, &unused_given, &unused_help), 15)) {
    lines.push_back(line);
  }
  for (const std::string& line : lines) PrintLine(line);
  PrintLine("       RERIvoz-verify --det TRIALS_TABLE OUT: the EER and minDCF of a trials table and its");
  PrintLine("                 operating points (threshold, P_miss, P_fa) into OUT");
  PrintLine(std::string("Run it in the working folder that holds ./wave2feat, Proc_Train and ") +
            work::kBackgroundModelFile + "; writes Proc_Verify, " + kTrialsTable + ", " + kOpenSetTable + " and " +
            kSettingsTable);
}

// Returns -1 when the arguments are good, else the exit status (the usage
// shown).
int ParseArguments(int argc, char** argv, Arguments* a) {
  a->threads = DefaultThreadCount();
  bool threshold_given = false, help = false;
  const ParsedCommandLine line = ParseCommandLine(ArgumentWords(argc, argv), VerifyOptions(a, &threshold_given, &help));
  if (!line.status.IsOk()) PrintLine(line.status.message);
  if (help && line.status.IsOk()) {
    Usage();
    return 0;
  }
  if (!line.status.IsOk() || line.positional.size() != 2) {
    Usage();
    return 2;
  }
  a->pitch = !a->no_pitch;
  if (!threshold_given && !a->pitch) a->threshold = kDefaultThresholdWithoutPitch;
  a->test_folder = line.positional[0];
  if (!ParseFiniteDouble(line.positional[1], &a->silence_ratio) || a->silence_ratio < 0.0 || a->silence_ratio >= 1.0) {
    PrintLine("Bad silence ratio '" + line.positional[1] + "': a number from 0 up to (not including) 1");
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
  if (const Status read = ReadTrialScores(std::string(bytes.begin(), bytes.end()), &trial_scores); !read.IsOk()) {
    PrintLine(Printable(trials_path) + " " + read.message);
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
  const Status written = WriteFileAtomically(out_path, {table});
  if (!written.IsOk()) {
    PrintLine(Printable(written.message));
    return written.exit_status;
  }
  for (const std::string& l : MetricLines(models.size(), targets, non_targets)) PrintLine(l);
  return 0;
}

// Prints the failure's line (when it has one) and gives its status.
int End(const Status& failure) {
  if (!failure.message.empty()) PrintLine(failure.message);
  return failure.exit_status;
}

// The test utterances, speaker by speaker in name order, and the trials:
// every utterance against every model, or those of the trials file; then
// the extractor is checked.
Status ListTrials(const Arguments& args, const std::vector<std::string>& models, const Extractor& extractor,
                  std::vector<TestUtterance>* utterances, std::vector<Trial>* trials) {
  struct stat st;
  if (stat(args.test_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Status::Fail(FailureCode::kCannotRead, "Cannot read test folder " + Printable(args.test_folder));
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
      return Status::Fail(FailureCode::kCannotRead,
                          "Cannot read trials file " + Printable(args.trials_file) + ": " + std::strerror(errno), 2);
    }
    const Status parsed =
        ParseTrials(std::string(bytes.begin(), bytes.end()), Printable(args.trials_file), models, *utterances, trials);
    if (!parsed.IsOk()) return Status::Fail(parsed.code, Printable(parsed.message));
    if (trials->empty()) {
      return Status::Fail(FailureCode::kBadValue, "Trials file " + Printable(args.trials_file) + " lists no trials");
    }
  }
  if (trials->empty()) {
    return Status::Fail(FailureCode::kTooLittleData, "No trials: no test utterances in " + Printable(args.test_folder));
  }
  if (access(extractor.path.c_str(), X_OK) != 0)
    return Status::Fail(FailureCode::kMissingProgram, ExtractorMissing(ProgramFolder()));
  return Status::Ok();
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
Status MakeSpeakerFolders(const std::vector<TestUtterance>& utterances, const std::vector<Trial>& trials,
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
    return Status::Fail(FailureCode::kCannotWrite,
                        std::string("Creating directory ") + kProcDir + " failed! " + std::strerror(errno));
  }
  for (size_t s = 0; s < t->names.size(); s++) {
    if (mkdir(t->Folder(s).c_str(), 0777) != 0) {
      return Status::Fail(FailureCode::kCannotWrite,
                          "Creating directory " + Printable(t->Folder(s)) + " failed! " +
                              (errno == EEXIST ? std::string("Remove ") + kProcDir + " to test again."
                                               : std::string(std::strerror(errno))));
    }
  }
  return Status::Ok();
}

// Where test speaker s's utterances' pitch is kept.
std::string UtterancePitchPath(const TestSpeakers& t, size_t s) {
  return t.Folder(s) + "//" + work::kUtterancePitchFile;
}

// Marks and features of the test speakers, side by side in worker processes
// (base/worker_pool.h: their console output shown in speaker order, a stop
// signal passed on to them and their extractors), then every utterance's
// kept frames into *frames. With pitch, each utterance's pitch is measured
// from the samples its marks are made from (the file is read once), kept in
// the speaker's folder by its worker and read into *utterance_pitch
// (without pitch: none for every utterance). A stopped run removes the
// folders it made and ends by the signal.
Status ExtractTestFrames(const Arguments& args, const Extractor& extractor,
                         const std::vector<TestUtterance>& utterances, const TestSpeakers& t, bool pitch,
                         std::vector<std::vector<float>>* frames, std::vector<VoicedPitch>* utterance_pitch) {
  const auto job = [&](size_t s) {
    std::vector<std::string> names;
    for (size_t u : t.utterances[s]) names.push_back(utterances[u].name);
    const std::string folder = args.test_folder + "//" + t.names[s];
    HeldConsole console;
    std::vector<std::vector<float>> got;
    std::vector<VoicedPitch> measured(names.size());
    const SampleUse measure = [&measured](size_t k, const HeardUtterance& h) {
      std::vector<double> log2_hz;
      AppendVoicedPitchOfRead(h.samples, static_cast<int64_t>(h.count), h.rate, &log2_hz);
      measured[k] = SummarisePitch(std::move(log2_hz));
    };
    Status o = ExtractFrames(folder, names, t.Folder(s) + "//", static_cast<float>(args.silence_ratio), &console, &got,
                             extractor, pitch ? measure : SampleUse());
    if (o.IsOk() && pitch) {
      const Status written = WriteFileAtomically(UtterancePitchPath(t, s), {UtterancePitchTable(names, measured)});
      if (!written.IsOk()) o = Status::Fail(written.code, Printable(written.message));
    }
    console.Show();
    // The reader's message follows a line naming the speaker and the file,
    // as in RERIvoz.
    if (!o.item.empty()) {
      o.message =
          "Speaker " + Printable(t.names[s]) + ", file " + Printable(CorpusPath(folder, o.item)) + ":\n" + o.message;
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
  if (run.end_status >= 0) return Status::Fail(FailureCode::kReported, "", run.end_status);  // its lines printed
  frames->assign(utterances.size(), {});
  for (size_t s = 0; s < t.names.size(); s++) {
    const std::string prefix = t.Folder(s) + "//";
    for (size_t u : t.utterances[s]) {
      if (!AppendUtteranceFrames(prefix, utterances[u].name, kNumCep, &(*frames)[u])) {
        return Status::Fail(FailureCode::kCannotRead,
                            "Open file " + prefix + work::FeatureName(utterances[u].name) + " failed!");
      }
    }
  }
  utterance_pitch->assign(utterances.size(), SummarisePitch({}));
  if (!pitch) return Status::Ok();
  for (size_t s = 0; s < t.names.size(); s++) {
    std::vector<std::string> names;
    for (size_t u : t.utterances[s]) names.push_back(utterances[u].name);
    std::string text;
    std::vector<VoicedPitch> read;
    if (!ReadWholeFile(UtterancePitchPath(t, s), &text) || !ReadUtterancePitchTable(text, names, &read)) {
      return Status::Fail(FailureCode::kCannotRead, "Open file " + UtterancePitchPath(t, s) + " failed!");
    }
    for (size_t k = 0; k < names.size(); k++) (*utterance_pitch)[t.utterances[s][k]] = read[k];
  }
  return Status::Ok();
}

// Every trial's ratio and score.
struct TrialScores {
  std::vector<double> llr, score;
  std::vector<std::vector<size_t>> of_utterance;  // the trials of each utterance
};

// Every utterance's trials, side by side over the utterances.
void ScoreAllTrials(const Arguments& args, const ScoredModels& m, const ModelLevels& levels,
                    const std::vector<TestUtterance>& utterances, const std::vector<Trial>& trials,
                    const std::vector<std::vector<float>>& frames, const std::vector<VoicedPitch>& pitch,
                    TrialScores* s) {
  s->of_utterance.assign(utterances.size(), {});
  for (size_t t = 0; t < trials.size(); t++) s->of_utterance[trials[t].utterance].push_back(t);
  s->llr.assign(trials.size(), 0.0);
  s->score.assign(trials.size(), 0.0);
  LlrOptions llr_options;
  llr_options.top = args.top;
  ParallelFor(utterances.size(), args.threads, [&](size_t u) {
    if (s->of_utterance[u].empty()) return;
    const std::vector<float>& x = frames[u];
    std::vector<double> ratios, scores;
    ScoreUtteranceTrials(m, levels, x.data(), x.size() / kNumCep, llr_options, pitch[u], &ratios, &scores);
    for (size_t t : s->of_utterance[u]) {
      s->llr[t] = ratios[trials[t].model];
      s->score[t] = scores[trials[t].model];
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
  // Room for rows of short names at once, so that the text of millions of
  // trials is not copied over and over as it grows.
  table.reserve(table.size() + trials.size() * (calibrated ? 64 : 52));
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
Status WriteTables(VerifyTables* tables) {
  int stop_signal = 0;
  Status written;
  {
    const HeldStopSignals held;
    // The texts are moved, not copied: Trials.tsv grows with the trials
    // (about 60 bytes each, 600 MB for ten million).
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back(kTrialsTable, std::move(tables->trials));
    files.emplace_back(kOpenSetTable, std::move(tables->open_set));
    files.emplace_back(kSettingsTable, std::move(tables->settings));
    written = WriteFilesTogether(files);
    stop_signal = held.Signal();
  }
  if (!written.IsOk()) PrintLine(Printable(written.message));
  if (stop_signal != 0) {
    PrintLine(std::string("Stopped by signal ") + std::to_string(stop_signal) + " (" + strsignal(stop_signal) +
              "): held until the tables were written");
    EndBySignal(stop_signal);
  }
  return written.IsOk() ? Status::Ok() : Status::Fail(FailureCode::kReported, "");
}

// The lock of the working folder, held for the run: a second run there at
// the same time is refused before it reads or writes anything.
Status LockWorkingFolder(FolderLock* lock) {
  char here[4096];
  const std::string folder = getcwd(here, sizeof here) != nullptr ? here : ".";
  // A folder this run cannot write in holds no files of it to mix up; the
  // run ends at its first file with the line that names it.
  if (access(".", W_OK) != 0) return Status::Ok();
  return lock->Take(folder);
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
  if (const Status o = LockWorkingFolder(&lock); !o.IsOk()) return End(o);

  GaussianMixture ubm_model;
  ScoredModels models;
  ModelLevels levels;
  if (const Status o = LoadVerificationModels("", args.pitch, &ubm_model, &models, &levels); !o.IsOk()) return End(o);

  std::vector<TestUtterance> utterances;
  std::vector<Trial> trials;
  const Extractor extractor = ChooseExtractor(ExtractorSearch::kWorkingFolderThenProgramFolder, ProgramFolder());
  if (const Status o = ListTrials(args, models.names, extractor, &utterances, &trials); !o.IsOk()) return End(o);
  TestSpeakers speakers;
  if (const Status o = MakeSpeakerFolders(utterances, trials, &speakers); !o.IsOk()) return End(o);
  std::vector<std::vector<float>> frames;
  std::vector<VoicedPitch> pitch;
  if (const Status o = ExtractTestFrames(args, extractor, utterances, speakers, NeedsPitch(levels), &frames, &pitch);
      !o.IsOk()) {
    return End(o);
  }

  TrialScores scores;
  ScoreAllTrials(args, models, levels, utterances, trials, frames, pitch, &scores);
  std::vector<std::vector<float>>().swap(frames);  // scored: the tables need room more
  PrintScoreNotices(args, models, levels);
  VerifyTables tables;
  MakeTables(args, ubm_model, models, utterances, trials, scores, &tables);
  if (const Status o = WriteTables(&tables); !o.IsOk()) return End(o);
  PrintResults(args, models.names.size(), tables);
  return 0;
}

}  // namespace speakerkit
