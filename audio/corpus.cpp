#include "audio/corpus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

bool IsUtteranceName(const char* name) {
  const size_t n = std::strlen(name);
  return n >= 3 && name[n - 3] == 'w' && name[n - 2] == 'a' && name[n - 1] == 'v';
}

int GetNumofSpeakers(std::string folder, SpeakerCount mode) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (mode == SpeakerCount::kFoldersOnly && e->d_type != DT_DIR) continue;
    if (IsDotEntry(e->d_name)) continue;
    ++count;
  }
  closedir(dir);
  return count;
}

void GetNames(std::string folder, std::string* names, int capacity) {
  if (names == nullptr || capacity <= 0) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  int i = 0;
  while (i < capacity) {
    const dirent* e = readdir(dir);
    if (e == nullptr) break;
    if (e->d_type != DT_DIR || IsDotEntry(e->d_name)) continue;
    names[i++] = e->d_name;
  }
  closedir(dir);
}

void GetNamesAndUttNum(std::string folder, std::string* names, int* utt_counts, int capacity) {
  if (names == nullptr || utt_counts == nullptr || capacity <= 0) return;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  int i = 0;
  while (i < capacity) {
    const dirent* e = readdir(dir);
    if (e == nullptr) break;
    if (IsDotEntry(e->d_name)) continue;
    utt_counts[i] = GetNumofUtterances(folder + "//" + e->d_name);
    names[i] = e->d_name;
    ++i;
  }
  closedir(dir);
}

int GetNumofUtterances(std::string folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* e = readdir(dir)) {
    if (IsUtteranceName(e->d_name)) ++count;
  }
  closedir(dir);
  return count;
}

bool IsFolderPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t UtteranceBytes(const std::string& folder) {
  int64_t sum = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      struct stat st;
      if (IsDotEntry(e->d_name) || !IsUtteranceName(e->d_name)) continue;
      if (stat((folder + "//" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) sum += st.st_size;
    }
    closedir(dir);
  }
  return sum;
}
