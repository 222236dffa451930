// The NTX index file: a 1024-byte header page and 1024-byte B-tree pages, as the reference
// DBFNTX driver writes them. Decoding validates everything a damaged file could get wrong
// and throws DbError EG_CORRUPTION (1012); encoding is exact.
//
// Header (page 0): u16 signature flags, u16 change counter, u32 root offset, u32 free-list
// head, u16 item size (key length + 8), u16 key length, u16 decimals, u16 max keys, u16 half,
// key expression (256), unique flag (278), descending flag (280), FOR expression (282, 256),
// tag name (538, 12), custom flag (550).
// Key page: u16 key count n, then max+1 u16 item offsets; item = u32 child offset (0 in a
// leaf), u32 record number, key. Slot n carries only the rightmost child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orva::rdd {

constexpr uint32_t kNtxPageSize = 1024;
constexpr uint16_t kNtxMaxKeyLength = 256;

// Signature flags.
constexpr uint16_t kNtxFlagFor = 0x0001;
constexpr uint16_t kNtxFlagDefault = 0x0006;
constexpr uint16_t kNtxFlagPartial = 0x0008;
constexpr uint16_t kNtxFlagCustom = 0x0020;
constexpr uint16_t kNtxFlagSortRecno = 0x0100;
constexpr uint16_t kNtxFlagLargeFile = 0x0200;
constexpr uint16_t kNtxFlagCompound = 0x8000;

struct NtxHeader {
  uint16_t signature = kNtxFlagDefault;
  uint16_t version = 0;   // change counter
  uint32_t root = 0;      // file offset of the root page
  uint32_t freeHead = 0;  // file offset of the first free page, 0 = none
  uint16_t itemSize = 0;
  uint16_t keyLength = 0;
  uint16_t keyDecimals = 0;
  uint16_t maxKeys = 0;
  uint16_t halfKeys = 0;
  std::string keyExpr;
  bool unique = false;
  bool descending = false;
  std::string forExpr;
  std::string tagName;
  bool custom = false;

  // Pages are addressed by file offset, or by page number in large-file indexes.
  bool largeFile() const { return signature & kNtxFlagLargeFile; }
  uint64_t pageOffset(uint32_t ref) const { return largeFile() ? uint64_t(ref) * kNtxPageSize : ref; }
  uint32_t pageRef(uint64_t offset) const {
    return static_cast<uint32_t>(largeFile() ? offset / kNtxPageSize : offset);
  }
};

// Max keys per page for a key length (even when above 2) and its half.
uint16_t ntxMaxKeys(uint16_t keyLength);

// Throws corruption for a header that no driver wrote.
NtxHeader decodeNtxHeader(const uint8_t* page, const std::string& fileName);
void encodeNtxHeader(const NtxHeader& h, uint8_t* page);

// One decoded key page. Invariant: child.size() == keys.size() + 1 and every child is 0
// (leaf) or every child is non-zero (interior).
struct NtxPage {
  std::vector<uint32_t> child;  // page references
  std::vector<uint32_t> recNo;
  std::string keys;             // count * keyLength bytes
  size_t count() const { return recNo.size(); }
  bool leaf() const { return child.empty() || child[0] == 0; }
};

NtxPage decodeNtxPage(const uint8_t* page, const NtxHeader& h, const std::string& fileName);
void encodeNtxPage(const NtxPage& p, const NtxHeader& h, uint8_t* out);
// The free-list link of a freed page (read without validating its key count).
uint32_t ntxFreeLink(const uint8_t* page, const NtxHeader& h, const std::string& fileName);

}  // namespace orva::rdd
