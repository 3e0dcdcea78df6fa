// Corpus folders: one sub-folder per speaker, each holding that speaker's
// utterances (entries whose names end in "wav"). Entries come in the order
// the operating system lists them; nothing is sorted. A folder that cannot
// be listed gives no entries (and a count of 0, filling nothing), silently
// unless the caller asks why.
//
// ListSpeakers and ListUtterances are the listing; the designed scanning
// functions (GetNumofSpeakers, GetNames, GetNamesAndUttNum,
// GetNumofUtterances) are thin wrappers over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace speakerkit {

// Which entries of a corpus folder are speakers: the pitch program takes
// every entry but "." and ".."; the identification programs only entries
// listed as folders (DT_DIR), so DT_UNKNOWN entries are not taken.
enum class SpeakerCount { kAllEntries, kFoldersOnly };

// "." or ".." exactly.
bool IsDotEntry(const char* name);
// At least three characters, the last three "wav" (case-sensitive).
bool IsUtteranceName(const char* name);

// The speaker names of folder in listing order, entries taken as which
// says. open_errno (when not null) receives 0 when the folder was listed,
// else the error of opening it (ENOENT, ENOTDIR, EACCES, ...).
std::vector<std::string> ListSpeakers(const std::string& folder, SpeakerCount which, int* open_errno = nullptr);

// Every entry of folder but "." and ".." in listing order (the same as
// ListSpeakers with kAllEntries): the files of a folder a program made.
std::vector<std::string> ListEntries(const std::string& folder);

// The utterance names of speaker_folder (entries passing IsUtteranceName,
// whatever their type) in listing order.
std::vector<std::string> ListUtterances(const std::string& speaker_folder);

}  // namespace speakerkit

int GetNumofSpeakers(std::string folder, speakerkit::SpeakerCount mode);

// Identification program: fills names[0..capacity) with the entries that
// are folders and not dot entries, in listing order; never more than
// capacity entries, so the list always matches a kFoldersOnly count.
void GetNames(std::string folder, std::string* names, int capacity);

// Pitch program: for every entry but the dot entries (no folder test), in
// listing order and at most capacity of them, the name and the number of
// utterances in folder + "//" + name.
void GetNamesAndUttNum(std::string folder, std::string* names, int* utt_counts, int capacity);

// Number of entries of the folder that pass IsUtteranceName.
int GetNumofUtterances(std::string folder);

namespace speakerkit {

// folder + "//" + name: a speaker's folder in a corpus folder, an utterance
// in a speaker's folder.
std::string CorpusPath(const std::string& folder, const std::string& name);

// Entries of speaker_folder that hold audio the programs do not read: names
// that are not utterances (IsUtteranceName) and end, in any case, in an
// extension of a common audio format (.flac, .mp3, .ogg, .opus, .m4a, .aac,
// .wma, .aif, .aiff, .au, .snd, .caf, .amr, .wv, .ape, .spx, .sph, .webm, and
// .wav in other case than "wav", as in .WAV).
int CountOtherAudio(const std::string& speaker_folder);

// The line for a speaker whose folder has no utterance but audio files in
// other forms (CountOtherAudio): "Speaker <name> has <N> audio files but none
// in WAVE form (.wav): convert them with scripts/prepare_corpus" ("1 audio
// file" for one). Empty when the folder has an utterance or no such file.
std::string NoWaveFormLine(const std::string& name, const std::string& speaker_folder);

// Bytes of the utterance files of folder (names passing IsUtteranceName,
// regular files, links followed): the work a speaker's audio makes.
int64_t UtteranceBytes(const std::string& folder);

// True when path names a folder, following links: the pitch program's test
// of which listed entries are speaker folders it processes.
bool IsFolderPath(const std::string& path);

}  // namespace speakerkit
