// The last known bytes of 512-byte blocks of the files a journal watches: filled by the
// blocks the journal reads and by every change it sees land, so that the old image of a
// block written again in a later unit (a header, the page an append goes to, a page read
// just before) needs no read. Bytes past a file's end are kept as zeros, as a read past the
// end gives them. Bounded: when full, a block not used since the clock hand last passed it
// makes room (a block not here is read from the file).
// Thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rdd/flat_index.h"

namespace orva::rdd {

class BlockMirror {
 public:
  static constexpr uint64_t kBlockSize = 512;

  explicit BlockMirror(size_t maxBlocks) : maxBlocks_(maxBlocks) {}

  // The bytes of the block (kBlockSize of them), nullptr when unknown.
  const uint8_t* find(uint32_t file, uint64_t block);
  // Whole blocks of bytes read at offset (a partial block at either end is left out).
  void read(uint32_t file, uint64_t offset, const uint8_t* data, size_t n);
  // n bytes landed at offset of a file that was sizeBefore bytes long.
  void written(uint32_t file, uint64_t offset, const uint8_t* data, size_t n, uint64_t sizeBefore);
  // The file was cut (or grown) to newSize.
  void resized(uint32_t file, uint64_t newSize);
  void clear();

 private:
  static uint64_t key(uint32_t file, uint64_t block) { return static_cast<uint64_t>(file) << 48 | block; }
  uint8_t* bytesOf(uint32_t slot) { return &bytes_[static_cast<size_t>(slot) * kBlockSize]; }
  uint8_t* slot(uint32_t file, uint64_t block);  // nullptr when unknown
  uint8_t* add(uint32_t file, uint64_t block);
  uint32_t takeSlot();

  size_t maxBlocks_;
  FlatIndex index_;
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> keys_;  // by slot
  std::vector<uint8_t> used_;   // by slot: used since the hand passed
  std::vector<uint32_t> free_;  // slots of forgotten blocks
  uint32_t hand_ = 0;
};

}  // namespace orva::rdd
