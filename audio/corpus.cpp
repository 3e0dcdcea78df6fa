/*
 * Scans corpus folders and turns what it finds into names, counts, byte totals or a message. Each
 * listing passes through the ListEntries template, which hands every directory entry to a
 * predicate and copies the names it accepts; the callers differ in that predicate and in what they
 * make of the result. Nothing is cached, so each call reads the folder again and a count may
 * differ from a later listing.
 */
#include "audio/corpus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace speakerkit {

namespace {

// The names of the entries of folder that keep(entry) takes, in listing
// order; *open_errno as for ListSpeakers.
template <class Keep>
std::vector<std::string> ListEntries(const std::string& folder, int* open_errno, Keep keep) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // errno is taken right after opendir, before another call can change it.
  if (open_errno != nullptr) *open_errno = dir == nullptr ? errno : 0;
  if (dir == nullptr) return names;
  while (const dirent* e = readdir(dir)) {
    // The name is copied because readdir may overwrite the entry on its next call.
    if (keep(*e)) names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

bool IsUtteranceName(const char* name) {
  const size_t n = std::strlen(name);
  // The length test keeps n - 3 from wrapping below zero. No dot is required, so "wav" and "xwav"
  // pass while "a.WAV" does not.
  return n >= 3 && name[n - 3] == 'w' && name[n - 2] == 'a' && name[n - 1] == 'v';
}

std::vector<std::string> ListSpeakers(const std::string& folder, SpeakerCount which, int* open_errno) {
  return ListEntries(folder, open_errno, [which](const dirent& e) {
    // The folder test first, the dot test second.
    if (which == SpeakerCount::kFoldersOnly && e.d_type != DT_DIR) return false;
    return !IsDotEntry(e.d_name);
  });
}

std::vector<std::string> ListEntries(const std::string& folder) {
  return ListSpeakers(folder, SpeakerCount::kAllEntries);
}

std::vector<std::string> ListUtterances(const std::string& speaker_folder) {
  return ListEntries(speaker_folder, nullptr, [](const dirent& e) { return IsUtteranceName(e.d_name); });
}

namespace {

// True when name ends in "." and an audio format's extension, in any case.
bool HasAudioExtension(const std::string& name) {
  // "wav" matters for names such as "a.WAV": CountOtherAudio has already turned away the
  // lower-case ending.
  static const char* const kExtensions[] = {"flac", "mp3", "ogg", "opus", "m4a", "aac", "wma", "aif",  "aiff", "au",
                                            "snd",  "caf", "amr", "wv",   "ape", "spx", "sph", "webm", "wav"};
  const size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".mp3", counts as having no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : kExtensions) {
    if (ext == known) return true;
  }
  return false;
}

}  // namespace

int CountOtherAudio(const std::string& speaker_folder) {
  const std::vector<std::string> entries = ListEntries(speaker_folder, nullptr, [](const dirent& e) {
    // Only entries reported as DT_DIR are turned away, so one of unknown type still counts.
    return e.d_type != DT_DIR && !IsUtteranceName(e.d_name) && HasAudioExtension(e.d_name);
  });
  return static_cast<int>(entries.size());
}

std::string NoWaveFormLine(const std::string& name, const std::string& speaker_folder) {
  if (!ListUtterances(speaker_folder).empty()) return "";
  const int other = CountOtherAudio(speaker_folder);
  if (other == 0) return "";
  return "Speaker " + name + " has " + std::to_string(other) + (other == 1 ? " audio file" : " audio files") +
         " but none in WAVE form (.wav): convert them with scripts/prepare_corpus";
}

}  // namespace speakerkit

using speakerkit::CorpusPath;
using speakerkit::ListSpeakers;
using speakerkit::ListUtterances;
using speakerkit::SpeakerCount;

int GetNumofSpeakers(std::string folder, SpeakerCount mode) {
  return static_cast<int>(ListSpeakers(folder, mode).size());
}

void GetNames(std::string folder, std::string* names, int capacity) {
  if (names == nullptr || capacity <= 0) return;
  const std::vector<std::string> listed = ListSpeakers(folder, SpeakerCount::kFoldersOnly);
  // Names beyond capacity are dropped, and slots past the end of the listing keep their old
  // contents.
  for (size_t i = 0; i < listed.size() && i < static_cast<size_t>(capacity); ++i) names[i] = listed[i];
}

void GetNamesAndUttNum(std::string folder, std::string* names, int* utt_counts, int capacity) {
  if (names == nullptr || utt_counts == nullptr || capacity <= 0) return;
  const std::vector<std::string> listed = ListSpeakers(folder, SpeakerCount::kAllEntries);
  for (size_t i = 0; i < listed.size() && i < static_cast<size_t>(capacity); ++i) {
    // A plain file among the entries cannot be opened as a folder, so it gets a count of 0 but
    // still takes a slot.
    utt_counts[i] = GetNumofUtterances(CorpusPath(folder, listed[i]));
    names[i] = listed[i];
  }
}

int GetNumofUtterances(std::string folder) { return static_cast<int>(ListUtterances(folder).size()); }

namespace speakerkit {

std::string CorpusPath(const std::string& folder, const std::string& name) { return folder + "//" + name; }

bool IsFolderPath(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder passes here although ListSpeakers with kFoldersOnly
  // sees it as a link and leaves it out.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t UtteranceBytes(const std::string& folder) {
  int64_t sum = 0;
  for (const std::string& name : ListUtterances(folder)) {
    struct stat st;
    // An utterance that cannot be examined, or is not a regular file, adds nothing and does not
    // stop the sum.
    if (stat(CorpusPath(folder, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
  }
  return sum;
}

}  // namespace speakerkit
