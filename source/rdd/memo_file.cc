/*
 * Hands out, takes back and stores runs of blocks for memo values, leaving the header layout to
 * the format classes behind readHeader and writeHeader. A write opens a change, allocates, passes
 * whole blocks to dataWrite and closes the change. In shared mode the outermost change holds the
 * memo lock, starts from a freshly read header and writes it back if dirty; exclusive files leave
 * a changed header for flush. Freed blocks wait in pendingFree_ until commitFrees moves them to
 * freeList_, which allocate searches before it advances nextBlock_. Range checks use dataSize,
 * which also counts data still only in the cache.
 */
#include "rdd/memo_file.h"

#include <algorithm>
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

// knownFileSize_ is taken from file_, not from the parameter, which has been moved from by then;
// this relies on file_ being declared before knownFileSize_.
MemoFile::MemoFile(MemoKind kind, PosixFile file, bool shared)
    : kind_(kind), file_(std::move(file)), shared_(shared), knownFileSize_(file_.size()) {}

const char* MemoFile::extensionFor(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return ".dbt";
    case MemoKind::Fpt: return ".fpt";
    case MemoKind::Smt: return ".smt";
    case MemoKind::None: break;
  }
  return "";
}

uint32_t MemoFile::defaultBlockSize(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return 512;
    case MemoKind::Fpt: return 64;
    case MemoKind::Smt: return 64;
    case MemoKind::None: break;
  }
  return 512;
}

// Tests the last seen size first and queries the file only when that fails. Block 0 and blocks
// inside the header are refused: with a 512-byte header and 64-byte blocks, block 3 starts at 192
// and throws, while block 8 is the first one allowed.
void MemoFile::checkRange(uint32_t block, uint64_t bytes) {
  uint64_t start = static_cast<uint64_t>(block) * blockSize_;
  if (block != 0 && start >= headerBytes() && start + bytes <= dataSize()) return;
  knownFileSize_ = file_.size();  // another program may have grown the file
  if (block == 0 || start < headerBytes() || start + bytes > dataSize())
    throwCorrupt(file_.path(), "memo block " + std::to_string(block) + " outside the file");
}

void MemoFile::beginChange() {
  if (changeDepth_++ > 0) return;
  if (shared_) {
    // Byte 0 of the memo file guards allocation for every program sharing it.
    if (!file_.lockRangeWithin(0, 1, true, lockWaitMs_))
      throw DbError(xbase::EG_LOCK, kEdbfLock, "Cannot lock memo file", file_.path());
    // Another program may have allocated since the last change, so nextBlock_ must be current
    // before allocate uses it.
    readHeader();
  }
}

// Only the outermost change acts. The header goes out while the lock is still held, so the next
// program to take it sees the blocks just allocated.
void MemoFile::endChange() {
  if (--changeDepth_ > 0) return;
  if (shared_) {
    try {
      if (headerDirty_) writeHeader();
      headerDirty_ = false;
    } catch (...) {
      file_.unlockRange(0, 1);
      throw;
    }
    file_.unlockRange(0, 1);
  }
}

// Takes blocks from the front of the chosen run: with free runs of 5 at block 10 and 2 at block
// 40, a request for 2 uses up the run at 40, and a request for 3 returns 10 and leaves 2 at block
// 13.
uint32_t MemoFile::allocate(uint32_t blocks) {
  // Best fit keeps large runs for large values.
  size_t best = freeList_.size();
  for (size_t i = 0; i < freeList_.size(); ++i)
    if (freeList_[i].count >= blocks && (best == freeList_.size() || freeList_[i].count < freeList_[best].count))
      best = i;
  if (best < freeList_.size()) {
    FreeRun& run = freeList_[best];
    uint32_t block = run.block;
    run.block += blocks;
    run.count -= blocks;
    if (run.count == 0) freeList_.erase(freeList_.begin() + static_cast<long>(best));
    headerDirty_ = true;
    return block;
  }
  uint32_t block = nextBlock_;
  // Keeps the end of the data within 32-bit byte offsets; with 64-byte blocks, block + blocks may
  // reach 67108863.
  if (static_cast<uint64_t>(block) + blocks > 0xFFFFFFFFull / blockSize_)
    throw DbError(xbase::EG_LIMIT, kEdbfLimitExceeded, "Memo file size limit", file_.path());
  nextBlock_ += blocks;
  headerDirty_ = true;
  return block;
}

void MemoFile::release(uint32_t block, uint32_t blocks) {
  if (block == 0 || blocks == 0 || kind_ == MemoKind::Dbt) return;  // DBT never reuses blocks
  pendingFree_.push_back({block, blocks});
}

void MemoFile::commitFrees() {
  if (pendingFree_.empty()) return;
  beginChange();
  // Added only after beginChange, which in shared mode rebuilds a stored free list from the header
  // and would drop runs inserted earlier.
  freeList_.insert(freeList_.end(), pendingFree_.begin(), pendingFree_.end());
  pendingFree_.clear();
  // Adjacent runs merge; a run that reaches the end of the data gives its blocks back to it.
  std::sort(freeList_.begin(), freeList_.end(), [](const FreeRun& a, const FreeRun& b) { return a.block < b.block; });
  std::vector<FreeRun> merged;
  for (const FreeRun& run : freeList_) {
    // The >= also joins overlapping runs, so a block freed twice counts once. Runs of 4 at 10 and
    // 2 at 14 become 6 at 10.
    if (!merged.empty() && merged.back().block + merged.back().count >= run.block) {
      uint32_t end = std::max(merged.back().block + merged.back().count, run.block + run.count);
      merged.back().count = end - merged.back().block;
    } else {
      merged.push_back(run);
    }
  }
  // With nextBlock_ 35, a last run of 5 at block 30 is removed and nextBlock_ falls back to 30.
  while (!merged.empty() && merged.back().block + merged.back().count >= nextBlock_) {
    nextBlock_ = merged.back().block;
    merged.pop_back();
  }
  if (sixFreeList_ && merged.size() > kMaxFreeRuns) {
    // The header holds kMaxFreeRuns entries: the smallest runs stay unused until a memo pack.
    std::sort(merged.begin(), merged.end(), [](const FreeRun& a, const FreeRun& b) { return a.count > b.count; });
    merged.resize(kMaxFreeRuns);
    std::sort(merged.begin(), merged.end(), [](const FreeRun& a, const FreeRun& b) { return a.block < b.block; });
  }
  freeList_ = std::move(merged);
  headerDirty_ = true;
  endChange();
}

std::string MemoFile::readRaw(uint32_t block, uint32_t length) {
  if (length == 0) return {};
  checkRange(block, length);
  std::string data(length, '\0');
  dataReadExact(static_cast<uint64_t>(block) * blockSize_, data.data(), length);
  return data;
}

uint32_t MemoFile::writeRaw(std::string_view data) {
  if (data.empty()) return 0;
  auto change = changeScope();
  uint32_t blocks = blocksFor(data.size());
  uint32_t block = allocate(blocks);
  // Whole blocks are written, zero-filled past the value, so a reused block keeps no bytes of its
  // former value.
  std::string padded(static_cast<size_t>(blocks) * blockSize_, '\0');
  std::memcpy(padded.data(), data.data(), data.size());
  dataWrite(static_cast<uint64_t>(block) * blockSize_, padded.data(), padded.size());
  return block;
}

void MemoFile::freeRaw(uint32_t block, uint32_t length) { release(block, blocksFor(length)); }

void MemoFile::enableCache(size_t bytes) {
  if (shared_ || file_.readOnly() || cache_) return;
  // Memo values are read one or two blocks at a time, in any order: small pages.
  constexpr size_t kMemoPageSize = 4096;
  cache_ = std::make_unique<PageCache>(file_, headerBytes(), kMemoPageSize, bytes, nullptr);
  cache_->setLimit(static_cast<uint64_t>(nextBlock_) * blockSize_);
}

uint64_t MemoFile::dataSize() const { return std::max(knownFileSize_.load(std::memory_order_relaxed), cachedEnd_); }

size_t MemoFile::dataRead(uint64_t offset, void* out, size_t n) {
  if (!cache_) return file_.readAt(offset, out, n);
  // Clamped to dataSize so that a read across the end comes back short, as it does from the file,
  // and one past the end returns 0.
  uint64_t end = dataSize();
  if (offset >= end) return 0;
  size_t take = static_cast<size_t>(std::min<uint64_t>(n, end - offset));
  cache_->read(offset, out, take);
  return take;
}

void MemoFile::dataReadExact(uint64_t offset, void* out, size_t n) {
  if (dataRead(offset, out, n) != n) throwCorrupt(file_.path(), "memo file too short");
}

void MemoFile::dataWrite(uint64_t offset, const void* data, size_t n) {
  if (!cache_) {
    file_.writeAt(offset, data, n);
    knownFileSize_ = std::max(knownFileSize_.load(std::memory_order_relaxed), offset + n);
    return;
  }
  cache_->setLimit(std::max<uint64_t>(static_cast<uint64_t>(nextBlock_) * blockSize_, offset + n));
  cache_->write(offset, data, n);
  // The file itself may not have grown yet, so the new end is kept here and not in knownFileSize_.
  cachedEnd_ = std::max(cachedEnd_, offset + n);
}

void MemoFile::flush() {
  if (file_.readOnly()) return;
  if (cache_) {
    // Data before the header that points past it.
    cache_->setLimit(std::max<uint64_t>(static_cast<uint64_t>(nextBlock_) * blockSize_, cachedEnd_));
    cache_->flush();
  }
  if (!headerDirty_) return;
  if (shared_) return;  // shared files write their header at the end of each change
  writeHeader();
  headerDirty_ = false;
}

void MemoFile::zap() {
  freeList_.clear();
  pendingFree_.clear();
  if (cache_) cache_->clear();
  cachedEnd_ = 0;
  knownFileSize_ = headerBytes();
  nextBlock_ = blocksFor(headerBytes());
  file_.truncate(headerBytes());
  writeHeader();
  headerDirty_ = false;
}

// Layout: a 16-bit entry count at offset 18, then 6-byte entries from offset 20, each a 16-bit
// block count and a 32-bit block number. 82 entries end exactly at byte 512. nextBlock_ and
// blockSize_ must be decoded before this call, since entries are checked against them.
void MemoFile::readSixFreeList(const uint8_t* header) {
  freeList_.clear();
  uint16_t count = getLe16(header + 18);
  if (count > kMaxFreeRuns) throwCorrupt(file_.path(), "memo free list");
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* item = header + 20 + 6 * i;
    FreeRun run{getLe32(item + 2), getLe16(item)};
    if (run.count == 0) continue;
    if (run.block < blocksFor(headerBytes()) || static_cast<uint64_t>(run.block) + run.count > nextBlock_)
      throwCorrupt(file_.path(), "memo free list entry outside the file");
    freeList_.push_back(run);
  }
}

void MemoFile::writeSixFreeList(uint8_t* header) const {
  size_t count = 0;
  std::memset(header + 18, 0, 2 + 6 * kMaxFreeRuns);
  for (const FreeRun& run : freeList_) {
    if (count == kMaxFreeRuns) break;
    // Entries hold 16-bit block counts; longer runs are split.
    uint32_t block = run.block;
    uint32_t left = run.count;
    // A run of 70000 blocks takes two entries, 65535 and 4465, so the stored count can exceed
    // freeList_.size().
    while (left > 0 && count < kMaxFreeRuns) {
      uint32_t n = std::min<uint32_t>(left, 0xFFFF);
      uint8_t* item = header + 20 + 6 * count;
      putLe16(item, static_cast<uint16_t>(n));
      putLe32(item + 2, block);
      block += n;
      left -= n;
      ++count;
    }
  }
  putLe16(header + 18, static_cast<uint16_t>(count));
}

}  // namespace orva::rdd
