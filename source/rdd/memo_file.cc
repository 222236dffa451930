#include "rdd/memo_file.h"

#include <algorithm>
#include <cstring>

#include "rdd/bytes.h"
#include "rdd/db_error.h"

namespace orva::rdd {

MemoFile::MemoFile(MemoKind kind, PosixFile file, bool shared)
    : kind_(kind), file_(std::move(file)), shared_(shared) {}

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

void MemoFile::checkRange(uint32_t block, uint64_t bytes) const {
  uint64_t start = static_cast<uint64_t>(block) * blockSize_;
  if (block == 0 || start < headerBytes() || start + bytes > file_.size())
    throwCorrupt(file_.path(), "memo block " + std::to_string(block) + " outside the file");
}

void MemoFile::beginChange() {
  if (changeDepth_++ > 0) return;
  if (shared_) {
    // Byte 0 of the memo file guards allocation for every program sharing it.
    if (!file_.lockRange(0, 1, true, true))
      throw DbError(kEgLock, kEdbfLock, "Cannot lock memo file", file_.path());
    readHeader();
  }
}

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

uint32_t MemoFile::allocate(uint32_t blocks) {
  for (size_t i = 0; i < freeList_.size(); ++i) {
    FreeRun& run = freeList_[i];
    if (run.count >= blocks) {
      uint32_t block = run.block;
      run.block += blocks;
      run.count -= blocks;
      if (run.count == 0) freeList_.erase(freeList_.begin() + static_cast<long>(i));
      headerDirty_ = true;
      return block;
    }
  }
  uint32_t block = nextBlock_;
  if (static_cast<uint64_t>(block) + blocks > 0xFFFFFFFFull / blockSize_)
    throw DbError(kEgLimit, kEdbfLimitExceeded, "Memo file size limit", file_.path());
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
  for (const FreeRun& run : pendingFree_) {
    if (run.block + run.count == nextBlock_) {
      nextBlock_ = run.block;
    } else if (!sixFreeList_ || freeList_.size() < kMaxFreeRuns) {
      freeList_.push_back(run);
    }  // else: the list is full; the run stays unused until the memo is packed
  }
  pendingFree_.clear();
  // Runs that now end at the file's end go back to it.
  bool moved = true;
  while (moved) {
    moved = false;
    for (size_t i = 0; i < freeList_.size(); ++i) {
      if (freeList_[i].block + freeList_[i].count == nextBlock_) {
        nextBlock_ = freeList_[i].block;
        freeList_.erase(freeList_.begin() + static_cast<long>(i));
        moved = true;
        break;
      }
    }
  }
  if (!sixFreeList_) {
    // Without a persisted free list only this session may reuse runs; keep them in memory.
  }
  headerDirty_ = true;
  endChange();
}

std::string MemoFile::readRaw(uint32_t block, uint32_t length) {
  if (length == 0) return {};
  checkRange(block, length);
  std::string data(length, '\0');
  file_.readExact(static_cast<uint64_t>(block) * blockSize_, data.data(), length);
  return data;
}

uint32_t MemoFile::writeRaw(std::string_view data) {
  if (data.empty()) return 0;
  beginChange();
  uint32_t blocks = blocksFor(data.size());
  uint32_t block = allocate(blocks);
  std::string padded(static_cast<size_t>(blocks) * blockSize_, '\0');
  std::memcpy(padded.data(), data.data(), data.size());
  try {
    file_.writeAt(static_cast<uint64_t>(block) * blockSize_, padded.data(), padded.size());
  } catch (...) {
    endChange();
    throw;
  }
  endChange();
  return block;
}

void MemoFile::freeRaw(uint32_t block, uint32_t length) { release(block, blocksFor(length)); }

void MemoFile::flush() {
  if (!headerDirty_ || file_.readOnly()) return;
  if (shared_) return;  // shared files write their header at the end of each change
  writeHeader();
  headerDirty_ = false;
}

void MemoFile::zap() {
  freeList_.clear();
  pendingFree_.clear();
  nextBlock_ = blocksFor(headerBytes());
  file_.truncate(headerBytes());
  writeHeader();
  headerDirty_ = false;
}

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
