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
#include "base/parallel.h"
#include "base/whole_file.h"
#include "base/whole_number.h"
#include "gmm/gmr.h"
#include "gmm/llr_scorer.h"
#include "gmm/model_check.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "verify/held_out.h"
#include "verify/pitch_term.h"
#include "base/outcome.h"
#include "audio/proc_files.h"
#include "verify/score_norm.h"
#include "verify/trials.h"
#include "verify/adapted_models.h"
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
      "[--no-pitch] [-j N]");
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
  PrintLine(
      "  -j N           utterances scored side by side (default: OMP_NUM_THREADS, else every "
      "processor)");
  PrintLine("       RERIvoz-verify --det TRIALS_TABLE OUT: the EER and minDCF of a trials table and its");
  PrintLine("                 operating points (threshold, P_miss, P_fa) into OUT");
  PrintLine(std::string("Run it in the working folder that holds ./wave2feat, Proc_Train and ") +
            work::kBackgroundModelFile + "; writes Proc_Verify, " + kTrialsTable + ", " + kOpenSetTable + " and " +
            kSettingsTable);
}

bool ParseNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

struct Arguments {
  std::string test_folder;
  double silence_ratio = 0.0;
  std::string trials_file;
  double threshold = kDefaultThreshold;  // kDefaultThresholdWithoutPitch for --no-pitch without --threshold
  int top = kDefaultTopStates;
  bool pitch = true;  // the pitch term, where the models have pitch tables
  int threads = 0;
};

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
    const bool takes_value = word == "--trials" || word == "--threshold" || word == "--top" || word == "-j";
    std::string problem;
    if (takes_value && i + 1 >= argc) {
      problem = "Option " + word + " needs a value";
    } else if (word == "--trials") {
      a->trials_file = argv[++i];
    } else if (word == "--threshold") {
      if (!ParseNumber(argv[++i], &a->threshold)) problem = std::string("Bad threshold '") + argv[i] + "'";
      threshold_given = true;
    } else if (word == "--top") {
      if (!ParseWholeInt(argv[++i], 0, 1 << 20, &a->top)) {
        problem = std::string("Bad number of states '") + argv[i] + "' for --top: a whole number >= 0";
      }
    } else if (word == "--no-pitch") {
      a->pitch = false;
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
  if (!ParseNumber(positional[1].c_str(), &a->silence_ratio) || a->silence_ratio < 0.0 || a->silence_ratio >= 1.0) {
    PrintLine("Bad silence ratio '" + positional[1] + "': a number from 0 up to (not including) 1");
    Usage();
    return 2;
  }
  return -1;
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
  std::vector<unsigned char> bytes;
  if (!ReadWholeFile(trials_path, &bytes)) {
    PrintLine("Cannot read " + Printable(trials_path));
    return 255;
  }
  std::istringstream lines(std::string(bytes.begin(), bytes.end()));
  std::string line;
  if (!std::getline(lines, line) || line != "model\ttest_speaker\tutterance\tllr\tscore\taccept") {
    PrintLine(Printable(trials_path) + " does not start with the header of " + kTrialsTable);
    return 255;
  }
  std::vector<double> targets, non_targets;
  std::vector<std::string> models;
  for (size_t number = 2; std::getline(lines, line); number++) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    double score = 0.0;
    if (f.size() != 6 || !(f[4] == "nan" || ParseNumber(f[4].c_str(), &score))) {
      PrintLine(Printable(trials_path) + " line " + std::to_string(number) + " is not a trial");
      return 255;
    }
    if (f[4] == "nan") score = -std::numeric_limits<double>::infinity();
    (f[0] == f[1] ? targets : non_targets).push_back(score);
    models.push_back(f[0]);
  }
  std::sort(models.begin(), models.end());
  models.erase(std::unique(models.begin(), models.end()), models.end());
  std::string table = "threshold\tp_miss\tp_fa\n";
  for (const DetPoint& p : DetPoints(targets, non_targets)) {
    char row[128];
    std::snprintf(row, sizeof row, "%.6f\t%.6f\t%.6f\n", p.threshold, p.p_miss, p.p_fa);
    table += row;
  }
  const std::string problem = WriteFileAtomically(out_path, {table});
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
// before + path + after printed, when a table cannot be read.
bool ReadModelTables(const std::vector<std::string>& models, bool wanted, std::string (*path_of)(const std::string&),
                     bool (*read)(const std::string&, double*), const char* before, const char* after,
                     std::vector<double>* values) {
  values->assign(models.size(), std::numeric_limits<double>::quiet_NaN());
  for (size_t m = 0; m < models.size() && wanted; m++) {
    const std::string path = path_of(models[m]);
    if (access(path.c_str(), F_OK) != 0) continue;
    std::string text;
    if (!ReadWholeFile(path, &text) || !read(text, &(*values)[m])) {
      PrintLine(before + Printable(path) + after);
      return false;
    }
  }
  return true;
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

  // The models: every Proc_Train folder holding its model file, name order.
  GaussianMixture ubm_model;
  struct stat ubm_stat;
  if (lstat(work::kBackgroundModelFile, &ubm_stat) != 0 && errno == ENOENT) {
    PrintLine(std::string("No background model ") + work::kBackgroundModelFile +
              ": train the models with RERIvoz-train ... --ubm BACKGROUND_FOLDER");
    return 255;
  }
  const std::string ubm_problem = ReadCheckedModel(work::kBackgroundModelFile, &ubm_model);
  if (!ubm_problem.empty()) {
    PrintLine(std::string("Cannot read background model ") + work::kBackgroundModelFile + ": " + ubm_problem);
    return 255;
  }
  if (ubm_model.dim != kNumCep) {
    PrintLine(std::string("Background model ") + work::kBackgroundModelFile + " has dimension " +
              std::to_string(ubm_model.dim) + ", not " + std::to_string(kNumCep));
    return 255;
  }
  // Every model the utterances are scored against: the speakers' models,
  // then the cohort's.
  std::vector<std::string> models;
  std::vector<std::unique_ptr<GaussianMixture>> loaded;
  for (const std::string& name : SortedSpeakers(work::kTrainDir)) {
    const std::string path = work::ModelPath(name);
    if (access(path.c_str(), F_OK) != 0) continue;
    std::unique_ptr<GaussianMixture> m;
    if (!LoadAdaptedModel(path, ubm_model, &m)) {
      PrintLine("Model " + Printable(path) + " is not a MAP model of " + work::kBackgroundModelFile + " (" +
                std::to_string(ubm_model.nbStates) + " states of " + std::to_string(ubm_model.dim) + ")");
      return 255;
    }
    models.push_back(name);
    loaded.push_back(std::move(m));
  }
  if (models.empty()) {
    PrintLine(std::string("No models in ") + work::kTrainDir);
    return 255;
  }
  std::vector<std::string> cohort;
  std::vector<std::unique_ptr<GaussianMixture>> cohort_models;
  if (!LoadCohort(ubm_model, &cohort_models, &cohort)) return 255;
  for (auto& m : cohort_models) loaded.push_back(std::move(m));
  std::vector<const GaussianMixture*> scored;
  for (const auto& m : loaded) scored.push_back(m.get());
  const LlrScorer scorer(ubm_model, scored);
  // Each model's bar from its held-out target scores (with a cohort only:
  // they are T-norm scores).
  std::vector<double> held_out_mean, model_pitch;
  if (!ReadModelTables(models, !cohort.empty(), work::HeldOutPath, ReadHeldOutMean, "Held-out scores ",
                       " cannot be read as a held-out table", &held_out_mean)) {
    return 255;
  }
  // Each model's pitch (NaN: none, no pitch term).
  if (!ReadModelTables(models, !cohort.empty() && args.pitch, work::PitchPath, ReadPitchTable, "Pitch ",
                       " cannot be read as a pitch table", &model_pitch)) {
    return 255;
  }
  std::vector<double> bar(models.size());
  size_t calibrated = 0, pitched = 0;
  for (size_t m = 0; m < models.size(); m++) {
    bar[m] = ModelBar(held_out_mean[m]);
    calibrated += !std::isnan(held_out_mean[m]);
    pitched += !std::isnan(model_pitch[m]);
  }

  // The test utterances, speaker by speaker in name order.
  struct stat st;
  if (stat(args.test_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    PrintLine("Cannot read test folder " + Printable(args.test_folder));
    return 255;
  }
  std::vector<TestUtterance> utterances;
  for (const std::string& speaker : SortedSpeakers(args.test_folder)) {
    for (const std::string& name : SortedUtterances(args.test_folder + "//" + speaker)) {
      utterances.push_back({speaker, name});
    }
  }
  std::vector<Trial> trials;
  if (args.trials_file.empty()) {
    trials = AllTrials(models.size(), utterances.size());
  } else {
    std::vector<unsigned char> bytes;
    if (!ReadWholeFile(args.trials_file, &bytes)) {
      PrintLine("Cannot read trials file " + Printable(args.trials_file));
      return 2;
    }
    const std::string problem =
        ParseTrials(std::string(bytes.begin(), bytes.end()), Printable(args.trials_file), models, utterances, &trials);
    if (!problem.empty()) {
      PrintLine(Printable(problem));
      return 2;
    }
  }
  if (trials.empty()) {
    PrintLine("No trials: no test utterances in " + Printable(args.test_folder));
    return 255;
  }
  if (access(kExtractor, X_OK) != 0) {
    PrintLine(std::string("Feature extractor ") + kExtractor +
              " not found in the working folder (copy or link wave2feat here)");
    return 255;
  }
  // Marks and features of the test speakers that have trials, side by side
  // (their console output shown in speaker order), then every utterance's
  // kept frames.
  std::vector<char> wanted(utterances.size(), 0);
  for (const Trial& t : trials) wanted[t.utterance] = 1;
  std::vector<std::string> speakers;
  std::vector<std::vector<size_t>> of_speaker;
  for (size_t u = 0; u < utterances.size(); u++) {
    if (!wanted[u]) continue;
    if (speakers.empty() || speakers.back() != utterances[u].speaker) {
      speakers.push_back(utterances[u].speaker);
      of_speaker.emplace_back();
    }
    of_speaker.back().push_back(u);
  }
  if (mkdir(kProcDir, 0777) != 0 && errno != EEXIST) {
    PrintLine(std::string("Creating directory ") + kProcDir + " failed! " + std::strerror(errno));
    return 255;
  }
  for (const std::string& speaker : speakers) {
    const std::string folder = std::string(kProcDir) + "//" + speaker;
    if (mkdir(folder.c_str(), 0777) != 0) {
      PrintLine("Creating directory " + Printable(folder) + " failed! " +
                (errno == EEXIST ? std::string("Remove ") + kProcDir + " to test again."
                                 : std::string(std::strerror(errno))));
      return 255;
    }
  }
  const int threads = args.threads;
  std::vector<std::vector<float>> frames(utterances.size());
  std::vector<HeldConsole> consoles(speakers.size());
  std::vector<Outcome> outcomes(speakers.size());
  ParallelFor(speakers.size(), threads, [&](size_t s) {
    std::vector<std::string> names;
    for (size_t u : of_speaker[s]) names.push_back(utterances[u].name);
    std::vector<std::vector<float>> got;
    outcomes[s] =
        ExtractFrames(args.test_folder + "//" + speakers[s], names, std::string(kProcDir) + "//" + speakers[s] + "//",
                      static_cast<float>(args.silence_ratio), &consoles[s], &got);
    for (size_t k = 0; k < got.size(); k++) frames[of_speaker[s][k]] = std::move(got[k]);
  });
  for (size_t s = 0; s < speakers.size(); s++) {
    consoles[s].Show();
    if (!outcomes[s].ok) {
      PrintLine(outcomes[s].message);
      return outcomes[s].status;
    }
  }

  // Scores: every utterance's trials, side by side over the utterances.
  std::vector<std::vector<size_t>> trials_of(utterances.size());
  for (size_t t = 0; t < trials.size(); t++) trials_of[trials[t].utterance].push_back(t);
  std::vector<double> llr(trials.size()), score(trials.size());
  LlrOptions llr_options;
  llr_options.top = args.top;
  ParallelFor(utterances.size(), threads, [&](size_t u) {
    if (trials_of[u].empty()) return;
    const std::vector<float>& x = frames[u];
    std::vector<double> ratios, normalised;
    ScoreTrials(scorer, models.size(), x.data(), x.size() / kNumCep, llr_options, &ratios, &normalised);
    std::vector<double> log2_hz;
    if (pitched > 0) {
      AppendVoicedPitch(args.test_folder + "//" + utterances[u].speaker + "//" + utterances[u].name, &log2_hz);
    }
    const VoicedPitch pitch = SummarisePitch(std::move(log2_hz));
    for (size_t t : trials_of[u]) {
      const size_t m = trials[t].model;
      llr[t] = ratios[m];
      score[t] = CalibratedScore(normalised[m], bar[m]) - PitchPenalty(pitch, model_pitch[m]);
    }
  });
  if (cohort.empty()) {
    PrintLine(std::string("No cohort models in ") + work::kCohortDir + ": the scores are not normalised");
  } else if (calibrated < models.size()) {
    PrintLine("Held-out scores: " + std::to_string(models.size() - calibrated) + " of " +
              std::to_string(models.size()) + " models have none in " + work::kHeldOutDir +
              ", their scores are not calibrated");
  }
  if (!cohort.empty() && args.pitch && pitched < models.size()) {
    PrintLine("Pitch: " + std::to_string(models.size() - pitched) + " of " + std::to_string(models.size()) +
              " models have none in " + work::kPitchDir + ", their scores have no pitch term");
  }

  // The tables: Trials.tsv in trial order, OpenSet.tsv one line per
  // utterance with trials (the best-scoring model, the first of equals).
  std::vector<char> enrolled(utterances.size(), 0);
  for (size_t u = 0; u < utterances.size(); u++) {
    enrolled[u] = std::binary_search(models.begin(), models.end(), utterances[u].speaker);
  }
  std::string table = "model\ttest_speaker\tutterance\tllr\tscore\taccept\n";
  std::vector<double> targets, non_targets;
  for (size_t t = 0; t < trials.size(); t++) {
    const TestUtterance& u = utterances[trials[t].utterance];
    const bool accept = score[t] >= args.threshold;
    table += models[trials[t].model] + "\t" + u.speaker + "\t" + u.name + "\t" + TableNumber(llr[t]) + "\t" +
             TableNumber(score[t]) + "\t" + (accept ? "1" : "0") + "\n";
    const double s = std::isnan(score[t]) ? -std::numeric_limits<double>::infinity() : score[t];
    (models[trials[t].model] == u.speaker ? targets : non_targets).push_back(s);
  }
  std::string open_set = "test_speaker\tutterance\tdecision\tscore\n";
  long known = 0, known_right = 0, unknown = 0, unknown_rejected = 0;
  for (size_t u = 0; u < utterances.size(); u++) {
    if (trials_of[u].empty()) continue;
    size_t best = trials_of[u][0];
    for (size_t t : trials_of[u]) {
      if (score[t] > score[best] || (std::isnan(score[best]) && !std::isnan(score[t]))) best = t;
    }
    const bool accept = score[best] >= args.threshold;
    const std::string decision = accept ? models[trials[best].model] : "unknown";
    open_set +=
        utterances[u].speaker + "\t" + utterances[u].name + "\t" + decision + "\t" + TableNumber(score[best]) + "\n";
    if (enrolled[u]) {
      ++known;
      known_right += decision == utterances[u].speaker;
    } else {
      ++unknown;
      unknown_rejected += !accept;
    }
  }
  char settings[160];
  std::snprintf(settings, sizeof settings, "threshold\ttop_states\tcohort_models\n%.6f\t%d\t%zu\n", args.threshold,
                args.top <= 0 || args.top > ubm_model.nbStates ? ubm_model.nbStates : args.top, cohort.size());
  std::string settings_text = settings;
  for (const auto& [path, text] : {std::make_pair(kTrialsTable, &table), std::make_pair(kOpenSetTable, &open_set),
                                   std::make_pair(kSettingsTable, &settings_text)}) {
    const std::string problem = WriteFileAtomically(path, {*text});
    if (!problem.empty()) {
      PrintLine(Printable(problem));
      return 255;
    }
  }

  for (const std::string& l : MetricLines(models.size(), targets, non_targets)) PrintLine(l);
  const long total = known + unknown;
  PrintLine("Open-set identification: " +
            Percent(static_cast<double>(known_right + unknown_rejected) / static_cast<double>(total)) + "% of " +
            std::to_string(total) + " utterances (" + std::to_string(known_right) + " of " + std::to_string(known) +
            " enrolled named right, " + std::to_string(unknown_rejected) + " of " + std::to_string(unknown) +
            " unknown rejected)");
  return 0;
}
