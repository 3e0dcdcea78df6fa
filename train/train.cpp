#include "train/train.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/corpus.h"
#include "base/console.h"
#include "base/folder_lock.h"
#include "base/parallel.h"
#include "gmm/gmr.h"
#include "speakerid/extractor.h"
#include "audio/proc_files.h"
#include "base/worker_pool.h"

namespace speakerkit {

namespace {

void PrintUsage() {
  for (const std::string& line : TrainUsage()) PrintLine(line);
}

// The speaker folders of a corpus folder in listing order; the failure
// "Cannot read <what> folder <folder>: <why>" when it cannot be listed.
Status ListSpeakerFolders(const std::string& what, const std::string& folder, std::vector<std::string>* names) {
  int open_errno = 0;
  *names = ListSpeakers(folder, SpeakerCount::kFoldersOnly, &open_errno);
  if (open_errno == 0) return Status::Ok();
  return Status::Fail(FailureCode::kCannotRead,
                      "Cannot read " + what + " folder " + folder + ": " + std::strerror(open_errno));
}

// The checks before any speaker: the train folder (its speakers in
// *names), the background options (their voices in *voices, the model of
// --ubm-model in *ubm), the extractor; then work::kTrainDir.
Status CheckWorkingFolder(const TrainOptions& options, const Extractor& extractor, std::vector<std::string>* names,
                          std::vector<std::string>* voices, GaussianMixture* ubm) {
  const Status listed = ListSpeakerFolders("train", options.train_folder, names);
  if (!listed.IsOk()) return listed;
  const Status background = CheckBackgroundSources(options.ubm, voices, ubm);
  if (!background.IsOk()) return background;
  if (access(extractor.path.c_str(), X_OK) != 0)
    return Status::Fail(FailureCode::kMissingProgram, ExtractorMissing(ProgramFolder()));
  if (mkdir(work::kTrainDir, 0777) != 0 && errno != EEXIST) {
    return Status::Fail(FailureCode::kCannotWrite,
                        std::string("Creating directory ") + work::kTrainDir + " failed! " + std::strerror(errno));
  }
  // A speaker is renamed from the stage into place, which a file system
  // boundary (a mount point or a link to another disk) would refuse.
  struct stat here, models;
  if (stat(".", &here) == 0 && stat(work::kTrainDir, &models) == 0 && here.st_dev != models.st_dev) {
    return Status::Fail(FailureCode::kCannotWrite,
                        std::string(work::kTrainDir) +
                            " is on another file system than the working folder; speakers are built in " +
                            work::kTrainStageDir + " beside it and moved in whole, which needs one file system");
  }
  return Status::Ok();
}

// The competing speech of the copies: the train folder's speakers, or
// those of --talkers (the whole corpus while this run trains part of it,
// one shard), so that the copies are those of a run over the corpus.
Status ListCompetingSpeech(const TrainOptions& options, const std::vector<std::string>& names, TrainAugment* augment) {
  if (options.talkers_folder.empty()) {
    augment->pool = ListTalkers(options.train_folder, names);
    return Status::Ok();
  }
  std::vector<std::string> talkers;
  const Status listed = ListSpeakerFolders("talkers", options.talkers_folder, &talkers);
  if (listed.IsOk()) augment->pool = ListTalkers(options.talkers_folder, talkers);
  return listed;
}

// The run's last line; *failures gets the number of speakers without a model.
std::string Summary(const std::vector<std::string>& names, const std::vector<int>& codes, int states,
                    size_t* failures) {
  int trained = 0;
  std::string failed;
  for (size_t i = 0; i < names.size(); ++i) {
    if (codes[i] == static_cast<int>(TrainOutcome::kTrained)) {
      ++trained;
    } else {
      failed += (failed.empty() ? "" : " ") + names[i];
    }
  }
  *failures = names.size() - static_cast<size_t>(trained);
  std::string summary = "Trained " + std::to_string(trained) + " speakers with " + std::to_string(states) +
                        " states into " + work::kTrainDir;
  if (*failures > 0) summary += "; " + std::to_string(*failures) + " without a model: " + failed;
  return summary;
}

// The run in the working folder once its lock is held, with the features
// written by extractor: the exit status.
int TrainInFolder(TrainOptions* options, const Extractor& extractor);

}  // namespace

int RunTraining(int argc, char** argv) {
  TrainOptions options;
  const Status parsed = ParseTrainOptions(argc, argv, DefaultThreadCount(), &options);
  if (!parsed.IsOk()) {
    if (!parsed.message.empty()) PrintLine(parsed.message);
    PrintUsage();
    return parsed.exit_status;
  }
  if (options.help) {
    PrintUsage();
    return 0;
  }
  // One run at a time in a working folder: a second one would train the
  // same speakers into the same stage folders. The lock file goes when the
  // run ends; a run stopped by a signal leaves it, which blocks no later run.
  FolderLock lock;
  char cwd[PATH_MAX];
  const std::string folder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  const Status locked = lock.Take(folder);
  if (!locked.IsOk()) {
    PrintLine(locked.message);
    return locked.exit_status;
  }
  const int status =
      TrainInFolder(&options, ChooseExtractor(ExtractorSearch::kWorkingFolderThenProgramFolder, ProgramFolder()));
  lock.Release();
  return status;
}

namespace {

int TrainInFolder(TrainOptions* options_in, const Extractor& extractor) {
  TrainOptions& options = *options_in;
  std::vector<std::string> names, voices;
  GaussianMixture ubm;
  const Status checked = CheckWorkingFolder(options, extractor, &names, &voices, &ubm);
  if (!checked.IsOk()) {
    PrintLine(checked.message);
    return checked.exit_status;
  }
  if (names.empty()) {
    PrintLine("No speaker folders in " + options.train_folder + ": nothing to train");
    return 255;
  }
  TrainAugment augment;
  augment.settings = options.augment;
  augment.keep_copies = options.keep_copies;
  if (augment.settings.copies > 0) {
    const Status listed = ListCompetingSpeech(options, names, &augment);
    if (!listed.IsOk()) {
      PrintLine(listed.message);
      return listed.exit_status;
    }
    PrintLine("Augmenting: " + DescribeSettings(augment.settings));
  }

  const float ratio = static_cast<float>(options.silence_ratio);
  MapEnrolment map{&ubm, options.ubm.relevance, {}};
  std::vector<std::unique_ptr<GaussianMixture>> cohort;
  if (options.ubm.Requested()) {
    const int end =
        PrepareBackground(options.ubm, voices, ratio, options.states, augment.settings, options.jobs, extractor, &ubm);
    if (end >= 0) return end;
    options.states = ubm.nbStates;
    std::vector<std::string> cohort_files;
    if (!LoadCohort(ubm, &cohort, &cohort_files)) return 255;
    for (const auto& m : cohort) map.cohort.push_back(m.get());
    for (const char* dir : {work::kHeldOutDir, work::kPitchDir}) {
      if (!cohort.empty() && mkdir(dir, 0777) != 0 && errno != EEXIST) {
        PrintLine(std::string("Creating directory ") + dir + " failed! " + std::strerror(errno));
        return 255;
      }
    }
    augment.map = &map;
  }
  const auto train = [&](size_t i) {
    TrainReport report;
    ExitOnFailure(TrainSpeaker(CorpusPath(options.train_folder, names[i]), names[i], ratio, options.states, extractor,
                               &augment, &report));
    return static_cast<int>(report.outcome);
  };
  const PoolRun run = RunJobs(names.size(), options.jobs, train, [&](size_t i) { return StageFolder(names[i]); });
  rmdir(work::kTrainStageDir);  // when empty: every speaker in place or gone
  if (run.stop_signal != 0) {
    PrintLine(std::string("Stopped by signal ") + std::to_string(run.stop_signal) + " (" + strsignal(run.stop_signal) +
              "): the speakers not trained have no folder in " + work::kTrainDir);
    EndBySignal(run.stop_signal);
  }
  if (run.end_status >= 0) return run.end_status;
  size_t failures = 0;
  PrintLine(Summary(names, run.codes, options.states, &failures));
  return failures == 0 ? 0 : 255;
}

}  // namespace

}  // namespace speakerkit
