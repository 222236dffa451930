// The 1024-byte header of a CDX tag (and of the bag's tag directory, which is a tag whose
// keys are tag names and whose record numbers are the offsets of the tags' headers).
//
//   0   u32 root node          4  u32 free page list head (directory only; 0 = none)
//   8   u32 change counter, big-endian (directory only; raised by every writer)
//   12  u16 key length         14 u8 options (kCdxOpt*)   15 u8 signature (1)
//   16  u16 header length (1024), u16 page length (512)
//   20  "RCHB" in the directory header
//   502 u16 descending         504 u16 FOR offset, 506 u16 FOR length (with its NUL)
//   508 u16 key offset, 510 u16 key length (with its NUL); both offsets into the
//   512-byte expression pool at 512: the key expression, NUL, the FOR expression, NUL.
#pragma once

#include <cstdint>
#include <string>

namespace orva::rdd {

inline constexpr uint8_t kCdxOptUnique = 0x01;
inline constexpr uint8_t kCdxOptTemporary = 0x02;
inline constexpr uint8_t kCdxOptCustom = 0x04;
inline constexpr uint8_t kCdxOptFor = 0x08;
inline constexpr uint8_t kCdxOptCompact = 0x20;
inline constexpr uint8_t kCdxOptCompound = 0x40;
inline constexpr uint8_t kCdxOptStructure = 0x80;

struct CdxTagHeader {
  uint32_t root = 0;
  uint32_t freePage = 0;
  uint32_t changeCounter = 0;
  uint16_t keyLen = 0;
  uint8_t options = kCdxOptCompact | kCdxOptCompound;
  bool descending = false;
  std::string keyExpr;
  std::string forExpr;

  bool unique() const { return options & kCdxOptUnique; }
  bool custom() const { return options & kCdxOptCustom; }
  bool isDirectory() const { return options & kCdxOptStructure; }
};

// Throws the corruption error naming `file` for a header the reference driver would refuse.
CdxTagHeader cdxParseHeader(const uint8_t* bytes, uint64_t fileSize, const std::string& file);
void cdxBuildHeader(const CdxTagHeader& header, uint8_t* bytes);
// Only the three words that change while a bag is used (root, free list, counter).
void cdxPatchHeaderWords(const CdxTagHeader& header, uint8_t* bytes);

}  // namespace orva::rdd
