#include "train/ubm_training.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "audio/wav_in.h"
#include "augment/augment_corpus.h"
#include "base/parallel.h"
#include "base/whole_file.h"
#include "gmm/gmr.h"
#include "gmm/map_adapt.h"
#include "train/background_pool.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "base/outcome.h"
#include "audio/proc_files.h"
#include "speakerid/utterance_frames.h"
#include "speakerid/work_layout.h"

namespace {

// Scratch folder of the background voices' marks, features and copies;
// each voice's folder is removed once its frames are read.
constexpr const char* kFramesDir = "UBM/Frames";

const char* const kUsage[] = {
    "Speaker verification (RERIvoz-verify): models by MAP adaptation from a background model:",
    "  --ubm DIR       train the background model on every utterance of DIR's speakers (and their",
    "                  augmented copies) into UBM/UBM_GMM.txt, with states states (default 128),",
    "                  and a cohort of DIR's voices for score normalisation into UBM/Cohort",
    "  --ubm-model F   adapt from the background model file F instead of training one (and take",
    "                  the cohort of a Cohort folder beside F)",
    "  --relevance R   MAP relevance factor, R >= 0 (default 16)",
    nullptr};

// One background voice's frames, gathered on a thread of its own.
struct Voice {
  std::string name;
  std::vector<float> frames;
  HeldConsole console;
  Outcome outcome;
};

// Marks, extracts (and augments) every utterance of one background voice in
// its scratch folder, reads the kept frames, removes the folder.
void CollectVoice(const std::string& folder, const AugmentSettings& settings, const TalkerPool& pool, float ratio,
                  Voice* v) {
  const std::string scratch = std::string(kFramesDir) + "//" + v->name;
  const std::string prefix = scratch + "//";
  if (mkdir(scratch.c_str(), 0777) != 0) {
    v->outcome = Outcome::Failure("Creating directory " + scratch + " failed! " + std::strerror(errno), 255);
    return;
  }
  const std::string speaker_dir = folder + "//" + v->name;
  const std::vector<std::string> utterances = SortedUtterances(speaker_dir);
  std::vector<std::string> used;
  for (const std::string& file : utterances) {
    const std::string path = speaker_dir + "//" + file;
    WavData wav;
    if (const char* problem = WavLoad(path.c_str(), &wav)) {
      v->console.Line("Skipping " + path + ": " + problem);
    } else if (wav.num_channels != 1) {
      v->console.Line("Skipping " + path + ": " + std::to_string(wav.num_channels) +
                      " channels, only mono files are used");
    } else {
      used.push_back(file);
    }
  }
  std::vector<std::vector<float>> frames;
  v->outcome = ExtractFrames(speaker_dir, used, prefix, ratio, &v->console, &frames);
  if (v->outcome.ok && settings.copies > 0) {
    const std::set<std::string> taken(utterances.begin(), utterances.end());
    std::vector<WrittenCopy> copies;
    for (const std::string& file : used) {
      const std::string problem =
          WriteCopies(settings, pool, v->name, speaker_dir + "//" + file, file, prefix, taken, &copies);
      if (!problem.empty()) {
        v->outcome = Outcome::Failure("Background voice " + v->name + ": " + problem, 255);
        break;
      }
    }
    std::vector<std::string> names;
    for (const WrittenCopy& c : copies) names.push_back(c.name);
    std::vector<std::vector<float>> copy_frames;
    if (v->outcome.ok) v->outcome = ExtractFrames(scratch, names, prefix, ratio, &v->console, &copy_frames);
    for (auto& f : copy_frames) frames.push_back(std::move(f));
  }
  for (const auto& f : frames) v->frames.insert(v->frames.end(), f.begin(), f.end());
  RemoveOwnFolder(scratch);
}

// Saves a model whole: a temporary file renamed into place.
bool SaveWhole(GaussianMixture* model, const std::string& path) {
  const std::string tmp = path + ".part";
  if (!model->TrySaveParams(tmp.c_str()) || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

// Copies the cohort models of the Cohort folder beside model_file into
// work::kCohortDir: their number, 0 when there are none, -1 (line printed)
// when one cannot be copied.
int CopyCohortBeside(const std::string& model_file) {
  const size_t slash = model_file.find_last_of('/');
  const std::string source = (slash == std::string::npos ? std::string(".") : model_file.substr(0, slash)) + "/Cohort";
  const std::vector<std::string> files = ModelFilesIn(source);
  if (files.empty()) return 0;
  if (mkdir(work::kCohortDir, 0777) != 0) {
    PrintLine(std::string("Creating directory ") + work::kCohortDir + " failed! " + std::strerror(errno));
    return -1;
  }
  for (const std::string& name : files) {
    std::string bytes;
    const std::string to = std::string(work::kCohortDir) + "//" + name;
    if (!ReadWholeFile(source + "/" + name, &bytes)) {
      PrintLine("Cannot read cohort model " + Printable(source + "/" + name));
      return -1;
    }
    const std::string problem = WriteFileAtomically(to, {bytes});
    if (!problem.empty()) {
      PrintLine(Printable(problem));
      return -1;
    }
  }
  return static_cast<int>(files.size());
}

bool ParsePositiveNumber(const char* text, double* value) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*text == '\0' || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0.0) return false;
  *value = v;
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int ParseUbmOption(int argc, char** argv, int i, UbmOptions* options, std::string* problem) {
  const std::string word = argv[i];
  if (word != "--ubm" && word != "--ubm-model" && word != "--relevance") return 0;
  if (i + 1 >= argc || argv[i + 1][0] == '\0') {
    *problem = "Option " + word + " needs a value";
    return -1;
  }
  const char* value = argv[i + 1];
  if (word == "--ubm") {
    options->background = value;
  } else if (word == "--ubm-model") {
    options->model_file = value;
  } else if (!ParsePositiveNumber(value, &options->relevance)) {
    *problem = std::string("Bad relevance factor '") + value + "': a number >= 0";
    return -1;
  } else {
    options->relevance_given = true;
  }
  return 2;
}

const char* const* UbmUsage() { return kUsage; }

int PrepareBackground(const UbmOptions& options, float silence_ratio, int states, const AugmentSettings& settings,
                      int threads, GaussianMixture* ubm) {
  const auto start = std::chrono::steady_clock::now();
  if (mkdir(work::kBackgroundDir, 0777) != 0 && errno != EEXIST) {
    PrintLine(std::string("Creating directory ") + work::kBackgroundDir + " failed! " + std::strerror(errno));
    return 255;
  }
  struct stat st;
  const bool reuse = options.model_file == work::kBackgroundModelFile;
  if (!reuse && stat(work::kBackgroundModelFile, &st) == 0) {
    PrintLine(std::string("Background model ") + work::kBackgroundModelFile +
              " exists already: remove the folder UBM to make another, or adapt from it with "
              "--ubm-model " +
              work::kBackgroundModelFile);
    return 255;
  }
  if (!options.background.empty() && stat(work::kCohortDir, &st) == 0) {
    PrintLine(std::string("Cohort folder ") + work::kCohortDir + " exists already: remove the folder UBM first");
    return 255;
  }

  std::vector<Voice> voices;
  if (!options.background.empty()) {
    const std::vector<std::string> names = SortedSpeakers(options.background);
    if (names.empty()) {
      PrintLine("No speaker folders in " + options.background + ": no background voices");
      return 255;
    }
    if (mkdir(kFramesDir, 0777) != 0 && errno != EEXIST) {
      PrintLine(std::string("Creating directory ") + kFramesDir + " failed! " + std::strerror(errno));
      return 255;
    }
    const TalkerPool pool = settings.copies > 0 ? ListTalkers(options.background, names) : TalkerPool{};
    voices.resize(names.size());
    for (size_t i = 0; i < names.size(); i++) voices[i].name = names[i];
    ParallelFor(voices.size(), threads,
                [&](size_t i) { CollectVoice(options.background, settings, pool, silence_ratio, &voices[i]); });
    rmdir(kFramesDir);
    long rows = 0;
    for (Voice& v : voices) {
      v.console.Show();
      if (!v.outcome.ok) {
        PrintLine(v.outcome.message);
        return v.outcome.status;
      }
      rows += static_cast<long>(v.frames.size() / kNumCep);
    }
    PrintLine("Background voices: " + std::to_string(voices.size()) + " speakers, " + std::to_string(rows) +
              " frames (" + std::to_string(settings.copies) + " augmented copies per utterance)");
  }

  if (!options.model_file.empty()) {
    std::string notice;
    if (ubm->TryLoadParams(options.model_file.c_str(), &notice) != 1 || ubm->nbStates <= 0 || ubm->dim != kNumCep) {
      PrintLine("Cannot read background model " + options.model_file + (notice.empty() ? "" : ": " + notice));
      return 255;
    }
    if (!reuse && !SaveWhole(ubm, work::kBackgroundModelFile)) {
      PrintLine(std::string("cannot write ") + work::kBackgroundModelFile);
      return 255;
    }
    PrintLine("Background model: " + std::to_string(ubm->nbStates) + " states from " + options.model_file);
    // The cohort that was made with that model, when it lies beside it (the
    // UBM folder of another working folder), so that the scores of this one
    // are normalised the same way.
    if (voices.empty() && !reuse) {
      const int copied = CopyCohortBeside(options.model_file);
      if (copied < 0) return 255;
      if (copied > 0) {
        PrintLine("Cohort: " + std::to_string(copied) + " models from beside " + options.model_file + " -> " +
                  work::kCohortDir);
      }
    }
  } else {
    // Every voice's frames in name order; evenly spaced ones beyond the cap.
    long total = 0;
    for (const Voice& v : voices) total += static_cast<long>(v.frames.size() / kNumCep);
    const long keep =
        static_cast<long>(PooledFrameCount(static_cast<size_t>(total), static_cast<size_t>(kMaxUbmFrames)));
    if (keep < states) {
      PrintLine("Background voices: only " + std::to_string(total) + " usable frames for " + std::to_string(states) +
                " states, no background model");
      return 255;
    }
    std::vector<FrameBlock> blocks;
    for (const Voice& v : voices) blocks.push_back({v.frames.data(), v.frames.size() / kNumCep});
    Matrix pooled;
    PoolEvenly(blocks, kNumCep, static_cast<size_t>(kMaxUbmFrames), &pooled);
    // EM on every thread given: the sums keep one order, so the model is the
    // same bytes on any count.
    EmOptions em = kUbmEmOptions;
    em.threads = threads;
    GaussianMixture trained(em);
    int iterations = 0;
    const auto em_start = std::chrono::steady_clock::now();
    GmmStatus status = trained.TryMyInitEM(states, pooled);
    if (status.IsOk()) status = trained.TryMyDoEM(pooled, em, &iterations);
    if (!status.IsOk()) {
      std::string text = status.text;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      PrintLine("Background model: " + text);
      return 255;
    }
    const double em_seconds = Seconds(em_start);
    if (!SaveWhole(&trained, work::kBackgroundModelFile)) {
      PrintLine(std::string("cannot write ") + work::kBackgroundModelFile);
      return 255;
    }
    std::string notice;
    if (ubm->TryLoadParams(work::kBackgroundModelFile, &notice) != 1) {
      PrintLine(std::string("Cannot read background model ") + work::kBackgroundModelFile);
      return 255;
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "Background model: %d states, %ld frames, %d iterations, EM %.2f s on %d threads "
                  "(%.2f s with the voices' features) -> %s",
                  states, keep, iterations - 1, em_seconds, threads, Seconds(start), work::kBackgroundModelFile);
    PrintLine(line);
  }

  if (!voices.empty()) {
    if (mkdir(work::kCohortDir, 0777) != 0) {
      PrintLine(std::string("Creating directory ") + work::kCohortDir + " failed! " + std::strerror(errno));
      return 255;
    }
    std::vector<char> written(voices.size(), 0);
    ParallelFor(voices.size(), threads, [&](size_t i) {
      GaussianMixture model;
      const size_t rows = voices[i].frames.size() / kNumCep;
      if (!MapAdaptMeans(*ubm, voices[i].frames.data(), rows, options.relevance, &model).IsOk()) return;
      written[i] = SaveWhole(&model, work::CohortModelPath(voices[i].name));
    });
    for (size_t i = 0; i < voices.size(); i++) {
      if (!written[i]) {
        PrintLine(std::string("cannot write ") + work::kCohortDir + "//" + voices[i].name + "_GMM.txt");
        return 255;
      }
    }
    PrintLine("Cohort: " + std::to_string(voices.size()) + " models -> " + work::kCohortDir);
  }
  return -1;
}

GmmStatus EnrolByMap(const MapEnrolment& map, const Matrix& data, GaussianMixture* model) {
  return MapAdaptMeans(*map.ubm, data.Array(), data.RowSize(), map.relevance, model);
}
