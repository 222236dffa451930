// The pages of a CDX compound index bag and their byte layouts.
//
// A bag is a file of 512-byte pages. Offset 0 holds the 1024-byte header of the tag
// directory; every tag has its own 1024-byte header; everything else is a B-tree node of
// one tag or a free page. All pointers are byte offsets into the file.
//
// Node layout (little-endian header, 12 bytes):
//   0  u16 attributes: bit 0 root, bit 1 leaf
//   2  u16 key count
//   4  u32 left sibling  (0xFFFFFFFF none)
//   8  u32 right sibling (0xFFFFFFFF none)
// Interior node, from 12: key count entries of keyLen key bytes, record number (BE u32) and
// child offset (BE u32). An entry holds the highest (key, record) of its child's subtree.
// Compact leaf, from 12: u16 free bytes, u32 record mask, u8 duplicate mask, u8 trailing
// mask, u8 record bits, u8 duplicate bits, u8 trailing bits, u8 entry bytes; then one packed
// entry per key upward from 24 (record in the low bits, duplicate count above it, trailing
// count in the top bits) and the key fragments downward from the end of the page, in key
// order. A fragment is the key without its first `dup` bytes (shared with the previous key)
// and its last `trail` pad bytes (blanks for character keys, zeros otherwise).
//
// Every node of a tree holds (key, record) pairs in strictly ascending order; leaves of one
// tree form a doubly linked list in that order. A free page holds the next free page's
// offset in its first four bytes (0 = end of the list).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/rec_no.h"

namespace orva::rdd {

inline constexpr uint32_t kCdxPageSize = 512;
inline constexpr uint32_t kCdxHeaderSize = 1024;
inline constexpr uint32_t kCdxNoPage = 0xFFFFFFFFu;
inline constexpr uint32_t kCdxMaxKeyLen = 240;
inline constexpr uint32_t kCdxNodeHeader = 12;
inline constexpr uint32_t kCdxLeafHeader = 24;
inline constexpr uint16_t kCdxAttrRoot = 0x01;
inline constexpr uint16_t kCdxAttrLeaf = 0x02;

// One node of a tag's tree, decoded: keys are full keyLen bytes each, back to back.
struct CdxNode {
  bool leaf = true;
  bool root = false;
  uint32_t left = kCdxNoPage;
  uint32_t right = kCdxNoPage;
  uint32_t keyLen = 0;
  uint8_t pad = ' ';  // trailing byte of the key type (leaf compression)
  std::vector<uint8_t> keys;       // count() * keyLen bytes
  std::vector<uint32_t> recNos;
  std::vector<uint32_t> children;  // interior nodes only

  size_t count() const { return recNos.size(); }
  std::string_view key(size_t i) const {
    return {reinterpret_cast<const char*>(keys.data()) + i * keyLen, keyLen};
  }
  const uint8_t* keyPtr(size_t i) const { return keys.data() + i * keyLen; }
  void insert(size_t at, const uint8_t* key, RecNo recNo, uint32_t child = 0);
  void erase(size_t at);
  void setKey(size_t at, const uint8_t* key, RecNo recNo);
  // Moves entries [from, count()) to the end of `other`.
  void moveTail(size_t from, CdxNode& other);

  // Leaf size bookkeeping, kept up to date by insert() and erase() once computed (see
  // cdxLeafUsedBytes); any other change forgets it.
  mutable bool sizeKnown = false;
  mutable size_t fragmentBytes = 0;
  mutable uint32_t maxRecNo = 0;
};

// Bytes the whole leaf needs when encoded (cached in the node).
size_t cdxLeafUsedBytes(const CdxNode& leaf);

// Most entries an interior node of this key length holds.
inline uint32_t cdxInteriorCapacity(uint32_t keyLen) {
  return (kCdxPageSize - kCdxNodeHeader) / (keyLen + 8);
}

// Decodes a page; throws the corruption error (naming `file`) when the bytes are not a
// consistent node of that key length. `pad` is the trailing byte of the key type.
CdxNode cdxDecodeNode(const uint8_t* page, uint32_t keyLen, uint8_t pad, const std::string& file);

// Pieces of cdxLeafBytes for callers that fill a leaf one pair at a time: the packed entry
// size for the largest record number, and the stored fragment of a key after `prev`
// (nullptr for the first key of a leaf).
size_t cdxLeafEntryBytes(uint32_t keyLen, uint32_t maxRecNo);
size_t cdxLeafFragmentBytes(const uint8_t* prev, const uint8_t* key, uint32_t keyLen, uint8_t pad);

// Bytes a compact leaf needs for these entries (header included); > kCdxPageSize = no fit.
size_t cdxLeafBytes(const CdxNode& node, uint8_t pad, size_t begin, size_t end);
// Encodes a node into one page. Throws std::logic_error when a leaf does not fit or an
// interior node has more entries than its capacity (callers split first).
void cdxEncodeNode(const CdxNode& node, uint8_t pad, uint8_t* page);

}  // namespace orva::rdd
