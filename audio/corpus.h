// Corpus folders: one sub-folder per speaker, each holding that speaker's
// utterances (entries whose names end in "wav"). Entries come in the order
// the operating system lists them; nothing is sorted. A folder that cannot
// be listed gives a count of 0 and fills nothing, silently.
#pragma once

#include <cstdint>
#include <string>

// How a program counts speakers: the pitch program counts every entry but
// "." and ".."; the identification program only entries listed as folders
// (DT_DIR), so DT_UNKNOWN entries are not counted.
enum class SpeakerCount { kAllEntries, kFoldersOnly };

// "." or ".." exactly.
bool IsDotEntry(const char* name);
// At least three characters, the last three "wav" (case-sensitive).
bool IsUtteranceName(const char* name);

int GetNumofSpeakers(std::string folder, SpeakerCount mode);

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

// Bytes of the utterance files of folder (names passing IsUtteranceName,
// regular files, links followed): the work a speaker's audio makes.
int64_t UtteranceBytes(const std::string& folder);

// True when path names a folder, following links: the pitch program's test
// of which listed entries are speaker folders it processes.
bool IsFolderPath(const std::string& path);
