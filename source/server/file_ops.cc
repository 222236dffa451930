/*
 * Wraps POSIX file calls and translates their results into the runtime's error numbers and
 * attribute bits. The helpers that open a file hold it in an Fd, move the bytes through readAll or
 * writeAll, and report through ok() or fail(), which set a code per thread. That code means
 * something only right after a failed call on the same thread. Attributes are not stored anywhere:
 * attrOf works them out from the mode and the name, and the directory listing filters and prints
 * them.
 */
#include "server/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "xbase/date.h"

namespace orva {

namespace {

thread_local int tl_fsError = 0;

enum : uint32_t {
  kReadOnly = 0x01, kHidden = 0x02, kSystem = 0x04, kLabel = 0x08, kDirectory = 0x10,
  kArchive = 0x20, kDevice = 0x40, kTemporary = 0x100, kSparse = 0x200, kReparse = 0x400,
  kCompressed = 0x800, kOffline = 0x1000, kNotIndexed = 0x2000, kEncrypted = 0x4000,
  kVolCompressed = 0x8000,
};

// Letters in the order the runtime writes them.
constexpr struct { char letter; uint32_t bit; } kLetters[] = {
    {'R', kReadOnly},   {'H', kHidden},     {'S', kSystem},     {'A', kArchive},
    {'D', kDirectory},  {'V', kLabel},      {'I', kDevice},     {'T', kTemporary},
    {'P', kSparse},     {'L', kReparse},    {'C', kCompressed}, {'O', kOffline},
    {'X', kNotIndexed}, {'E', kEncrypted},  {'M', kVolCompressed},
};

// What a directory listing shows without asking: no hidden, system, label or directory entries.
constexpr uint32_t kListDefault = kArchive | kReadOnly | kDevice | kTemporary | kSparse | kReparse |
                                  kCompressed | kOffline | kNotIndexed | kEncrypted | kVolCompressed;

// The runtime's numbering of operating-system errors.
int dosError(int err) {
  // Several causes share one number: EEXIST and EAGAIN both give 32, while EACCES, EPERM and
  // ETXTBSY give 5. An errno without a case passes through unchanged.
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case ENFILE: case EMFILE: return 4;
    case EACCES: case EPERM: case ETXTBSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EINVAL: return 13;
    case EXDEV: return 17;
    case EROFS: return 19;
    case ESPIPE: return 25;
    case ENOSPC: case EPIPE: return 29;
    case EEXIST: case EAGAIN: return 32;
    default: return err;
  }
}

// Reads errno, so it must run before another system call can change it. Where an Fd is open, it
// runs before the destructor closes the file.
bool fail() {
  tl_fsError = dosError(errno);
  return false;
}

bool ok() {
  tl_fsError = 0;
  return true;
}

// Owns one descriptor and closes it on every return path. Copying is off because two owners would
// close the same number twice. The -1 of a failed open may be held and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { if (fd_ >= 0) ::close(fd_); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Goes on after short reads and interrupted calls. Reaching the end of the file is no error: got
// then stays below len, and the caller decides whether that is acceptable.
bool readAll(int fd, char* out, size_t len, size_t& got) {
  got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, out + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return ok();
}

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, since repeating it could loop for ever.
    if (n <= 0) return fail();
    done += static_cast<size_t>(n);
  }
  return ok();
}

// Read-only looks at the owner's write bit alone, and a leading dot means hidden. A regular file
// .profile with mode 0444 gives 0x20 + 0x01 + 0x02 = 0x23.
uint32_t attrOf(const std::string& name, const struct stat& st) {
  uint32_t a = 0;
  if (S_ISDIR(st.st_mode)) a |= kDirectory;
  else if (S_ISREG(st.st_mode)) a |= kArchive;
  else a |= kDevice;
  if ((st.st_mode & S_IWUSR) == 0) a |= kReadOnly;
  if (!name.empty() && name[0] == '.') a |= kHidden;
  return a;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int fsError() { return tl_fsError; }

std::optional<std::string> orva_memoread(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // When the open fails, fstat is not called, so errno still holds the reason of the open.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return fail(), std::nullopt;
  if (st.st_size <= 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // A file that shrank after fstat ends early; the partial content is refused rather than
  // returned.
  if (!readAll(fd.get(), bytes.data(), bytes.size(), got) || got != bytes.size()) return std::nullopt;
  return bytes;
}

bool orva_memowrite(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail();
  return writeAll(fd.get(), bytes);
}

std::optional<std::string> orva_fileread(const std::string& path, uint32_t offset, uint32_t length) {
  if (length == 0) {
    tl_fsError = dosError(EINVAL);
    return std::nullopt;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return fail(), std::nullopt;
  if (::lseek(fd.get(), offset, SEEK_SET) != static_cast<off_t>(offset)) return fail(), std::nullopt;
  // An offset at or past the end leaves 0 and gives an empty string, not none. For a file of 100
  // bytes, offset 90 and length 50 leave 10 bytes to read.
  const uint64_t left = st.st_size > static_cast<off_t>(offset) ? static_cast<uint64_t>(st.st_size) - offset : 0;
  std::string bytes(static_cast<size_t>(std::min<uint64_t>(length, left)), '\0');
  size_t got = 0;
  if (!readAll(fd.get(), bytes.data(), bytes.size(), got)) return std::nullopt;
  // Cuts off the zero bytes that were never filled if the file shrank after fstat.
  bytes.resize(got);
  return bytes;
}

bool orva_filewrite(const std::string& path, std::string_view bytes, uint32_t offset) {
  // Without O_TRUNC the bytes outside the written range stay. An offset past the end leaves a gap
  // that reads as zeros.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail();
  if (::lseek(fd.get(), offset, SEEK_SET) != static_cast<off_t>(offset)) return fail();
  return writeAll(fd.get(), bytes);
}

std::optional<uint64_t> orva_filesize(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return fail(), std::nullopt;
  ok();
  return static_cast<uint64_t>(st.st_size);
}

// Follows symbolic links, so a link to a missing target does not exist here. A false answer leaves
// fsError() as it was.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileDelete(const std::string& path) { return ::unlink(path.c_str()) == 0 ? ok() : fail(); }
// An existing file at the target is replaced without a warning, so a caller that must keep it has
// to check first.
bool fileRename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? ok() : fail();
}
bool dirCreate(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? ok() : fail(); }
bool dirRemove(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? ok() : fail(); }

// Letters come out in the order of kLetters: 0x21 gives "RA".
std::string attrDecode(uint32_t attr) {
  std::string out;
  for (const auto& l : kLetters) {
    if (attr & l.bit) out += l.letter;
  }
  return out;
}

// Order and case of the letters do not matter, and unknown ones are skipped: "ar" gives 0x21.
uint32_t attrEncode(std::string_view letters) {
  uint32_t attr = 0;
  for (char c : letters) {
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    for (const auto& l : kLetters) {
      if (l.letter == upper) attr |= l.bit;
    }
  }
  return attr;
}

std::optional<uint32_t> fileAttributes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(), std::nullopt;
  ok();
  return attrOf(baseName(path), st);
}

bool setFileAttributes(const std::string& path, uint32_t attr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail();
  // Keeps the permission bits and drops the file type. Read-only turns 0644 into 0444; taking it
  // off gives only the owner's write bit back, so 0464 becomes 0664 and 0444 becomes 0644.
  mode_t mode = st.st_mode & 07777;
  if (attr & kReadOnly) mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
  else mode |= S_IWUSR;
  return ::chmod(path.c_str(), mode) == 0 ? ok() : fail();
}

bool orva_directory(const std::string& pathMask, std::string_view attrText, std::string& out) {
  const size_t slash = pathMask.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : pathMask.substr(0, slash == 0 ? 1 : slash);
  std::string mask = slash == std::string::npos ? pathMask : pathMask.substr(slash + 1);
  // For fnmatch "*.*" demands a dot, but here it has to match names without one too.
  if (mask == "*.*" || mask.empty()) mask = "*";
  const uint32_t allowed = kListDefault | attrEncode(attrText);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail();
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(mask.c_str(), name.c_str(), 0) != 0) continue;
    struct stat st {};
    // An entry that cannot be examined, such as one deleted meanwhile or a dangling link, is left
    // out without failing the listing.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
    const uint32_t attr = attrOf(name, st);
    // Each restricted bit an entry has must be allowed. A directory named .git is both hidden and
    // a directory, so "D" alone does not show it, but "DH" does.
    if ((attr & (kHidden | kSystem | kLabel | kDirectory)) & ~allowed) continue;
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    char row[64];
    std::snprintf(row, sizeof row, ";%lu;%ld;%02d:%02d:%02d;",
                  static_cast<unsigned long>(static_cast<uint32_t>(st.st_size)),
                  static_cast<long>(xbase::julianFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday)),
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    out += name + row + attrDecode(attr) + ";";
    any = true;
  }
  ::closedir(d);
  if (!any) tl_fsError = 2;
  return any;
}

}  // namespace orva
