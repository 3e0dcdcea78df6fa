// File helpers of the identification processing folders: the mark/feature
// file names of an utterance, whole-file reads and checked closes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// True when name ends in the three characters tail.
bool EndsWith3(const std::string& name, const char* tail);
// name with its last three characters replaced by tail ("a.wav" -> "a.mrk").
std::string ReplaceLast3(const std::string& name, const char* tail);

// Whole contents of a file; false when it cannot be opened for reading.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes);

// Closes a file we wrote; false when a write did not reach the disk (full
// disk, lost permission) or the close failed, so truncated features or
// results are never scored or counted as a success.
bool CloseChecked(FILE* f);

// Removes the plain entries of a folder this run created, then the folder.
void RemoveOwnFolder(const std::string& folder);
