/*
 * Closes written files with their errors checked, and deletes a run's folder.
 */
#include "audio/proc_files.h"

#include <unistd.h>

#include "audio/corpus.h"

namespace speakerkit {

bool CloseChecked(FILE* f) {
  // Read first, because fclose ends the stream.
  const bool write_failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !write_failed;
}

void RemoveOwnFolder(const std::string& folder) {
  for (const std::string& n : ListEntries(folder)) {
    std::remove(CorpusPath(folder, n).c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace speakerkit
