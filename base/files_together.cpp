#include "base/files_together.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/atomic_file.h"  // Printable

namespace speakerkit {

namespace {

// One file on its way: the temporary written in full, and the link kept to
// the file it replaces.
struct Staged {
  std::string path, tmp, previous;
  bool existed = false;       // a file was at path before
  bool had_previous = false;  // and previous is a link to it
};

Status Problem(const std::string& path, const std::string& why) {
  return Status::Fail(FailureCode::kCannotWrite, "cannot write " + Printable(path) + ": " + why);
}

// Writes bytes to a fresh temporary beside path (mode 0666 less the umask).
Status WriteTemporary(const std::string& path, const std::string& bytes, Staged* s) {
  const size_t slash = path.rfind('/');
  if (slash + 1 == path.size()) return Problem(path, "it names a folder");
  std::string name = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ".partial-XXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd < 0)
    return Problem(path, std::string("no temporary file can be made in its folder (") + std::strerror(errno) + ")");
  s->tmp = name;
  const mode_t mask = umask(0);
  umask(mask);
  int err = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
  for (size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      err = w < 0 ? errno : EIO;
    else
      done += static_cast<size_t>(w);
  }
  if (close(fd) != 0 && err == 0) err = errno;
  return err == 0 ? Status::Ok() : Problem(path, std::strerror(err));
}

void RemoveStaged(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) {
    if (!s.tmp.empty()) unlink(s.tmp.c_str());
    if (s.had_previous) unlink(s.previous.c_str());
  }
}

}  // namespace

Status WriteFilesTogether(const std::vector<std::pair<std::string, std::string>>& files) {
  // A folder in the way of any file is known before anything is written.
  for (const auto& [path, bytes] : files) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Problem(path, "a folder of that name is in the way");
  }
  std::vector<Staged> staged(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    staged[i].path = files[i].first;
    const Status written = WriteTemporary(files[i].first, files[i].second, &staged[i]);
    if (!written.IsOk()) {
      RemoveStaged(staged);
      return written;
    }
  }
  for (Staged& s : staged) {
    struct stat st;
    s.existed = lstat(s.path.c_str(), &st) == 0;
    s.previous = s.tmp + "-previous";
    s.had_previous = s.existed && link(s.path.c_str(), s.previous.c_str()) == 0;
  }
  for (size_t i = 0; i < staged.size(); i++) {
    if (rename(staged[i].tmp.c_str(), staged[i].path.c_str()) == 0) {
      staged[i].tmp.clear();
      continue;
    }
    const Status problem = Problem(staged[i].path, std::strerror(errno));
    for (size_t j = 0; j < i; j++) {
      Staged& back = staged[j];
      if (back.had_previous && rename(back.previous.c_str(), back.path.c_str()) == 0) {
        back.had_previous = false;
      } else if (!back.existed) {
        unlink(back.path.c_str());
      }  // else the file it replaced cannot be had back (no link to it could be made)
    }
    RemoveStaged(staged);
    return problem;
  }
  RemoveStaged(staged);
  return Status::Ok();
}

}  // namespace speakerkit
