/*
 * Reads whole files and replaces them through a temporary file, using POSIX calls and an owning
 * descriptor class that closes on early returns too. Reads and writes interrupted by a signal are
 * tried again.
 */
#include "server/store/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace orva {

namespace {

// Owns one descriptor; copying is barred because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (a failed close may lose data).
  bool reset() {
    if (fd_ < 0) return true;
    const int rc = ::close(fd_);
    // Cleared even after a failed close, so the destructor cannot close a number that may have
    // been reused.
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

// write may take fewer bytes than offered: of 10 bytes, a result of 4 leaves 6 for the next round.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char block[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(block, static_cast<size_t>(n));
  }
  return content;
}

bool replaceFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  // Placed beside the target because rename cannot move a file across file systems.
  std::string tempPath = path + ".XXXXXX";
  // mkostemp writes the chosen name into its argument, so it needs a writable, terminated copy.
  std::vector<char> pattern(tempPath.begin(), tempPath.end());
  pattern.push_back('\0');
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  tempPath.assign(pattern.data());

  const bool written = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), content) &&
                       ::fsync(fd.get()) == 0;
  // reset() comes first so the file is closed whatever written says, and a failed close prevents
  // the rename.
  if (!fd.reset() || !written || ::rename(tempPath.c_str(), path.c_str()) != 0) {
    ::unlink(tempPath.c_str());
    return false;
  }
  // The rename is durable only once the directory entry is on disk.
  FileDescriptor dir(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

}  // namespace orva
