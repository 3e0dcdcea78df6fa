// Augmented copies of a training corpus's utterances: which utterances can
// lend competing speech, what each copy is called, the seed of each copy's
// recipe, and the writing of one utterance's copies. Used by the trainer
// (copies beside the speaker's marks and features) and by RERIvoz-augment
// (copies into a folder of their own); both give the same copies for the
// same corpus, settings and seed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "augment/augment.h"

namespace speakerkit {

// Every utterance of the training speakers, sorted by speaker name and then
// file name (byte order), so the pool does not depend on the order in which
// the file system lists folders.
struct TalkerPool {
  std::vector<std::string> speakers;  // sorted
  std::vector<size_t> speaker_of;     // per utterance: index into speakers
  std::vector<std::string> paths;     // per utterance: folder + "//" + file
};

TalkerPool ListTalkers(const std::string& train_folder, const std::vector<std::string>& speaker_names);

// Per speaker other than the named one, the pool indices of its utterances.
std::vector<std::vector<size_t>> OtherSpeakers(const TalkerPool& pool, const std::string& speaker);

// Seed of copy number copy (1-based) of an utterance of a speaker.
uint64_t CopySeed(uint64_t seed, const std::string& speaker, const std::string& utterance, int copy);

// Name of a copy: the utterance name without its last three characters
// ("wav"), then "aug", the copy number and ".wav" (s1.wav: s1.aug1.wav);
// a leading "_" is added while the name is among taken (the speaker's own
// utterance names), so a copy's marks and features never take an
// original's place.
std::string CopyName(const std::string& utterance, int copy, const std::set<std::string>& taken);

struct WrittenCopy {
  std::string name;  // file name in the output folder
  Recipe recipe;
};

// Writes settings.copies copies of the utterance at path (file name
// utterance, of speaker) into folder (ending in the separator), at the
// utterance's own rate and bits. Competing speech comes from the pool
// utterances of other speakers with the same rate. Returns ok or the
// failure (the utterance cannot be read, or a copy cannot be written: the
// copies written so far are listed in *written).
Status WriteCopies(const AugmentSettings& settings, const TalkerPool& pool, const std::string& speaker,
                   const std::string& path, const std::string& utterance, const std::string& folder,
                   const std::set<std::string>& taken, std::vector<WrittenCopy>* written);

// An utterance read already: its centred 16-bit samples (LoadCentred16),
// rate and bits.
struct CentredSpeech {
  std::vector<int16_t> samples;
  double rate = 0.0;
  int bits = 0;
};
// The CentredSpeech of count samples as the file's reader gives them (8-bit
// values 0..255 unchanged).
CentredSpeech CentredOf(const int16_t* file_values, size_t count, double rate, int bits);
// WriteCopies of an utterance read already (the file is not read again);
// ok or the failure of a copy that cannot be written.
Status WriteCopiesOf(const AugmentSettings& settings, const TalkerPool& pool, const std::string& speaker,
                     const CentredSpeech& speech, const std::string& utterance, const std::string& folder,
                     const std::set<std::string>& taken, std::vector<WrittenCopy>* written);

}  // namespace speakerkit
