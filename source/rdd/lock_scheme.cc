/*
 * Maps a table's header, a record or the whole file to the byte range locked for it under the
 * chosen scheme. Each result is a start and a length computed from fixed bases, without any I/O.
 * In every scheme the file range leaves out the header byte, so the two locks don't collide.
 */
#include "rdd/lock_scheme.h"

namespace orva::rdd {

namespace {
constexpr uint64_t kClipperBase = 1000000000ull;
constexpr uint64_t kClipperFileLen = 1000000000ull;
constexpr uint64_t kHb32Base = 4000000000ull;
constexpr uint64_t kHb32FileLen = 294967295ull;
constexpr uint64_t kHb64Base = 0x7F00000000000000ull;
constexpr uint64_t kHb64FileLen = 0xFFFFFFFEull;
constexpr uint64_t kVfpBase = 0x40000000ull;
constexpr uint64_t kVfpFileLen = 0x3FFFFFFDull;
constexpr uint64_t kVfpIndexedBase = 0x7FFFFFFEull;
constexpr uint64_t kVfpIndexedFileLen = 0x07FFFFFFull;
}  // namespace

LockScheme::LockScheme(int scheme, bool structuralIndex, uint32_t headerLen, uint32_t recordLen)
    : id_(scheme), vfpIndexed_(structuralIndex), headerLen_(headerLen), recordLen_(recordLen) {
  // Ids outside the known range fall back to the Clipper scheme, which the switches below handle
  // as their default.
  if (id_ < kLockClipper || id_ > kLockClipper2) id_ = kLockClipper;
}

LockRange LockScheme::header() const {
  switch (id_) {
    case kLockVfp: return {vfpIndexed_ ? kVfpIndexedBase : kVfpBase, 1};
    case kLockHb32:
    case kLockClipper2: return {kHb32Base, 1};
    case kLockHb64: return {kHb64Base, 1};
    default: return {kClipperBase, 1};
  }
}

LockRange LockScheme::record(RecNo recNo) const {
  switch (id_) {
    case kLockVfp:
      // Counts down from the base: record 1 locks 0x7FFFFFFD, the last byte of the range file()
      // gives.
      if (vfpIndexed_) return {kVfpIndexedBase - recNo, 1};
      // Follows the record's own offset in the file: header 100, record length 50, record 3 gives
      // base + 200. The cast makes the product 64-bit. Record numbers start at 1.
      return {kVfpBase + headerLen_ + static_cast<uint64_t>(recNo - 1) * recordLen_, 1};
    case kLockHb32:
    case kLockClipper2: return {kHb32Base + recNo, 1};
    case kLockHb64: return {kHb64Base + recNo, 1};
    default: return {kClipperBase + recNo, 1};
  }
}

LockRange LockScheme::file() const {
  switch (id_) {
    case kLockVfp:
      if (vfpIndexed_) return {kVfpIndexedBase - kVfpIndexedFileLen, kVfpIndexedFileLen};
      return {kVfpBase + 1, kVfpFileLen};
    case kLockHb32:
    // Ends at 4294967295, the highest 32-bit offset.
    case kLockClipper2: return {kHb32Base + 1, kHb32FileLen};
    case kLockHb64: return {kHb64Base + 1, kHb64FileLen};
    default: return {kClipperBase + 1, kClipperFileLen};
  }
}

}  // namespace orva::rdd
