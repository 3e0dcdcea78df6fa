#include "train/train_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/whole_number.h"
#include "speakerid/work_layout.h"

namespace {

// Whole-string decimal number; false for empty text, trailing characters,
// or a value that is not finite.
bool ParseDouble(const char* text, double* value) {
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

Outcome Bad(const std::string& line) { return Outcome::Failure(line, 2); }

}  // namespace

Outcome ParseTrainOptions(int argc, char** argv, int default_jobs, TrainOptions* options) {
  *options = TrainOptions();
  options->jobs = default_jobs;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    options->help = true;
    return Outcome::Success();
  }
  std::vector<const char*> positional;
  for (int i = 1; i < argc;) {
    const std::string word = argv[i];
    if (word.compare(0, 2, "-j") == 0) {
      const char* value = word.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[i + 1] : "");
      i += word.size() > 2 ? 1 : 2;
      if (!ParseWholeInt(value, 1, kMaxJobs, &options->jobs)) {
        return Bad(std::string("Bad number of jobs '") + value + "': a whole number from 1 to " +
                   std::to_string(kMaxJobs));
      }
      continue;
    }
    if (word.compare(0, 2, "--") != 0) {
      positional.push_back(argv[i++]);
      continue;
    }
    if (word == "--keep-copies") {
      options->keep_copies = true;
      ++i;
      continue;
    }
    if (word == "--talkers") {
      if (i + 1 >= argc) return Bad("Option --talkers needs a value");
      options->talkers_folder = argv[i + 1];
      i += 2;
      continue;
    }
    std::string problem;
    const int ubm_used = ParseUbmOption(argc, argv, i, &options->ubm, &problem);
    if (ubm_used < 0) return Bad(problem);
    if (ubm_used > 0) {
      i += ubm_used;
      continue;
    }
    const int used = ParseAugmentOption(argc, argv, i, &options->augment, &problem);
    if (used <= 0) return Bad(used < 0 ? problem : "Unknown option " + word);
    i += used;
  }
  if (positional.size() < 2 || positional.size() > 3) return Bad("");
  options->train_folder = positional[0];
  if (!ParseDouble(positional[1], &options->silence_ratio) || options->silence_ratio < 0.0 ||
      options->silence_ratio >= 1.0) {
    return Bad(std::string("Bad silence ratio '") + positional[1] + "': a number from 0 up to (not including) 1");
  }
  if (options->ubm.relevance_given && !options->ubm.Requested()) {
    return Bad("Option --relevance needs --ubm or --ubm-model");
  }
  if (options->ubm.Requested()) options->states = kDefaultUbmStates;
  if (positional.size() == 3) {
    if (!ParseWholeInt(positional[2], 1, kMaxStates, &options->states)) {
      return Bad(std::string("Bad number of states '") + positional[2] + "': a whole number from 1 to " +
                 std::to_string(kMaxStates));
    }
  }
  return Outcome::Success();
}

std::vector<std::string> TrainUsage() {
  std::vector<std::string> lines = {
      "Usage: RERIvoz-train [-j N] train-folder silence-ratio [states] [options]",
      "  train-folder   one sub-folder per speaker, each holding that speaker's .wav files",
      "  silence-ratio  frames whose mean absolute sample is below this fraction of full scale",
      "                 are dropped, as in RERIvoz (0 <= ratio < 1)",
      "  -j N           speakers trained side by side, 1 to " + std::to_string(kMaxJobs) +
          " (default: OMP_NUM_THREADS, else every processor); the output is that of -j 1",
      "  states         mixture states per speaker model, 1 to " + std::to_string(kMaxStates) + " (default " +
          std::to_string(kDefaultStates) + ")",
      "Multi-condition training: besides every utterance, augmented copies of it (noise,",
      "band-limited channel, reverberation, competing speech of the other speakers):",
  };
  for (const std::string& line : AugmentUsage()) lines.push_back(line);
  for (const char* line : {
           "  --keep-copies   keep the copies (and their marks and features) beside the model",
           "  --talkers DIR   competing speech from the speaker folders of DIR (default: train-folder),",
           "                  so that training part of a corpus makes the copies of a run over all of it",
       }) {
    lines.push_back(line);
  }
  for (const char* const* line = UbmUsage(); *line != nullptr; ++line) lines.push_back(*line);
  lines.push_back("Run it in the working folder that holds ./wave2feat; models go to " + work::ModelPath("speaker"));
  lines.push_back("Example: cd GMM_Train && RERIvoz-train ../corpus/train 0.01 16 --copies 3 --seed 1");
  return lines;
}
