/*
 * Writes a file under a temporary name and renames it into place. The calls go Open, Write as
 * often as needed, then Commit, as WriteFileAtomically does. fd_ holds the state: it is 0 or more
 * only while the temporary file is open, and failure_ keeps the refusal that later calls return.
 */
#include "base/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace speakerkit {

std::string Printable(const std::string& s) {
  std::string r = s;
  // Without the cast, bytes from 0x80 up could be negative and UTF-8 letters would turn into '?'.
  for (char& c : r)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return r;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(tmp_.c_str());
  }
}

Status AtomicFile::Refused(std::string message) {
  failure_ = Status::Fail(FailureCode::kCannotWrite, std::move(message));
  return failure_;
}

Status AtomicFile::Fail(int err) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
    unlink(tmp_.c_str());
  }
  return Refused("cannot write " + Printable(path_) + ": " + std::strerror(err != 0 ? err : EIO));
}

Status AtomicFile::Open(const std::string& path) {
  path_ = path;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // Without a slash, npos + 1 wraps to 0, so only an empty path matches here; "out/" gives 3 + 1
  // == 4 and is refused.
  if (slash + 1 == path.size()) return Refused("cannot write " + Printable(path) + ": it names a folder");
  std::string tmpl = dir + ".partial-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0)
    return Refused("cannot write " + Printable(path) + ": no temporary file can be made in its folder (" +
                   std::strerror(errno) + ")");
  fd_ = fd;
  tmp_ = name.data();
  // mkstemp makes the file private to its owner. The umask can only be read by setting it, and
  // with 022 the mode becomes 0644.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) return Fail(errno);
  return Status::Ok();
}

Status AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0) return failure_.IsOk() ? Refused("cannot write: the file is not open") : failure_;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so 0 is passed and Fail reports EIO.
    if (w <= 0) return Fail(w < 0 ? errno : 0);
    done += static_cast<size_t>(w);
  }
  return Status::Ok();
}

Status AtomicFile::Commit() {
  if (fd_ < 0) return failure_.IsOk() ? Refused("cannot write: the file is not open") : failure_;
  const int fd = fd_;
  // Cleared before close, so that neither Fail nor the destructor closes the descriptor a second
  // time.
  fd_ = -1;
  if (close(fd) != 0) {
    const int err = errno;
    unlink(tmp_.c_str());
    return Fail(err);
  }
  if (rename(tmp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    unlink(tmp_.c_str());
    return Fail(err);
  }
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, const std::vector<std::string_view>& pieces) {
  AtomicFile file;
  Status written = file.Open(path);
  for (const std::string_view& bytes : pieces)
    if (written.IsOk()) written = file.Write(bytes);
  if (written.IsOk()) written = file.Commit();
  return written;
}

}  // namespace speakerkit
