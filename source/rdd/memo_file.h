// Memo files: DBT (dBASE III / Clipper), FPT (FoxPro, in its SIX and FlexFile flavours) and
// SMT (SIX). A memo field of the table holds a reference (block number, for SMT also type
// and length); the file holds the data in blocks of a fixed size after a header.
//
// Allocation: new data goes to free runs of the SIX free list (FPT/SMT with the "SIxMemo"
// header) or to the end of the file ("next free block" in the header). Blocks freed by a
// rewrite are only reusable after commitFrees(), which the table calls once the records
// that no longer point at them are on disk: so an interrupted write never damages the
// value that the file on disk still refers to.
//
// Thread-safety: reads (readValue, readRaw, isEmptyRef) may run on many threads at once
// while no thread writes; writes, flush, commitFrees and zap need the file alone. Shared
// files (other programs change them) re-read their header under the memo lock: the owning
// table serialises every call on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/dbf_header.h"
#include "rdd/field.h"
#include "rdd/field_value.h"
#include "rdd/page_cache.h"
#include "rdd/posix_file.h"
#include "rdd/scope.h"
#include "rdd/write_journal.h"

namespace orva::rdd {

// DBI_MEMOVERSION values.
enum MemoVersion : int { kMemoVerNone = 0, kMemoVerStd = 1, kMemoVerSix = 2, kMemoVerFlex = 3, kMemoVerClip = 4 };

struct MemoOpenOptions {
  bool readOnly = false;
  bool shared = false;
  int lockWaitMs = 10000;  // shared: longest wait for the memo lock
};

class MemoFile {
 public:
  virtual ~MemoFile() = default;

  // Opens the memo file of a table; throws DbError EG_OPEN/EDBF_OPEN_MEMO or corruption.
  static std::unique_ptr<MemoFile> open(MemoKind kind, const std::string& path, const MemoOpenOptions& options);
  // Creates an empty memo file. blockSize 0 = the driver default; sixVersion picks the SIX
  // flavour (tables with variant fields).
  static std::unique_ptr<MemoFile> create(MemoKind kind, const std::string& path, uint32_t blockSize, bool sixVersion);
  static const char* extensionFor(MemoKind kind);
  static uint32_t defaultBlockSize(MemoKind kind);

  MemoKind kind() const { return kind_; }
  int version() const { return version_; }
  uint32_t blockSize() const { return blockSize_; }
  const std::string& path() const { return file_.path(); }
  uint32_t nextBlock() const { return nextBlock_; }
  uint64_t fileSize() const { return file_.size(); }
  // Exclusive writers keep data pages in memory until flush().
  void enableCache(size_t bytes);
  void refreshFileSize() { knownFileSize_ = file_.size(); }
  void setLockWait(int ms) { lockWaitMs_ = ms; }
  const PosixFile& file() const { return file_; }
  void attachJournal(TableJournal& journal) { journal.attach(file_); }

  // True when the field bytes refer to no memo data.
  virtual bool isEmptyRef(const FieldDesc& field, const uint8_t* fieldBytes) const = 0;
  // The value of a memo field (M, W, P, G).
  virtual FieldValue readValue(const FieldDesc& field, const uint8_t* fieldBytes) = 0;
  // Stores data for a memo field and rewrites the field's reference; the old data's blocks
  // are freed (pending until commitFrees).
  virtual void writeValue(const FieldDesc& field, uint8_t* fieldBytes, std::string_view data) = 0;

  // Data without a block header (variant fields): length bytes at block.
  std::string readRaw(uint32_t block, uint32_t length);
  uint32_t writeRaw(std::string_view data);
  void freeRaw(uint32_t block, uint32_t length);

  // Writes cached data, then a changed header (next free block, free list).
  void flush();
  void commitFrees();
  void sync() { file_.sync(); }
  bool hasPendingChanges() const { return headerDirty_ || (cache_ && cache_->dirty()); }
  // Empties the file: header only.
  void zap();

 protected:
  struct FreeRun {
    uint32_t block;
    uint32_t count;
  };

  MemoFile(MemoKind kind, PosixFile file, bool shared);

  virtual void readHeader() = 0;
  virtual void writeHeader() = 0;
  virtual uint32_t headerBytes() const = 0;

  uint32_t blocksFor(uint64_t bytes) const {
    return static_cast<uint32_t>((bytes + blockSize_ - 1) / blockSize_);
  }
  // Allocation under the memo lock in shared mode.
  void beginChange();
  void endChange();
  auto changeScope() {
    beginChange();
    return ScopeEnd([this] { endChange(); });
  }
  uint32_t allocate(uint32_t blocks);
  void release(uint32_t block, uint32_t blocks);
  // Bounds check of a block range against the file; throws corruption.
  void checkRange(uint32_t block, uint64_t bytes);
  // Data blocks go through the page cache when there is one.
  size_t dataRead(uint64_t offset, void* out, size_t n);
  void dataReadExact(uint64_t offset, void* out, size_t n);
  void dataWrite(uint64_t offset, const void* data, size_t n);
  uint64_t dataSize() const;  // the file with the data written but not yet flushed
  void readSixFreeList(const uint8_t* header);
  void writeSixFreeList(uint8_t* header) const;

  MemoKind kind_;
  PosixFile file_;
  bool shared_;
  int lockWaitMs_ = 10000;
  int version_ = kMemoVerNone;
  uint32_t blockSize_ = 512;
  uint32_t nextBlock_ = 1;
  bool sixFreeList_ = false;          // the header keeps a free list (SIX flavour)
  std::vector<FreeRun> freeList_;     // reusable runs, at most kMaxFreeRuns when persisted
  std::vector<FreeRun> pendingFree_;  // freed since the last commitFrees
  bool headerDirty_ = false;
  int changeDepth_ = 0;
  std::unique_ptr<PageCache> cache_;  // exclusive writers only
  uint64_t cachedEnd_ = 0;            // end of the data written through the cache
  // File size as last seen (refreshed by a read when a block seems past it).
  std::atomic<uint64_t> knownFileSize_{0};

  static constexpr size_t kMaxFreeRuns = 82;

};

}  // namespace orva::rdd
