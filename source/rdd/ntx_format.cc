/*
 * Translates between raw 1024-byte pages and the structs NtxHeader and NtxPage, without touching a
 * file itself. The header has to be decoded or filled first: its maxKeys, keyLength and itemSize
 * fix the layout by which the page functions find items. The decoders check their input and throw
 * with the file name; the encoders write what they are given, so callers must keep the limits.
 */
#include "rdd/ntx_format.h"

#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

std::string cString(const uint8_t* p, size_t max) {
  size_t n = 0;
  while (n < max && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void putCString(uint8_t* p, size_t max, const std::string& s) {
  // Cuts s so that a closing zero fits: a 12-byte field keeps at most 11 characters.
  size_t n = std::min(s.size(), max - 1);
  std::memcpy(p, s.data(), n);
  std::memset(p + n, 0, max - n);
}

// Offset of item slot i of a page, checked to lie inside it.
uint16_t itemOffset(const uint8_t* page, size_t i, const NtxHeader& h, const std::string& fileName) {
  uint16_t off = getLe16(page + 2 + 2 * i);
  size_t tableEnd = 2 + 2 * (size_t(h.maxKeys) + 1);
  if (off < tableEnd || size_t(off) + h.itemSize > kNtxPageSize) throwCorrupt(fileName, "index item offset");
  return off;
}

}  // namespace

uint16_t ntxMaxKeys(uint16_t keyLength) {
  // A key costs 8 item bytes, its own length and a 2-byte offset, and one slot is held back for
  // the rightmost child. Length 20 gives 1022 / 30 - 1 = 33, then 32, as odd counts above 2 are
  // lowered to even ones.
  int max = (int(kNtxPageSize) - 2) / (keyLength + 10) - 1;
  if (max > 2 && (max & 1)) --max;
  return static_cast<uint16_t>(max);
}

NtxHeader decodeNtxHeader(const uint8_t* p, const std::string& fileName) {
  NtxHeader h;
  h.signature = getLe16(p);
  h.version = getLe16(p + 2);
  h.root = getLe32(p + 4);
  h.freeHead = getLe32(p + 8);
  h.itemSize = getLe16(p + 12);
  h.keyLength = getLe16(p + 14);
  h.keyDecimals = getLe16(p + 16);
  h.maxKeys = getLe16(p + 18);
  h.halfKeys = getLe16(p + 20);
  h.keyExpr = cString(p + 22, 256);
  h.unique = p[278] != 0;
  h.descending = p[280] != 0;
  h.forExpr = cString(p + 282, 256);
  h.tagName = cString(p + 538, 12);
  h.custom = p[550] != 0 || (h.signature & kNtxFlagCustom);
  if (h.signature & kNtxFlagCompound) throwCorrupt(fileName, "compound index is not an NTX file");
  if ((h.signature & kNtxFlagDefault) == 0) throwCorrupt(fileName, "NTX signature");
  if (h.keyLength == 0 || h.keyLength > kNtxMaxKeyLength || h.itemSize != h.keyLength + 8)
    throwCorrupt(fileName, "NTX key length");
  // Some writers use fewer keys per page than fit; never more.
  if (h.maxKeys < 2 || h.maxKeys > ntxMaxKeys(h.keyLength) + 1 ||
      2 + 2 * (size_t(h.maxKeys) + 1) + (size_t(h.maxKeys) + 1) * h.itemSize > kNtxPageSize)
    throwCorrupt(fileName, "NTX keys per page");
  // A missing or impossible half is replaced rather than refused; verify() uses it as the minimum
  // fill.
  if (h.halfKeys == 0 || h.halfKeys > h.maxKeys) h.halfKeys = static_cast<uint16_t>(h.maxKeys / 2);
  if (h.keyExpr.empty()) throwCorrupt(fileName, "NTX key expression");
  return h;
}

void encodeNtxHeader(const NtxHeader& h, uint8_t* p) {
  std::memset(p, 0, kNtxPageSize);
  putLe16(p, h.signature);
  putLe16(p + 2, h.version);
  putLe32(p + 4, h.root);
  putLe32(p + 8, h.freeHead);
  putLe16(p + 12, h.itemSize);
  putLe16(p + 14, h.keyLength);
  putLe16(p + 16, h.keyDecimals);
  putLe16(p + 18, h.maxKeys);
  putLe16(p + 20, h.halfKeys);
  putCString(p + 22, 256, h.keyExpr);
  p[278] = h.unique ? 1 : 0;
  p[280] = h.descending ? 1 : 0;
  putCString(p + 282, 256, h.forExpr);
  putCString(p + 538, 12, h.tagName);
  p[550] = h.custom ? 1 : 0;
}

NtxPage decodeNtxPage(const uint8_t* p, const NtxHeader& h, const std::string& fileName) {
  NtxPage page;
  size_t n = getLe16(p);
  // Checked first, since it keeps the slot numbers used below inside the offset table.
  if (n > h.maxKeys) throwCorrupt(fileName, "index page key count");
  page.child.resize(n + 1);
  page.recNo.resize(n);
  page.keys.resize(n * h.keyLength);
  for (size_t i = 0; i <= n; ++i) {
    const uint8_t* item = p + itemOffset(p, i, h, fileName);
    page.child[i] = getLe32(item);
    if (i < n) {
      page.recNo[i] = getLe32(item + 4);
      std::memcpy(page.keys.data() + i * h.keyLength, item + 8, h.keyLength);
    }
  }
  bool leaf = page.child[0] == 0;
  for (size_t i = 0; i <= n; ++i) {
    uint32_t c = page.child[i];
    if ((c == 0) != leaf) throwCorrupt(fileName, "index page mixes leaf and branch items");
    // Whether the link lies within the file is left to the caller, as the file size is not known
    // here.
    if (c != 0 && (h.pageOffset(c) % kNtxPageSize != 0 || h.pageOffset(c) == 0))
      throwCorrupt(fileName, "index page link");
  }
  // A leaf without keys is valid: it is the root of an empty tree.
  if (!leaf && n == 0) throwCorrupt(fileName, "empty index branch page");
  return page;
}

void encodeNtxPage(const NtxPage& page, const NtxHeader& h, uint8_t* out) {
  std::memset(out, 0, kNtxPageSize);
  size_t n = page.count();
  putLe16(out, static_cast<uint16_t>(n));
  size_t base = 2 + 2 * (size_t(h.maxKeys) + 1);
  // Offsets are written for unused slots too. With key length 10 and maxKeys 50, base is 104 and
  // the slots are 18 bytes apart, the last ending at 1022.
  for (size_t i = 0; i <= h.maxKeys; ++i) putLe16(out + 2 + 2 * i, static_cast<uint16_t>(base + i * h.itemSize));
  for (size_t i = 0; i <= n; ++i) {
    uint8_t* item = out + base + i * h.itemSize;
    putLe32(item, page.child.empty() ? 0 : page.child[i]);
    if (i < n) {
      putLe32(item + 4, page.recNo[i]);
      std::memcpy(item + 8, page.keys.data() + i * h.keyLength, h.keyLength);
    }
  }
}

// Reads the child of slot 0, where freePage() keeps the link. Only its alignment is checked;
// callers compare it with the end of the file.
uint32_t ntxFreeLink(const uint8_t* p, const NtxHeader& h, const std::string& fileName) {
  uint32_t next = getLe32(p + itemOffset(p, 0, h, fileName));
  if (next != 0 && h.pageOffset(next) % kNtxPageSize != 0) throwCorrupt(fileName, "index free-page link");
  return next;
}

}  // namespace orva::rdd
