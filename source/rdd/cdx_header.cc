/*
 * Converts a tag header between its bytes in the file and a CdxTagHeader. cdxParseHeader checks
 * the signature, sizes, key length and root and throws the corruption error on a mismatch, while
 * cdxBuildHeader writes a whole header from zeros. Both expect a buffer of full header size, whose
 * second half is the pool with the key and FOR expressions.
 */
#include "rdd/cdx_header.h"

#include <cstring>

#include "common/coding.h"
#include "rdd/cdx_page.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

constexpr size_t kPoolOffset = 512;
constexpr size_t kPoolSize = 512;

// An expression of the pool: `len` counts its terminating NUL.
std::string poolText(const uint8_t* pool, size_t pos, size_t len, const std::string& file) {
  // Tested before the position, which does not matter for an absent expression.
  if (len == 0) return {};
  if (pos + len > kPoolSize) throwCorrupt(file, "index expression pool");
  const char* s = reinterpret_cast<const char*>(pool + pos);
  size_t n = 0;
  while (n < len && s[n] != '\0') ++n;
  return std::string(s, n);
}

}  // namespace

CdxTagHeader cdxParseHeader(const uint8_t* b, uint64_t fileSize, const std::string& file) {
  CdxTagHeader h;
  h.root = getLe32(b);
  h.freePage = getLe32(b + 4);
  // The change counter is stored most significant byte first, unlike the other numbers here.
  h.changeCounter = getBe32(b + 8);
  h.keyLen = getLe16(b + 12);
  h.options = b[14];
  uint8_t signature = b[15];
  uint16_t headerLen = getLe16(b + 16), pageLen = getLe16(b + 18);
  if (signature != 0x01) throwCorrupt(file, "index signature");
  // A length of zero counts as not given and is accepted.
  if ((headerLen != 0 && headerLen != kCdxHeaderSize) || (pageLen != 0 && pageLen != kCdxPageSize))
    throwCorrupt(file, "index page size");
  if (h.keyLen == 0 || h.keyLen > kCdxMaxKeyLen) throwCorrupt(file, "index key length");
  // The root must start on a page boundary, lie behind the header at the start of the file and fit
  // whole within the file.
  if (h.root % kCdxPageSize != 0 || h.root < kCdxHeaderSize || h.root + kCdxPageSize > fileSize)
    throwCorrupt(file, "index root page");
  h.descending = getLe16(b + 502) != 0;
  const uint8_t* pool = b + kPoolOffset;
  h.forExpr = poolText(pool, getLe16(b + 504), getLe16(b + 506), file);
  h.keyExpr = poolText(pool, getLe16(b + 508), getLe16(b + 510), file);
  return h;
}

void cdxBuildHeader(const CdxTagHeader& h, uint8_t* b) {
  std::memset(b, 0, kCdxHeaderSize);
  cdxPatchHeaderWords(h, b);
  putLe16(b + 12, h.keyLen);
  uint8_t options = h.options | kCdxOptCompact | kCdxOptCompound;
  // The FOR bit is added when there is a condition but not removed when there is none.
  if (!h.forExpr.empty()) options |= kCdxOptFor;
  b[14] = options;
  b[15] = 0x01;
  putLe16(b + 16, static_cast<uint16_t>(kCdxHeaderSize));
  putLe16(b + 18, static_cast<uint16_t>(kCdxPageSize));
  if (h.isDirectory()) std::memcpy(b + 20, "RCHB", 4);
  putLe16(b + 502, h.descending ? 1 : 0);
  // Callers keep key + FOR + two NULs within the pool (checked when a tag is created).
  size_t keyLen = h.keyExpr.size() + 1, forLen = h.forExpr.size() + 1;
  std::memcpy(b + kPoolOffset, h.keyExpr.data(), h.keyExpr.size());
  std::memcpy(b + kPoolOffset + keyLen, h.forExpr.data(), h.forExpr.size());
  // Lengths count the NUL: key "NAME" and condition "A>1" give 5 and 4, with positions 0 and 5. An
  // empty condition has length 1 and reads back as empty.
  putLe16(b + 504, static_cast<uint16_t>(keyLen));
  putLe16(b + 506, static_cast<uint16_t>(forLen));
  putLe16(b + 508, 0);
  putLe16(b + 510, static_cast<uint16_t>(keyLen));
}

// Touches only the first 12 bytes, so a header already in its page can be updated without
// rebuilding its options and expressions.
void cdxPatchHeaderWords(const CdxTagHeader& h, uint8_t* b) {
  putLe32(b, h.root);
  putLe32(b + 4, h.freePage);
  putBe32(b + 8, h.changeCounter);
}

}  // namespace orva::rdd
