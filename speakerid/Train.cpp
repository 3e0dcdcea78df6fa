#include "speakerid/Train.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/corpus.h"
#include "gmm/parallel.h"
#include "speakerid/extractor.h"
#include "speakerid/train_pool.h"

namespace {

void PrintUsage() {
  for (const std::string& line : TrainUsage()) PrintLine(line);
}

// The speaker folders of a corpus folder in listing order.
std::vector<std::string> SpeakerNames(const std::string& folder) {
  const int count = GetNumofSpeakers(folder, SpeakerCount::kFoldersOnly);
  std::vector<std::string> names(count > 0 ? count : 0);
  if (count > 0) GetNames(folder, names.data(), count);
  return names;
}

bool CanList(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  closedir(dir);
  return true;
}

// The checks before any speaker: the train folder, the extractor, kTrainDir.
Outcome CheckWorkingFolder(const TrainOptions& options) {
  if (!CanList(options.train_folder)) {
    return Outcome::Failure("Cannot read train folder " + options.train_folder + ": " + std::strerror(errno), 255);
  }
  if (access(kExtractor, X_OK) != 0) {
    return Outcome::Failure(std::string("Feature extractor ") + kExtractor +
                                " not found in the working folder (copy or link wave2feat here)",
                            255);
  }
  if (mkdir(kTrainDir, 0777) != 0 && errno != EEXIST) {
    return Outcome::Failure(std::string("Creating directory ") + kTrainDir + " failed! " + std::strerror(errno), 255);
  }
  return Outcome::Success();
}

// The competing speech of the copies: the train folder's speakers, or
// those of --talkers (the whole corpus while this run trains part of it,
// one shard), so that the copies are those of a run over the corpus.
Outcome ListCompetingSpeech(const TrainOptions& options, const std::vector<std::string>& names,
                            TrainAugment* augment) {
  if (options.talkers_folder.empty()) {
    augment->pool = ListTalkers(options.train_folder, names);
    return Outcome::Success();
  }
  if (!CanList(options.talkers_folder)) {
    return Outcome::Failure("Cannot read talkers folder " + options.talkers_folder + ": " + std::strerror(errno),
                            255);
  }
  augment->pool = ListTalkers(options.talkers_folder, SpeakerNames(options.talkers_folder));
  return Outcome::Success();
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
                        " states into " + kTrainDir;
  if (*failures > 0) summary += "; " + std::to_string(*failures) + " without a model: " + failed;
  return summary;
}

}  // namespace

int RunTraining(int argc, char** argv) {
  TrainOptions options;
  const Outcome parsed = ParseTrainOptions(argc, argv, DefaultThreadCount(), &options);
  if (!parsed.ok) {
    if (!parsed.message.empty()) PrintLine(parsed.message);
    PrintUsage();
    return parsed.status;
  }
  if (options.help) {
    PrintUsage();
    return 0;
  }
  const Outcome checked = CheckWorkingFolder(options);
  if (!checked.ok) {
    PrintLine(checked.message);
    return checked.status;
  }
  const std::vector<std::string> names = SpeakerNames(options.train_folder);
  if (names.empty()) {
    PrintLine("No speaker folders in " + options.train_folder + ": nothing to train");
    return 255;
  }
  TrainAugment augment;
  augment.settings = options.augment;
  augment.keep_copies = options.keep_copies;
  if (augment.settings.copies > 0) {
    const Outcome listed = ListCompetingSpeech(options, names, &augment);
    if (!listed.ok) {
      PrintLine(listed.message);
      return listed.status;
    }
    PrintLine("Augmenting: " + DescribeSettings(augment.settings));
  }

  const float ratio = static_cast<float>(options.silence_ratio);
  const auto train = [&](size_t i) {
    TrainReport report;
    ExitOnFailure(TrainSpeaker(options.train_folder + "//" + names[i], names[i], ratio, options.states, &augment,
                               &report));
    return static_cast<int>(report.outcome);
  };
  const PoolRun run = RunJobs(names.size(), options.jobs, train, [&](size_t i) { return StageFolder(names[i]); });
  rmdir(kTrainStageDir);  // when empty: every speaker in place or gone
  if (run.stop_signal != 0) {
    PrintLine(std::string("Stopped by signal ") + std::to_string(run.stop_signal) + " (" +
              strsignal(run.stop_signal) + "): the speakers not trained have no folder in " + kTrainDir);
    EndBySignal(run.stop_signal);
  }
  if (run.end_status >= 0) return run.end_status;
  size_t failures = 0;
  PrintLine(Summary(names, run.codes, options.states, &failures));
  return failures == 0 ? 0 : 255;
}
