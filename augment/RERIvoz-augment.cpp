// RERIvoz-augment: writes augmented or degraded utterances as WAVE files.
//
//   RERIvoz-augment copies TRAIN-FOLDER OUT-FOLDER [augmentation options]
//     the copies RERIvoz-train makes of every training utterance (same
//     corpus, options and seed: same bytes), into OUT-FOLDER/<speaker>/,
//     one line per copy with its recipe;
//   RERIvoz-augment degrade IN-FOLDER OUT-FOLDER [condition options]
//     every utterance of IN-FOLDER/<speaker>/ under one fixed condition, into
//     OUT-FOLDER/<speaker>/ under the same file name: a test set.
//
// OUT-FOLDER must not exist. Exit status 0, 255 when a file cannot be read
// or written, 2 for a wrong command line.
#include <errno.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/corpus.h"
#include "base/command_line.h"
#include "base/console.h"
#include "base/decimal_number.h"
#include "base/whole_number.h"
#include "augment/augment.h"
#include "augment/augment_corpus.h"

namespace speakerkit {

namespace {

// The condition options of degrade, reading into *fixed, *seed,
// *talker_folder and *talker_count.
std::vector<OptionDecl> DegradeOptions(Recipe* fixed, uint64_t* seed, std::string* talker_folder, int* talker_count) {
  // The colon test must come first: with no colon, npos + 1 wraps to 0 and the second half would
  // be the whole text.
  const auto pair = [](const std::string& text, double* a, double* b) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && ParseFiniteDouble(text.substr(0, colon), a) &&
           ParseFiniteDouble(text.substr(colon + 1), b);
  };
  const std::string bad = "Bad value '{value}' for {name}";
  // The callbacks keep the raw pointers passed in, so the recipe, seed, folder and count must
  // outlive the returned list.
  return {
      WholeOption("--seed", "S", UINT64_MAX, seed, bad, ""),
      CustomOption(
          "--noise-at", "COLOUR:DB",
          [fixed](const std::string& value) {
            const size_t colon = value.find(':');
            fixed->noise = true;
            return colon != std::string::npos && ParseColour(value.substr(0, colon), &fixed->colour) &&
                   ParseFiniteDouble(value.substr(colon + 1), &fixed->snr_db);
          },
          bad, "white, pink or brown noise DB below each utterance's RMS"),
      CustomOption(
          "--band", "HP:LP",
          [fixed, pair](const std::string& value) {
            // HP may be 0, and BandFilter then adds no high-pass. It also drops a corner at or
            // above 0.49 of the sample rate, so 300:4000 on 8000 Hz audio is a high-pass only.
            fixed->channel = true;
            return pair(value, &fixed->high_pass_hz, &fixed->low_pass_hz) && fixed->high_pass_hz >= 0 &&
                   fixed->low_pass_hz > fixed->high_pass_hz;
          },
          bad, "4th-order high-pass at HP Hz and low-pass at LP Hz"),
      CustomOption(
          "--room", "SEC:DB",
          [fixed, pair](const std::string& value) {
            // The decay sets the length of the room response: 0.5 s at 8000 Hz makes 4000 taps.
            fixed->reverb = true;
            return pair(value, &fixed->decay_sec, &fixed->direct_to_reverb_db) && fixed->decay_sec > 0 &&
                   fixed->decay_sec <= 5;
          },
          bad, "reverberation decaying 60 dB in SEC s, direct path DB above the tail"),
      TextOption("--talkers", "FOLDER", talker_folder, "corpus (one folder per voice) the competing speech comes from"),
      CustomOption(
          "--speech-at", "DB:COUNT",
          [fixed, talker_count, pair](const std::string& value) {
            double count = 0.0;
            fixed->babble = true;
            // The count is parsed as a decimal, so wholeness is tested here: 10:4 passes and
            // 10:2.5 does not. The range test also keeps the conversion to int in bounds.
            if (!pair(value, &fixed->babble_db, &count) || count < 1 || count > 50 || count != std::floor(count))
              return false;
            *talker_count = static_cast<int>(count);
            return true;
          },
          bad, "COUNT voices of --talkers summed, DB below each utterance"),
  };
}

// The locals exist only because DegradeOptions needs somewhere to point; the list is built here
// for its help text alone.
void Usage() {
  Recipe fixed;
  uint64_t seed = 0;
  std::string folder;
  int count = 0;
  PrintLine("Usage: RERIvoz-augment copies TRAIN-FOLDER OUT-FOLDER [options]");
  for (const std::string& line : AugmentUsage()) PrintLine(line);
  PrintLine("       RERIvoz-augment degrade IN-FOLDER OUT-FOLDER [--seed S] [conditions]");
  for (const std::string& line : OptionUsageLines(DegradeOptions(&fixed, &seed, &folder, &count), 24)) PrintLine(line);
  PrintLine("OUT-FOLDER must not exist; one folder per speaker is made in it.");
}

// The option words of a subcommand (after the two folders): names and values.
ParsedCommandLine ReadOptions(int argc, char** argv, const std::vector<OptionDecl>& options,
                              bool last_word_needs_value) {
  CommandLineShape shape;
  shape.words = OptionWords::kEvery;
  shape.last_word_needs_value = last_word_needs_value;
  // Skips the program name, the subcommand and the two folders. main lets no argc below 4 through,
  // so the range is never reversed; at exactly 4 it is empty.
  return ParseCommandLine(std::vector<std::string>(argv + 4, argv + argc), options, shape);
}

// mkdir fails on a path that already exists, which is how the rule that OUT-FOLDER must be new is
// enforced. It makes one level only, so the outer folder has to be made before the speakers'
// folders.
bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  PrintLine("Creating directory " + path + " failed! " + std::strerror(errno));
  return false;
}

int Copies(int argc, char** argv) {
  AugmentSettings settings;
  if (const ParsedCommandLine line = ReadOptions(argc, argv, AugmentOptionDecls(&settings), false);
      !line.status.IsOk()) {
    PrintLine(line.status.message);
    Usage();
    return 2;
  }
  const std::string train = argv[2], out = argv[3];
  const std::vector<std::string> speakers = ListSpeakers(train, SpeakerCount::kFoldersOnly);
  if (speakers.empty()) {
    PrintLine("No speaker folders in " + train);
    return 255;
  }
  // Made only after speakers have been found, so a wrong input folder leaves no empty output
  // behind.
  if (!MakeFolder(out)) return 255;
  const TalkerPool pool = ListTalkers(train, speakers);
  PrintLine("Augmenting: " + DescribeSettings(settings));
  for (size_t s = 0; s < pool.speakers.size(); ++s) {
    const std::string& speaker = pool.speakers[s];
    if (!MakeFolder(CorpusPath(out, speaker))) return 255;
    std::set<std::string> taken;
    std::vector<std::string> own;
    // Gathers all of this speaker's original file names before the first copy is made, so that
    // WriteCopies is given the complete set for each utterance.
    for (size_t i = 0; i < pool.paths.size(); ++i) {
      if (pool.speaker_of[i] != s) continue;
      own.push_back(pool.paths[i]);
      // The part after the last slash; without a slash, npos + 1 is 0 and the whole path is kept.
      taken.insert(pool.paths[i].substr(pool.paths[i].rfind('/') + 1));
    }
    for (const std::string& path : own) {
      const std::string file = path.substr(path.rfind('/') + 1);
      std::vector<WrittenCopy> written;
      const Status copied =
          WriteCopies(settings, pool, speaker, path, file, CorpusPath(out, speaker) + "//", taken, &written);
      // Printed before the status is looked at, so entries recorded ahead of a failure are still
      // listed.
      for (const WrittenCopy& c : written) PrintLine(speaker + "/" + c.name + ": " + DescribeRecipe(c.recipe));
      if (!copied.IsOk()) {
        PrintLine(copied.message);
        return 255;
      }
    }
  }
  return 0;
}

int Degrade(int argc, char** argv) {
  uint64_t seed = 1;
  Recipe fixed;
  std::string talker_folder;
  int talker_count = 0;
  const ParsedCommandLine line =
      ReadOptions(argc, argv, DegradeOptions(&fixed, &seed, &talker_folder, &talker_count), true);
  if (!line.status.IsOk()) {
    PrintLine(line.status.message);
    Usage();
    return 2;
  }
  // Checked after all options are read, so --speech-at and --talkers may come in either order.
  if (fixed.babble && talker_folder.empty()) {
    PrintLine("--speech-at needs --talkers FOLDER");
    Usage();
    return 2;
  }
  TalkerPool talkers;
  if (fixed.babble) talkers = ListTalkers(talker_folder, ListSpeakers(talker_folder, SpeakerCount::kFoldersOnly));
  // Each group is one voice, a list of indices into talkers.paths.
  const std::vector<std::vector<size_t>> groups = OtherSpeakers(talkers, "");
  if (fixed.babble && groups.empty()) {
    PrintLine("No voices in " + talker_folder);
    return 255;
  }

  const std::string in = argv[2], out = argv[3];
  const std::vector<std::string> speakers = ListSpeakers(in, SpeakerCount::kFoldersOnly);
  if (speakers.empty()) {
    PrintLine("No speaker folders in " + in);
    return 255;
  }
  if (!MakeFolder(out)) return 255;
  const TalkerPool pool = ListTalkers(in, speakers);
  // All speaker folders are made before the first utterance is read, so a folder that cannot be
  // made stops the run before any audio is written.
  for (const std::string& speaker : pool.speakers) {
    if (!MakeFolder(CorpusPath(out, speaker))) return 255;
  }
  for (size_t i = 0; i < pool.paths.size(); ++i) {
    const std::string& speaker = pool.speakers[pool.speaker_of[i]];
    const std::string file = pool.paths[i].substr(pool.paths[i].rfind('/') + 1);
    std::vector<double> speech;
    double rate = 0.0;
    int bits = 0;
    const Status loaded = LoadCentred(pool.paths[i], &speech, &rate, &bits);
    if (!loaded.IsOk()) {
      PrintLine("cannot read " + pool.paths[i] + ": " + loaded.message);
      return 255;
    }
    // The generator depends only on the seed, the speaker and the file name, so adding or removing
    // other utterances does not change this one's draws.
    AugmentRng rng(DeriveSeed(seed, speaker + "//" + file));
    // A fresh copy for each utterance keeps its seed and talker list from leaking into the next
    // one.
    Recipe r = fixed;
    // Drawn before the voices are picked, so the room and noise streams that ApplyRecipe derives
    // from it are the same with or without competing speech.
    r.seed = rng.Next();
    std::vector<std::vector<double>> voices;
    if (r.babble) {
      // COUNT distinct voices (all of them when there are fewer), one
      // utterance of each.
      std::vector<size_t> order(groups.size());
      for (size_t k = 0; k < order.size(); ++k) order[k] = k;
      const size_t take = std::min(order.size(), static_cast<size_t>(talker_count));
      for (size_t k = 0; k < take; ++k) {
        // A partial shuffle: positions before k are settled, and k takes one of the rest. With 5
        // voices and k = 1, Below(4) gives 0 to 3 and so picks among positions 1 to 4, which means
        // no voice is taken twice.
        std::swap(order[k], order[k + rng.Below(order.size() - k)]);
        const std::vector<size_t>& g = groups[order[k]];
        const size_t index = g[rng.Below(g.size())];
        r.talkers.push_back(index);
        std::vector<double> t;
        double tr = 0.0;
        int tb = 0;
        // Nothing here resamples, so a voice at another rate is emptied just like an unreadable
        // one. Its entry stays in the list, and the mixing in ApplyRecipe skips empty voices, so
        // the copy has fewer talkers.
        if (!LoadCentred(talkers.paths[index], &t, &tr, &tb).IsOk() || tr != rate) t.clear();
        voices.push_back(std::move(t));
      }
    }
    // LoadCentred brought the speech to the 16-bit scale around zero. SaveCentred undoes that for
    // 8-bit files, so the output keeps the input's rate and depth.
    const Status saved =
        SaveCentred(CorpusPath(CorpusPath(out, speaker), file), ApplyRecipe(speech, rate, r, voices), rate, bits);
    if (!saved.IsOk()) {
      PrintLine(saved.message);
      return 255;
    }
  }
  // Reached only when every utterance was saved; a failure returns at once and leaves the files
  // already written in place.
  PrintLine("Wrote " + std::to_string(pool.paths.size()) + " utterances of " + std::to_string(pool.speakers.size()) +
            " speakers to " + out + ": " + DescribeRecipe(fixed));
  return 0;
}

}  // namespace

}  // namespace speakerkit

int main(int argc, char** argv) {
  // Tested before the argument count, so --help on its own exits with 0 and not with the status of
  // a wrong command line.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    speakerkit::Usage();
    return 0;
  }
  // Guarantees argv[1] to argv[3], which both subcommands read without checking.
  if (argc < 4) {
    speakerkit::Usage();
    return 2;
  }
  if (std::strcmp(argv[1], "copies") == 0) return speakerkit::Copies(argc, argv);
  if (std::strcmp(argv[1], "degrade") == 0) return speakerkit::Degrade(argc, argv);
  speakerkit::Usage();
  return 2;
}
