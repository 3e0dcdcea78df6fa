/*
 * Turns the trainer's argument list into a TrainOptions value and builds the usage text from the
 * same option declarations, so the accepted options and their help stay in step. Each declaration
 * carries a pointer to the field it fills, so the shared parser writes straight into the caller's
 * value. The positional words and the rules that span several options are checked afterwards, and
 * the first failed check ends the reading with its message.
 */
#include "train/train_options.h"

#include <cstring>
#include <utility>

#include "base/command_line.h"
#include "base/decimal_number.h"
#include "base/whole_number.h"
#include "speakerid/work_layout.h"

namespace speakerkit {

namespace {

Status Bad(const std::string& line) { return Status::Fail(FailureCode::kBadValue, line); }

// The trainer's own options: -j N (also -jN), --keep-copies, --talkers DIR.
std::vector<OptionDecl> OwnOptions(TrainOptions* options) {
  // The order matters: the line below marks entry 0 as joinable, and TrainUsage picks entries by
  // index to place -j among the positional arguments and the other two after the augmentation
  // options.
  std::vector<OptionDecl> decls = {
      WholeOption("-j", "N", 1, kMaxJobs, &options->jobs,
                  "Bad number of jobs '{value}': a whole number from 1 to " + std::to_string(kMaxJobs),
                  "speakers trained side by side, 1 to " + std::to_string(kMaxJobs) +
                      " (default: OMP_NUM_THREADS, else every processor); the output is that of -j 1"),
      FlagOption("--keep-copies", &options->keep_copies,
                 "keep the copies (and their marks and features) beside the model"),
      TextOption("--talkers", "DIR", &options->talkers_folder,
                 "competing speech from the speaker folders of DIR (default: train-folder),\n"
                 "so that training part of a corpus makes the copies of a run over all of it"),
  };
  decls[0].joined_value = true;
  return decls;
}

}  // namespace

Status ParseTrainOptions(int argc, char** argv, int default_jobs, TrainOptions* options) {
  *options = TrainOptions();
  // Set before parsing, so a -j on the command line overwrites it; default_jobs itself is not
  // range-checked here.
  options->jobs = default_jobs;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    options->help = true;
    return Status::Ok();
  }
  std::vector<OptionDecl> decls = OwnOptions(options);
  // The declarations point into *options, which must stay in place until ParseCommandLine has run.
  for (std::vector<OptionDecl> more : {UbmOptionDecls(&options->ubm), AugmentOptionDecls(&options->augment)}) {
    for (OptionDecl& decl : more) decls.push_back(std::move(decl));
  }
  CommandLineShape shape;
  shape.words = OptionWords::kDoubleDashed;
  const ParsedCommandLine line = ParseCommandLine(ArgumentWords(argc, argv), decls, shape);
  // Only the parser's message is kept; its code is replaced by kBadValue, as for the other
  // refusals here.
  if (!line.status.IsOk()) return Bad(line.status.message);
  const std::vector<std::string>& positional = line.positional;
  if (positional.size() < 2 || positional.size() > 3) return Bad("");
  options->train_folder = positional[0];
  // Both ends are tested because the range is half open: 0 and 0.01 pass, 1 is refused.
  if (!ParseFiniteDouble(positional[1], &options->silence_ratio) || options->silence_ratio < 0.0 ||
      options->silence_ratio >= 1.0) {
    return Bad("Bad silence ratio '" + positional[1] + "': a number from 0 up to (not including) 1");
  }
  if (options->ubm.relevance_given && !options->ubm.Requested()) {
    return Bad("Option --relevance needs --ubm or --ubm-model");
  }
  // Must follow the parsing, which fills ubm, and precede the third positional argument, so that
  // an explicit count wins: with a background model requested, "64" gives 64 states and no count
  // gives kDefaultUbmStates.
  if (options->ubm.Requested()) options->states = kDefaultUbmStates;
  if (positional.size() == 3) {
    if (!ParseWholeInt(positional[2], 1, kMaxStates, &options->states)) {
      return Bad("Bad number of states '" + positional[2] + "': a whole number from 1 to " +
                 std::to_string(kMaxStates));
    }
  }
  return Status::Ok();
}

std::vector<std::string> TrainUsage() {
  // Nothing is parsed into this value; it only gives the declarations fields to point at.
  TrainOptions unused;
  const std::vector<OptionDecl> own = OwnOptions(&unused);
  std::vector<std::string> lines = {"Usage: RERIvoz-train [-j N] train-folder silence-ratio [states] [options]"};
  const auto add = [&lines](std::vector<std::string> more) {
    for (std::string& line : more) lines.push_back(std::move(line));
  };
  add(UsageLine("train-folder", "one sub-folder per speaker, each holding that speaker's .wav files", 15));
  add(UsageLine("silence-ratio",
                "frames whose mean absolute sample is below this fraction of full scale\n"
                "are dropped, as in RERIvoz (0 <= ratio < 1)",
                15));
  add(OptionUsageLines({own[0]}, 15));
  add(UsageLine("states",
                "mixture states per speaker model, 1 to " + std::to_string(kMaxStates) + " (default " +
                    std::to_string(kDefaultStates) + ")",
                15));
  lines.push_back("Multi-condition training: besides every utterance, augmented copies of it (noise,");
  lines.push_back("band-limited channel, reverberation, competing speech of the other speakers):");
  add(AugmentUsage());
  add(OptionUsageLines({own[1], own[2]}, 16));
  add(UbmUsage());
  lines.push_back("Run it in the working folder that holds ./wave2feat; models go to " + work::ModelPath("speaker"));
  lines.push_back("Example: cd GMM_Train && RERIvoz-train ../corpus/train 0.01 16 --copies 3 --seed 1");
  return lines;
}

}  // namespace speakerkit
