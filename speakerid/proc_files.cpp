/*
 * Stateless file helpers for name suffixes, whole-file reads, checked closes and folder removal.
 */
#include "speakerid/proc_files.h"

#include <dirent.h>
#include <unistd.h>

#include "audio/corpus.h"

bool EndsWith3(const std::string& name, const char* tail) {
  return name.size() >= 3 && name.compare(name.size() - 3, 3, tail) == 0;
}

std::string ReplaceLast3(const std::string& name, const char* tail) {
  // A name under three characters is dropped whole: "ab" with tail "mrk" gives "mrk".
  return name.substr(0, name.size() >= 3 ? name.size() - 3 : 0) + tail;
}

bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes) {
  bytes->clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + got);
  std::fclose(f);
  return true;
}

bool CloseChecked(FILE* f) {
  // The error flag is read first because fclose ends the stream; fclose still runs after a failed
  // write.
  const bool write_failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !write_failed;
}

void RemoveOwnFolder(const std::string& folder) {
  if (DIR* dir = opendir(folder.c_str())) {
    // Names are gathered before anything is removed, so the folder does not change while readdir
    // walks it.
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (!IsDotEntry(e->d_name)) names.push_back(e->d_name);
    }
    closedir(dir);
    for (const std::string& n : names) std::remove((folder + "//" + n).c_str());
  }
  rmdir(folder.c_str());
}
