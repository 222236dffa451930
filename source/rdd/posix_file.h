// A file descriptor owned by one object, with the positioned I/O, sync and lock calls the
// drivers need. Read and write errors are thrown as DbError with the given subcodes.
// Byte-range locks are open-file-description locks (F_OFD_*): they conflict with locks of
// other processes (classic fcntl locks included) and also between two descriptors of this
// process, so two work areas of one server collide exactly as two programs would.
// Thread-compatible: one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orva::rdd {

class PosixFile;

// Sees every change of a file and lands it: the rollback journal keeps the old bytes first.
// `id` is the number the hook gave the file when it was attached. A write may be held back
// (the hook lands it later with writeUnhooked, once its old bytes are journaled) or dropped
// (the stale memory of a rolled back unit). Held writes land before the file is read, synced,
// cut or closed, so that the file's user sees no difference.
class FileWriteHook {
 public:
  virtual ~FileWriteHook() = default;
  virtual void write(PosixFile& file, uint32_t id, uint64_t offset, const void* data, size_t n) = 0;
  virtual void resize(PosixFile& file, uint32_t id, uint64_t newSize) = 0;
  // Lands every held write.
  virtual void settle() = 0;
  // Lands the held writes before the file closes; a failure fails the unit (never throws).
  virtual void beforeClose() noexcept = 0;
  // The end of the last held write of the file (0: none held).
  virtual uint64_t heldEnd(uint32_t id) const = 0;
  // Bytes read from the file (a whole read, at offset).
  virtual void afterRead(uint32_t id, uint64_t offset, const void* data, size_t n) = 0;
};

// Test hook: the n-th write, truncate or sync from now on (counted over every file of the
// process) fails as a full disk would, or the process ends right there as a kill would end
// it; 0 disarms. Not for production use.
enum class FileFault { Fail, Exit };
constexpr int kFileFaultExitStatus = 77;
void injectFileFault(uint64_t n, FileFault fault = FileFault::Fail);
// The calls still to come before the armed fault (0: none armed).
uint64_t fileFaultCountdown();

class PosixFile {
 public:
  PosixFile() = default;
  ~PosixFile();
  PosixFile(PosixFile&& other) noexcept;
  PosixFile& operator=(PosixFile&& other) noexcept;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // Opens an existing file; answers errno (0 on success).
  int open(const std::string& path, bool readOnly);
  // Creates or truncates a file for writing; answers errno.
  int create(const std::string& path);
  void close();

  bool readOnly() const { return readOnly_; }
  const std::string& path() const { return path_; }

  // Reads up to n bytes at offset; answers the count read (short only at end of file).
  size_t readAt(uint64_t offset, void* buffer, size_t n) const;
  // Reads exactly n bytes or throws a read error (a short file is corruption).
  void readExact(uint64_t offset, void* buffer, size_t n) const;
  void writeAt(uint64_t offset, const void* data, size_t n);
  // The write hook's own calls: past the hook, straight to the file.
  void writeUnhooked(uint64_t offset, const void* data, size_t n);
  uint64_t size() const;
  void truncate(uint64_t length);
  void truncateUnhooked(uint64_t length);
  void sync();

  // Every later write and truncate passes the hook first (nullptr: none).
  void setWriteHook(std::shared_ptr<FileWriteHook> hook, uint32_t id) {
    hook_ = std::move(hook);
    hookId_ = id;
  }
  bool hasWriteHook() const { return hook_ != nullptr; }

  // Whole-file share lock taken at open (flock): shared or exclusive, never waits.
  bool tryShareLock(bool exclusive);
  // Byte-range lock; with wait the call blocks until the range is free.
  bool lockRange(uint64_t offset, uint64_t length, bool exclusive, bool wait);
  // Byte-range lock, retried until it is free or `timeoutMs` has passed.
  bool lockRangeWithin(uint64_t offset, uint64_t length, bool exclusive, int timeoutMs);
  void unlockRange(uint64_t offset, uint64_t length);

 private:
  int fd_ = -1;
  bool readOnly_ = false;
  std::string path_;
  std::shared_ptr<FileWriteHook> hook_;
  uint32_t hookId_ = 0;
};

}  // namespace orva::rdd
