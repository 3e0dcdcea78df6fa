/*
 * Screens a model path by its file status alone, before a byte is read.
 */
#include "verify/model_files.h"

#include <sys/stat.h>

#include "base/atomic_file.h"  // Printable

namespace speakerkit {

Status CheckModelFile(const std::string& path) {
  struct stat st;
  // A failed stat of whatever cause passes as Ok, which leaves the report to the code that opens
  // the file.
  if (stat(path.c_str(), &st) != 0) return Status::Ok();
  if (!S_ISREG(st.st_mode))
    return Status::Fail(FailureCode::kBadContent, "Model file " + Printable(path) + " is not a regular file");
  // The test is strict, so a file of exactly 1073741824 bytes passes.
  if (static_cast<uint64_t>(st.st_size) > kModelFileMaxBytes) {
    return Status::Fail(FailureCode::kBadContent, "Model file " + Printable(path) + " is " +
                                                      std::to_string(st.st_size) +
                                                      " bytes, more than a model file holds (" +
                                                      std::to_string(kModelFileMaxBytes) + " at most)");
  }
  return Status::Ok();
}

}  // namespace speakerkit
