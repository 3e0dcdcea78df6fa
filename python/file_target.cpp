#include "python/file_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace speakerkit {
namespace {

// Links followed at most, as the system follows them in one path.
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

Status Refused(const std::string& why) { return Status::Fail(FailureCode::kCannotWrite, why); }

// "a folder", "a FIFO", ...: what a file of that mode is.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// The file path leads to in *target: path itself, or the end of its chain of
// links (a link's relative target taken from the link's folder). Ok when
// that is a regular file or a name not taken, else kCannotWrite with the
// reason (shown after "cannot write <shown>: ").
Status FindTarget(const std::string& path, std::string* target) {
  *target = path;
  for (int links = 0;; ++links) {
    struct stat st;
    if (lstat(target->c_str(), &st) != 0) {
      if (errno == ENOENT) return Status::Ok();  // a new file (a missing folder shows when it is made)
      return Refused(std::strerror(errno));
    }
    if (S_ISREG(st.st_mode)) return Status::Ok();
    if (!S_ISLNK(st.st_mode)) {
      const std::string what = *target == path ? "it is " : "its target " + *target + " is ";
      return Refused(what + KindOf(st.st_mode) + ", not a regular file");
    }
    if (links == kMaxLinks) return Refused(std::strerror(ELOOP));
    std::vector<char> text(std::max<size_t>(static_cast<size_t>(st.st_size), 4096) + 1);
    const ssize_t got = readlink(target->c_str(), text.data(), text.size());
    if (got < 0) return Refused(std::strerror(errno));
    if (got == 0) return Refused(std::strerror(ENOENT));
    if (static_cast<size_t>(got) == text.size()) return Refused(std::strerror(ENAMETOOLONG));
    const std::string link(text.data(), static_cast<size_t>(got));
    *target = link.front() == '/' ? link : FolderOf(*target) + link;
  }
}

// A new empty file under a fresh name in folder, made with 0666 so that the
// system applies the umask (no change of the process's umask, which other
// threads share). Returns its path, or "" with errno set.
std::string MakeTemporary(const std::string& folder) {
  std::random_device seed;
  std::mt19937_64 next(seed());
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + ".gmm-";
    for (int i = 0; i < 8; ++i) name += kLetters[next() % (sizeof kLetters - 1)];
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

}  // namespace

Status WriteThroughTemporary(const std::string& path, const std::string& shown,
                             const std::function<Status(const std::string&)>& write) {
  const auto failed = [&shown](const std::string& why) {
    return Status::Fail(FailureCode::kCannotWrite, "cannot write " + shown + ": " + why);
  };
  if (path.empty()) return failed(std::strerror(ENOENT));
  if (path.back() == '/') return failed("it names a folder");
  std::string target;
  if (const Status found = FindTarget(path, &target); !found.IsOk()) return failed(found.message);
  const std::string temporary = MakeTemporary(FolderOf(target));
  if (temporary.empty()) return failed(std::strerror(errno));
  const Status written = write(temporary);
  std::string problem = written.message;
  if (written.IsOk() && std::rename(temporary.c_str(), target.c_str()) != 0) problem = std::strerror(errno);
  if (!written.IsOk() || !problem.empty()) {
    std::remove(temporary.c_str());
    return failed(problem);
  }
  return Status::Ok();
}

}  // namespace speakerkit
