/*
 * Does positioned I/O, resizing, syncing and locking on one descriptor, retrying system calls that
 * a signal interrupts. Failed I/O is thrown as DbError, while open and create answer errno and the
 * lock calls answer false. With a write hook attached, writes and resizes go to the hook, which
 * reaches the file through the unhooked calls; reads and syncs make it settle first. Armed faults
 * are counted in the unhooked calls and in sync, so a held write counts when it lands, not when it
 * is requested.
 */
#include "rdd/posix_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

std::atomic<uint64_t> faultCountdown{0};
std::atomic<FileFault> faultKind{FileFault::Fail};

// Counts down an armed fault; fails when it reaches the failing call.
void countFault(const std::string& path) {
  if (faultCountdown.load(std::memory_order_relaxed) == 0) return;
  // fetch_sub answers the value before the decrement: armed with 3, the calls see 3, 2 and 1, and
  // the third one fails and leaves the counter at 0, disarmed.
  if (faultCountdown.fetch_sub(1) != 1) return;
  if (faultKind.load() == FileFault::Exit) ::_exit(kFileFaultExitStatus);
  throw DbError(xbase::EG_WRITE, kEdbfWrite, "Write error", path, osCodeFromErrno(ENOSPC));
}

}  // namespace

uint64_t fileFaultCountdown() { return faultCountdown.load(); }

void injectFileFault(uint64_t n, FileFault fault) {
  // The kind is stored before the count, so that a call that sees the new count also finds its
  // kind.
  faultKind.store(fault);
  faultCountdown.store(n);
}

PosixFile::~PosixFile() { close(); }

PosixFile::PosixFile(PosixFile&& other) noexcept { *this = std::move(other); }

PosixFile& PosixFile::operator=(PosixFile&& other) noexcept {
  if (this != &other) {
    close();
    if (other.hook_) other.hook_->beforeClose();  // the hook's held writes name the other object
    // Leaves -1 behind, so that the other object's destructor does not close the descriptor now
    // owned here.
    fd_ = std::exchange(other.fd_, -1);
    readOnly_ = other.readOnly_;
    path_ = std::move(other.path_);
    hook_ = std::move(other.hook_);
    hookId_ = other.hookId_;
  }
  return *this;
}

int PosixFile::open(const std::string& path, bool readOnly) {
  close();
  int fd = ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st{};
  // A directory can be opened read-only without an error, so it is turned away here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  fd_ = fd;
  readOnly_ = readOnly;
  path_ = path;
  return 0;
}

int PosixFile::create(const std::string& path) {
  close();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  fd_ = fd;
  readOnly_ = false;
  path_ = path;
  return 0;
}

void PosixFile::close() {
  // Must come before the descriptor closes, since the hook may still have writes to land through
  // it. The hook is dropped afterwards: a file opened again needs setWriteHook again.
  if (hook_) hook_->beforeClose();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  hook_.reset();
}

size_t PosixFile::readAt(uint64_t offset, void* buffer, size_t n) const {
  if (hook_) hook_->settle();
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < n) {
    ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      throw DbError(xbase::EG_READ, kEdbfRead, "Read error", path_, osCodeFromErrno(errno));
    }
    // End of file, the one way to a short count: 100 bytes asked at offset 950 of a 1000-byte file
    // give 50, then 0, and the answer is 50.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  if (hook_) hook_->afterRead(hookId_, offset, buffer, done);
  return done;
}

void PosixFile::readExact(uint64_t offset, void* buffer, size_t n) const {
  if (readAt(offset, buffer, n) != n) throwCorrupt(path_, "file too short");
}

void PosixFile::writeAt(uint64_t offset, const void* data, size_t n) {
  if (readOnly_) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Write to a read-only file", path_);
  if (hook_) return hook_->write(*this, hookId_, offset, data, n);
  writeUnhooked(offset, data, n);
}

// Counts as one call for an armed fault however many pwrite calls it takes. If a later pwrite
// fails, the bytes already written stay in the file.
void PosixFile::writeUnhooked(uint64_t offset, const void* data, size_t n) {
  countFault(path_);
  size_t done = 0;
  const auto* in = static_cast<const char*>(data);
  while (done < n) {
    ssize_t w = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      throw DbError(xbase::EG_WRITE, kEdbfWrite, "Write error", path_, osCodeFromErrno(errno));
    }
    done += static_cast<size_t>(w);
  }
}

uint64_t PosixFile::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0)
    throw DbError(xbase::EG_READ, kEdbfRead, "Cannot read file size", path_, osCodeFromErrno(errno));
  // Held writes count as landed.
  return std::max(static_cast<uint64_t>(st.st_size), hook_ ? hook_->heldEnd(hookId_) : 0);
}

void PosixFile::truncate(uint64_t length) {
  if (hook_) return hook_->resize(*this, hookId_, length);
  truncateUnhooked(length);
}

void PosixFile::truncateUnhooked(uint64_t length) {
  countFault(path_);
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
    throw DbError(xbase::EG_WRITE, kEdbfWrite, "Cannot truncate file", path_, osCodeFromErrno(errno));
}

void PosixFile::sync() {
  // fsync covers only what the kernel already has, so held writes must land first.
  if (hook_) hook_->settle();
  countFault(path_);
  if (::fsync(fd_) != 0)
    throw DbError(xbase::EG_WRITE, kEdbfWrite, "Cannot commit file", path_, osCodeFromErrno(errno));
}

bool PosixFile::tryShareLock(bool exclusive) {
  for (;;) {
    if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    // Any error but an interruption answers false, not just a lock held elsewhere.
    if (errno != EINTR) return false;
  }
}

bool PosixFile::lockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait) {
  // Zeroed because the F_OFD_* commands require l_pid to be 0. A length of 0 would lock to the end
  // of the file, however far it grows.
  struct flock fl{};
  fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  for (;;) {
    if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Polls with non-waiting attempts. The first comes before the deadline is checked, so a timeout of
// 0 still tries once.
bool PosixFile::lockRangeWithin(uint64_t offset, uint64_t length, bool exclusive, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (lockRange(offset, length, exclusive, false)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void PosixFile::unlockRange(uint64_t offset, uint64_t length) {
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

}  // namespace orva::rdd
