#include "train/ubm_training.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "audio/corpus.h"
#include "audio/wav_in.h"
#include "augment/augment_corpus.h"
#include "base/console.h"
#include "base/decimal_number.h"
#include "base/parallel.h"
#include "base/whole_file.h"
#include "gmm/gmr.h"
#include "gmm/map_adapt.h"
#include "gmm/model_check.h"
#include "gmm/model_failure.h"
#include "train/background_pool.h"
#include "base/worker_pool.h"
#include "speakerid/extractor.h"
#include "base/held_console.h"
#include "base/status.h"
#include "audio/proc_files.h"
#include "speakerid/utterance_frames.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

// The background model, its cohort and the background voices' frames are
// built in a stage folder beside the working folder's UBM and moved into it
// once whole (the cohort first, then the model), so that UBM never holds a
// background model without its whole cohort, and a stopped run leaves
// nothing in UBM. A stage folder that is there when a run starts was left by
// a run that was killed, and is removed.
constexpr const char* kStageDir = "UBM.part";
constexpr const char* kStageModel = "UBM.part/UBM_GMM.txt";
constexpr const char* kStageCohort = "UBM.part/Cohort";
// Each voice's scratch folder of marks, features and copies, removed once
// its frames are read.
constexpr const char* kStageFrames = "UBM.part/Frames";
// Each voice's kept frames (and the sample rates of its files), one file
// per voice, written whole.
constexpr const char* kStageVoices = "UBM.part/Voices";

// One background voice's frames, gathered by a worker of its own.
struct Voice {
  std::string name;
  std::vector<float> frames;
  std::map<double, long> rates;  // sample rate -> files of that rate used
  std::string why_none;          // why the voice has no frames (when it has none)
  HeldConsole console;
  Status outcome;
};

// The codes of a voice's job.
constexpr int kVoiceHasFrames = 0;
constexpr int kVoiceWithoutFrames = 1;

std::string VoiceScratch(const std::string& name) { return std::string(kStageFrames) + "//" + name; }
std::string VoiceFile(const std::string& name) { return std::string(kStageVoices) + "//" + name; }

// Marks, extracts (and augments) every utterance of one background voice in
// its scratch folder, reads the kept frames, removes the folder.
void CollectVoice(const std::string& folder, const AugmentSettings& settings, const TalkerPool& pool, float ratio,
                  const Extractor& extractor, Voice* v) {
  const std::string scratch = VoiceScratch(v->name);
  const std::string prefix = scratch + "//";
  if (mkdir(scratch.c_str(), 0777) != 0) {
    v->outcome =
        Status::Fail(FailureCode::kCannotWrite, "Creating directory " + scratch + " failed! " + std::strerror(errno));
    return;
  }
  const std::string speaker_dir = folder + "//" + v->name;
  const std::vector<std::string> utterances = SortedUtterances(speaker_dir);
  std::vector<std::string> used;
  // Every file checked (its header) before any is prepared, so the notices
  // come first.
  for (const std::string& file : utterances) {
    const std::string path = speaker_dir + "//" + file;
    double rate = 0.0;
    const std::string problem = WhyNotMonoWave(path, &rate);
    if (!problem.empty()) {
      v->console.Line("Skipping " + path + ": " + problem);
    } else {
      used.push_back(file);
      ++v->rates[rate];
    }
  }
  // With copies, each utterance's samples are kept from the read that makes
  // its marks until its copies are written.
  std::vector<CentredSpeech> speech(settings.copies > 0 ? used.size() : 0);
  const SampleUse keep = [&speech](size_t k, const HeardUtterance& h) {
    speech[k] = CentredOf(h.samples, h.count, h.rate, h.bits);
  };
  std::vector<std::vector<float>> frames;
  v->outcome = ExtractFrames(speaker_dir, used, prefix, ratio, &v->console, &frames, extractor,
                             settings.copies > 0 ? keep : SampleUse());
  if (v->outcome.IsOk() && settings.copies > 0) {
    const std::set<std::string> taken(utterances.begin(), utterances.end());
    std::vector<WrittenCopy> copies;
    for (size_t k = 0; k < used.size(); ++k) {
      const std::string& file = used[k];
      const Status copied = WriteCopiesOf(settings, pool, v->name, speech[k], file, prefix, taken, &copies);
      std::vector<int16_t>().swap(speech[k].samples);
      if (!copied.IsOk()) {
        v->outcome = Status::Fail(copied.code, "Background voice " + v->name + ": " + copied.message);
        break;
      }
    }
    std::vector<std::string> names;
    for (const WrittenCopy& c : copies) names.push_back(c.name);
    std::vector<std::vector<float>> copy_frames;
    if (v->outcome.IsOk()) {
      v->outcome = ExtractFrames(scratch, names, prefix, ratio, &v->console, &copy_frames, extractor);
    }
    for (auto& f : copy_frames) frames.push_back(std::move(f));
  }
  for (const auto& f : frames) v->frames.insert(v->frames.end(), f.begin(), f.end());
  if (utterances.empty()) {
    v->why_none = "no utterances";
    const std::string other = NoWaveFormLine(Printable(v->name), speaker_dir);
    if (!other.empty()) v->console.Line(other);
  } else if (used.empty()) {
    v->why_none = "no usable utterances";
  } else {
    v->why_none = "no speech frames (every frame marked as silence)";
  }
  RemoveOwnFolder(scratch);
}

// A voice's file: the number of rates, each rate with its number of files,
// then the frames, all in this machine's byte order (the file is read back
// by the same run).
std::string VoiceBytes(const Voice& v) {
  std::string bytes;
  const auto put = [&bytes](const void* p, size_t n) { bytes.append(static_cast<const char*>(p), n); };
  const uint64_t count = v.rates.size();
  put(&count, sizeof count);
  for (const auto& [rate, files] : v.rates) {
    const int64_t n = files;
    put(&rate, sizeof rate);
    put(&n, sizeof n);
  }
  put(v.frames.data(), v.frames.size() * sizeof(float));
  return bytes;
}

bool ReadVoiceFile(const std::string& path, std::map<double, long>* rates, std::vector<float>* frames) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return false;
  size_t at = 0;
  const auto take = [&](void* p, size_t n) {
    if (bytes.size() - at < n) return false;
    std::memcpy(p, bytes.data() + at, n);
    at += n;
    return true;
  };
  uint64_t count = 0;
  if (!take(&count, sizeof count) || count > bytes.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    double rate = 0.0;
    int64_t n = 0;
    if (!take(&rate, sizeof rate) || !take(&n, sizeof n)) return false;
    (*rates)[rate] += static_cast<long>(n);
  }
  if ((bytes.size() - at) % (sizeof(float) * kNumCep) != 0) return false;
  frames->resize((bytes.size() - at) / sizeof(float));
  if (!frames->empty()) std::memcpy(frames->data(), bytes.data() + at, frames->size() * sizeof(float));
  return true;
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
// kStageCohort, each read and checked against ubm first: their number, 0
// when there are none, -1 (line printed) when one is not a usable MAP model
// of ubm or cannot be copied.
int CopyCohortBeside(const std::string& model_file, const GaussianMixture& ubm) {
  const size_t slash = model_file.find_last_of('/');
  const std::string source = (slash == std::string::npos ? std::string(".") : model_file.substr(0, slash)) + "/Cohort";
  const std::vector<std::string> files = ModelFilesIn(source);
  if (files.empty()) return 0;
  if (mkdir(kStageCohort, 0777) != 0) {
    PrintLine(std::string("Creating directory ") + kStageCohort + " failed! " + std::strerror(errno));
    return -1;
  }
  for (const std::string& name : files) {
    std::unique_ptr<GaussianMixture> model;
    if (const Status loaded = LoadAdaptedModel(source + "/" + name, ubm, &model); !loaded.IsOk()) {
      PrintLine("Cohort model " + Printable(source + "/" + name) + " is not a MAP model of " + Printable(model_file) +
                ": " + loaded.message);
      return -1;
    }
    std::string bytes;
    const std::string to = std::string(kStageCohort) + "//" + name;
    if (!ReadWholeFile(source + "/" + name, &bytes)) {
      PrintLine("Cannot read cohort model " + Printable(source + "/" + name));
      return -1;
    }
    const Status written = WriteFileAtomically(to, {bytes});
    if (!written.IsOk()) {
      PrintLine(Printable(written.message));
      return -1;
    }
  }
  return static_cast<int>(files.size());
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

// Removes the stage folder with everything in it (links are removed, never
// followed).
void RemoveStage() { nftw(kStageDir, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

// The end of a run stopped while its background was built: the stage
// removed, the line, the end by the signal.
[[noreturn]] void StoppedInBackground(int signal_number) {
  RemoveStage();
  PrintLine(std::string("Stopped by signal ") + std::to_string(signal_number) + " (" + strsignal(signal_number) +
            "): the background model and its cohort were not finished; nothing this run made of them is in " +
            work::kBackgroundDir);
  EndBySignal(signal_number);
}

// The stage's cohort (when there is one), then its model (when there is
// one), renamed into UBM, never over what is there; the stop signals wait
// until both are in place. "" or the problem.
std::string MoveStageIn() {
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, &before);
  std::string problem;
  if (mkdir(work::kBackgroundDir, 0777) != 0 && errno != EEXIST) {
    problem = std::string("Creating directory ") + work::kBackgroundDir + " failed! " + std::strerror(errno);
  }
  struct stat st;
  for (const auto& [from, to] :
       {std::make_pair(kStageCohort, work::kCohortDir), std::make_pair(kStageModel, work::kBackgroundModelFile)}) {
    if (!problem.empty() || lstat(from, &st) != 0) continue;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
      problem = std::string("cannot move ") + from + " to " + to + ": " + std::strerror(errno);
    }
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return problem;
}

// The background voices' frames, each voice in a worker of its own (the
// trainer's pool: a stop ends every worker and extractor): *kept gets the
// voices with frames, in name order. Returns -1 when done, else the status
// to end the run with (its line printed).
int CollectVoices(const UbmOptions& options, const std::vector<std::string>& names, float silence_ratio,
                  const AugmentSettings& settings, int threads, const Extractor& extractor,
                  std::vector<std::string>* kept) {
  for (const char* dir : {kStageDir, kStageFrames, kStageVoices}) {
    if (mkdir(dir, 0777) != 0) {
      PrintLine(std::string("Creating directory ") + dir + " failed! " + std::strerror(errno));
      return 255;
    }
  }
  const TalkerPool pool = settings.copies > 0 ? ListTalkers(options.background, names) : TalkerPool{};
  const auto job = [&](size_t i) {
    Voice v;
    v.name = names[i];
    CollectVoice(options.background, settings, pool, silence_ratio, extractor, &v);
    v.console.Show();
    ExitOnFailure(v.outcome);
    if (v.frames.empty()) {
      PrintLine("Background voice " + Printable(v.name) + ": " + v.why_none +
                ", left out of the background model and the cohort");
      return kVoiceWithoutFrames;
    }
    const Status written = WriteFileAtomically(VoiceFile(v.name), {VoiceBytes(v)});
    ExitOnFailure(written.IsOk() ? written : Status::Fail(written.code, Printable(written.message)));
    return kVoiceHasFrames;
  };
  const PoolRun run = RunJobs(names.size(), threads, job, [&](size_t i) { return VoiceScratch(names[i]); });
  if (run.stop_signal != 0) StoppedInBackground(run.stop_signal);
  if (run.end_status >= 0) {
    RemoveStage();
    return run.end_status;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (run.codes[i] == kVoiceHasFrames) kept->push_back(names[i]);
  }
  return -1;
}

// The line on the sample rates of the files used when they are not all one:
// the background model then mixes the features of several rates (the
// extractor's band is the same at each, but not the sound), which fits a
// test of one rate less well than a background of that rate.
std::string MixedRates(const std::map<double, long>& rates) {
  if (rates.size() < 2) return "";
  std::string line = "Background voices: files of " + std::to_string(rates.size()) + " sample rates (";
  bool first = true;
  for (const auto& [rate, files] : rates) {
    char part[64];
    std::snprintf(part, sizeof part, "%s%ld at %g Hz", first ? "" : ", ", files, rate);
    line += part;
    first = false;
  }
  return line + "): the background model mixes their features; one rate, the test's, fits it best";
}

// The steps after the voices, in one worker (so that a stop ends them as
// it ends the voices' workers): the voices' line, the background model
// trained (or taken from *ubm, read from options.model_file) and saved in
// the stage, the cohort adapted from it into the stage. Prints one line per
// step; a step that fails prints its line and ends the worker with 255.
int BuildInStage(const UbmOptions& options, int states, const AugmentSettings& settings, int threads,
                 const std::vector<std::string>& kept, std::chrono::steady_clock::time_point start,
                 GaussianMixture* ubm) {
  std::vector<std::vector<float>> frames(kept.size());
  std::map<double, long> rates;
  long total = 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!ReadVoiceFile(VoiceFile(kept[i]), &rates, &frames[i])) {
      ExitOnFailure(Status::Fail(FailureCode::kCannotRead, "Cannot read " + Printable(VoiceFile(kept[i]))));
    }
    total += static_cast<long>(frames[i].size() / kNumCep);
  }
  const std::string mixed = MixedRates(rates);
  if (!mixed.empty()) PrintLine(mixed);
  PrintLine("Background voices: " + std::to_string(kept.size()) + " speakers, " + std::to_string(total) + " frames (" +
            std::to_string(settings.copies) + " augmented copies per utterance)");
  if (!options.model_file.empty()) {
    if (options.model_file != work::kBackgroundModelFile && !SaveWhole(ubm, kStageModel)) {
      ExitOnFailure(Status::Fail(FailureCode::kCannotWrite, std::string("cannot write ") + work::kBackgroundModelFile));
    }
    PrintLine("Background model: " + std::to_string(ubm->nbStates) + " states from " + options.model_file);
  } else {
    // Every voice's frames in name order; evenly spaced ones beyond the cap.
    const long keep =
        static_cast<long>(PooledFrameCount(static_cast<size_t>(total), static_cast<size_t>(kMaxUbmFrames)));
    if (keep < states) {
      ExitOnFailure(Status::Fail(FailureCode::kTooLittleData, "Background voices: only " + std::to_string(total) +
                                                                  " usable frames for " + std::to_string(states) +
                                                                  " states, no background model"));
    }
    std::vector<FrameBlock> blocks;
    for (const auto& f : frames) blocks.push_back({f.data(), f.size() / kNumCep});
    Matrix pooled;
    PoolEvenly(blocks, kNumCep, static_cast<size_t>(kMaxUbmFrames), &pooled);
    // EM on every thread given: the sums keep one order, so the model is the
    // same bytes on any count.
    EmOptions em = kUbmEmOptions;
    em.threads = threads;
    GaussianMixture trained(em);
    int iterations = 0;
    const auto em_start = std::chrono::steady_clock::now();
    Status status = trained.TryMyInitEM(states, pooled);
    if (status.IsOk()) status = trained.TryMyDoEM(pooled, em, &iterations);
    if (!status.IsOk()) {
      const Status line = ModelFailureLine(status);
      ExitOnFailure(Status::Fail(line.code, "Background model: " + line.message));
    }
    const double em_seconds = Seconds(em_start);
    if (!SaveWhole(&trained, kStageModel)) {
      ExitOnFailure(Status::Fail(FailureCode::kCannotWrite, std::string("cannot write ") + work::kBackgroundModelFile));
    }
    if (const Status read = ReadCheckedModel(kStageModel, ubm); !read.IsOk()) {
      ExitOnFailure(Status::Fail(
          read.code, std::string("Cannot read background model ") + work::kBackgroundModelFile + ": " + read.message));
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "Background model: %d states, %ld frames, %d iterations, EM %.2f s on %d threads "
                  "(%.2f s with the voices' features) -> %s",
                  states, keep, iterations - 1, em_seconds, threads, Seconds(start), work::kBackgroundModelFile);
    PrintLine(line);
  }
  if (kept.empty()) return 0;
  if (mkdir(kStageCohort, 0777) != 0) {
    ExitOnFailure(Status::Fail(FailureCode::kCannotWrite,
                               std::string("Creating directory ") + kStageCohort + " failed! " + std::strerror(errno)));
  }
  std::vector<char> written(kept.size(), 0);
  ParallelFor(kept.size(), threads, [&](size_t i) {
    GaussianMixture model;
    const size_t rows = frames[i].size() / kNumCep;
    if (!MapAdaptMeans(*ubm, frames[i].data(), rows, options.relevance, &model).IsOk()) return;
    written[i] = SaveWhole(&model, std::string(kStageCohort) + "//" + kept[i] + work::kModelSuffix);
  });
  for (size_t i = 0; i < kept.size(); i++) {
    if (!written[i]) {
      ExitOnFailure(Status::Fail(FailureCode::kCannotWrite,
                                 std::string("cannot write ") + work::kCohortDir + "//" + kept[i] + "_GMM.txt"));
    }
  }
  PrintLine("Cohort: " + std::to_string(kept.size()) + " models -> " + work::kCohortDir);
  return 0;
}

}  // namespace

std::vector<OptionDecl> UbmOptionDecls(UbmOptions* options) {
  std::vector<OptionDecl> decls = {
      TextOption("--ubm", "DIR", &options->background,
                 "train the background model on every utterance of DIR's speakers (and their\n"
                 "augmented copies) into UBM/UBM_GMM.txt, with states states (default 128),\n"
                 "and a cohort of DIR's voices for score normalisation into UBM/Cohort"),
      TextOption("--ubm-model", "F", &options->model_file,
                 "adapt from the background model file F instead of training one (and take\n"
                 "the cohort of a Cohort folder beside F)"),
      CustomOption(
          "--relevance", "R",
          [options](const std::string& v) {
            double r = 0.0;
            if (!ParseFiniteDouble(v, &r) || !(r >= 0.0)) return false;
            options->relevance = r;
            options->relevance_given = true;
            return true;
          },
          "Bad relevance factor '{value}': a number >= 0", "MAP relevance factor, R >= 0 (default 16)"),
  };
  for (OptionDecl& decl : decls) decl.empty_is_missing = true;
  return decls;
}

std::vector<std::string> UbmUsage() {
  UbmOptions unused;
  std::vector<std::string> lines = {
      "Speaker verification (RERIvoz-verify): models by MAP adaptation from a background model:"};
  for (std::string& line : OptionUsageLines(UbmOptionDecls(&unused), 16)) lines.push_back(line);
  return lines;
}

Status CheckBackgroundSources(const UbmOptions& options, std::vector<std::string>* voices, GaussianMixture* ubm) {
  voices->clear();
  if (!options.background.empty()) {
    DIR* dir = opendir(options.background.c_str());
    if (dir == nullptr) {
      return Status::Fail(FailureCode::kCannotRead, "Cannot read background folder " + Printable(options.background) +
                                                        ": " + std::strerror(errno));
    }
    closedir(dir);
    *voices = SortedSpeakers(options.background);
    if (voices->empty()) {
      return Status::Fail(FailureCode::kTooLittleData,
                          "No speaker folders in " + Printable(options.background) + ": no background voices");
    }
  }
  if (!options.model_file.empty()) {
    Status read = ReadCheckedModel(options.model_file, ubm);
    if (read.IsOk() && ubm->dim != kNumCep) {
      read = Status::Fail(FailureCode::kBadContent,
                          "its dimension is " + std::to_string(ubm->dim) + ", not " + std::to_string(kNumCep));
    }
    if (!read.IsOk()) {
      return Status::Fail(read.code,
                          "Cannot read background model " + Printable(options.model_file) + ": " + read.message);
    }
  }
  return Status::Ok();
}

int PrepareBackground(const UbmOptions& options, const std::vector<std::string>& voices, float silence_ratio,
                      int states, const AugmentSettings& settings, int threads, const Extractor& extractor,
                      GaussianMixture* ubm) {
  const auto start = std::chrono::steady_clock::now();
  struct stat st;
  const bool reuse = options.model_file == work::kBackgroundModelFile;
  if (!reuse && stat(work::kBackgroundModelFile, &st) == 0) {
    PrintLine(std::string("Background model ") + work::kBackgroundModelFile +
              " exists already: remove the folder UBM to make another, or adapt from it with "
              "--ubm-model " +
              work::kBackgroundModelFile);
    return 255;
  }
  // A cohort without its background model here (a run killed between the
  // two renames that put them in place) belongs to no model this run uses.
  if ((!voices.empty() || !reuse) && stat(work::kCohortDir, &st) == 0) {
    PrintLine(std::string("Cohort folder ") + work::kCohortDir + " exists already: remove the folder UBM first");
    return 255;
  }
  if (reuse && voices.empty()) {
    PrintLine("Background model: " + std::to_string(ubm->nbStates) + " states from " + options.model_file);
    return -1;
  }
  RemoveStage();  // what a killed run left
  if (!voices.empty()) {
    std::vector<std::string> kept;
    const int end = CollectVoices(options, voices, silence_ratio, settings, threads, extractor, &kept);
    if (end >= 0) return end;
    const auto build = [&](size_t) { return BuildInStage(options, states, settings, threads, kept, start, ubm); };
    const PoolRun run = RunJobs(1, 1, build, [](size_t) { return std::string(); });
    if (run.stop_signal != 0) StoppedInBackground(run.stop_signal);
    if (run.end_status >= 0) {
      RemoveStage();
      return run.end_status;
    }
    if (options.model_file.empty()) {
      if (const Status read = ReadCheckedModel(kStageModel, ubm); !read.IsOk()) {
        PrintLine(std::string("Cannot read background model ") + work::kBackgroundModelFile + ": " + read.message);
        RemoveStage();
        return 255;
      }
    }
  } else {
    // --ubm-model alone: the model and the cohort beside it.
    if (mkdir(kStageDir, 0777) != 0) {
      PrintLine(std::string("Creating directory ") + kStageDir + " failed! " + std::strerror(errno));
      return 255;
    }
    if (!SaveWhole(ubm, kStageModel)) {
      PrintLine(std::string("cannot write ") + work::kBackgroundModelFile);
      RemoveStage();
      return 255;
    }
    PrintLine("Background model: " + std::to_string(ubm->nbStates) + " states from " + options.model_file);
    // The cohort that was made with that model, when it lies beside it (the
    // UBM folder of another working folder), so that the scores of this one
    // are normalised the same way.
    const int copied = CopyCohortBeside(options.model_file, *ubm);
    if (copied < 0) {
      RemoveStage();
      return 255;
    }
    if (copied > 0) {
      PrintLine("Cohort: " + std::to_string(copied) + " models from beside " + options.model_file + " -> " +
                work::kCohortDir);
    }
  }
  const std::string problem = MoveStageIn();
  RemoveStage();
  if (!problem.empty()) {
    PrintLine(Printable(problem));
    return 255;
  }
  return -1;
}

Status EnrolByMap(const MapEnrolment& map, const Matrix& data, GaussianMixture* model) {
  return MapAdaptMeans(*map.ubm, data.Array(), data.RowSize(), map.relevance, model);
}

}  // namespace speakerkit
