/*
 * Keeps a bounded set of file blocks in memory, each in a numbered slot whose key, use mark and
 * bytes sit at the same position in three vectors. index_ leads from file and block to the slot.
 * read and written fill slots through add, resized gives them back to free_, and takeSlot picks
 * the slot for a new block. Block pointers hold only until the next add, which may grow bytes_ or
 * reuse the slot.
 */
#include "rdd/block_mirror.h"

#include <algorithm>
#include <cstring>

namespace orva::rdd {

uint8_t* BlockMirror::slot(uint32_t file, uint64_t block) {
  const uint32_t s = index_.find(key(file, block));
  if (s == FlatIndex::kNone) return nullptr;
  used_[s] = 1;
  return bytesOf(s);
}

const uint8_t* BlockMirror::find(uint32_t file, uint64_t block) { return slot(file, block); }

uint32_t BlockMirror::takeSlot() {
  if (!free_.empty()) {
    const uint32_t s = free_.back();
    free_.pop_back();
    return s;
  }
  if (keys_.size() < maxBlocks_) {
    keys_.push_back(0);
    used_.push_back(0);
    bytes_.resize(bytes_.size() + kBlockSize);
    return static_cast<uint32_t>(keys_.size() - 1);
  }
  // Reached only with no free slot, so each slot is in the index and its key can be erased below.
  // Marks are cleared on the way, so the search ends within one round.
  while (used_[hand_] != 0) {
    used_[hand_] = 0;
    hand_ = static_cast<uint32_t>((hand_ + 1) % keys_.size());
  }
  const uint32_t s = hand_;
  hand_ = static_cast<uint32_t>((hand_ + 1) % keys_.size());
  index_.erase(keys_[s]);
  return s;
}

// The bytes of a newly added block are left over or unset; the caller must fill all of them.
uint8_t* BlockMirror::add(uint32_t file, uint64_t block) {
  if (uint8_t* p = slot(file, block)) return p;
  const uint32_t s = takeSlot();
  keys_[s] = key(file, block);
  used_[s] = 1;
  index_.insert(keys_[s], s);
  return bytesOf(s);
}

void BlockMirror::read(uint32_t file, uint64_t offset, const uint8_t* data, size_t n) {
  const uint64_t end = offset + n;
  // For 1500 bytes read at offset 100, the first whole block is 1 (data + 412) and the last is 2,
  // ending at 1536; block 3 would end past 1600.
  for (uint64_t b = (offset + kBlockSize - 1) / kBlockSize; (b + 1) * kBlockSize <= end; ++b)
    std::memcpy(add(file, b), data + (b * kBlockSize - offset), kBlockSize);
}

void BlockMirror::written(uint32_t file, uint64_t offset, const uint8_t* data, size_t n, uint64_t sizeBefore) {
  const uint64_t end = offset + n;
  for (uint64_t b = offset / kBlockSize; b * kBlockSize < end; ++b) {
    const uint64_t start = b * kBlockSize, stop = start + kBlockSize;
    uint8_t* p = slot(file, b);
    if (p == nullptr) {
      // An unknown block becomes known when every byte the write leaves is past the old end
      // (a hole or the tail past the new end: zeros either way).
      const bool headKnown = offset <= start || start >= sizeBefore;
      const bool tailKnown = end >= stop || end >= sizeBefore;
      // With 100 bytes written at 600 to a file of 512, block 1 becomes zeros with bytes 88 to 187
      // filled. Had the file been 600 long, its bytes 512 to 599 would be unknown and the block is
      // left out.
      if (!headKnown || !tailKnown) continue;
      p = add(file, b);
      std::memset(p, 0, kBlockSize);
    }
    const uint64_t from = std::max(start, offset), to = std::min(stop, end);
    std::memcpy(p + (from - start), data + (from - offset), to - from);
  }
}

void BlockMirror::resized(uint32_t file, uint64_t newSize) {
  // Growth adds zeros, which the blocks past the end already hold; a cut forgets the blocks
  // from the one it falls in.
  const uint64_t first = newSize / kBlockSize;
  // Keys are gathered first, so that the index is not changed while forEach walks it.
  std::vector<uint64_t> cut;
  index_.forEach([&](uint64_t k, uint32_t s) {
    if (k >> 48 == file && (k & ((uint64_t{1} << 48) - 1)) >= first) {
      cut.push_back(k);
      free_.push_back(s);
    }
  });
  for (uint64_t k : cut) index_.erase(k);
}

void BlockMirror::clear() {
  index_.clear();
  bytes_.clear();
  keys_.clear();
  used_.clear();
  free_.clear();
  // The hand must not point past the emptied slot vectors.
  hand_ = 0;
}

}  // namespace orva::rdd
