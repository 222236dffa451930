/*
 * Holds the in-memory form of an index node and translates it to and from a 512-byte page. In
 * memory the keys lie uncompressed at full length, side by side with their record numbers and, in
 * interior nodes, child pages. On a leaf page each key keeps just the bytes that are neither
 * shared with the previous key nor trailing padding. Edits keep a running leaf size where that is
 * cheap and otherwise mark it unknown, and cdxLeafUsedBytes() recounts it on demand. Callers must
 * split a node before it outgrows a page, as encoding throws on overflow.
 */
#include "rdd/cdx_page.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {
size_t fragmentOf(const uint8_t* prev, const uint8_t* key, uint32_t keyLen, uint8_t pad);
}

// Inserting changes two fragments at most: that of the new key, and that of the key after it,
// which now shares its prefix with a new predecessor. The size must be updated before the vectors
// change, while the old neighbours are still at their old positions. `key` must not point into
// this node's own keys, as the insert shifts that buffer.
void CdxNode::insert(size_t at, const uint8_t* key, RecNo recNo, uint32_t child) {
  if (leaf && sizeKnown) {
    const uint8_t* prev = at > 0 ? keyPtr(at - 1) : nullptr;
    const uint8_t* next = at < count() ? keyPtr(at) : nullptr;
    size_t delta = fragmentOf(prev, key, keyLen, pad);
    if (next) delta += fragmentOf(key, next, keyLen, pad);
    size_t old = next ? fragmentOf(prev, next, keyLen, pad) : 0;
    // The addition comes first so that the unsigned sum does not dip below zero.
    fragmentBytes = fragmentBytes + delta - old;
    if (recNo > maxRecNo) maxRecNo = recNo;
  }
  keys.insert(keys.begin() + static_cast<ptrdiff_t>(at * keyLen), key, key + keyLen);
  recNos.insert(recNos.begin() + static_cast<ptrdiff_t>(at), recNo);
  if (!leaf) children.insert(children.begin() + static_cast<ptrdiff_t>(at), child);
}

// The mirror of insert(): the key after the erased one is measured against its new predecessor,
// again before the vectors change.
void CdxNode::erase(size_t at) {
  if (leaf && sizeKnown) {
    const uint8_t* prev = at > 0 ? keyPtr(at - 1) : nullptr;
    const uint8_t* next = at + 1 < count() ? keyPtr(at + 1) : nullptr;
    size_t old = fragmentOf(prev, keyPtr(at), keyLen, pad);
    if (next) old += fragmentOf(keyPtr(at), next, keyLen, pad);
    size_t now = next ? fragmentOf(prev, next, keyLen, pad) : 0;
    fragmentBytes = fragmentBytes + now - old;
    // Entry width depends on the largest record number, and finding the next largest takes a scan,
    // so that is left to the next size query.
    if (recNos[at] == maxRecNo) sizeKnown = false;  // the largest record may have gone
  }
  auto k = keys.begin() + static_cast<ptrdiff_t>(at * keyLen);
  keys.erase(k, k + keyLen);
  recNos.erase(recNos.begin() + static_cast<ptrdiff_t>(at));
  if (!leaf) children.erase(children.begin() + static_cast<ptrdiff_t>(at));
}

void CdxNode::setKey(size_t at, const uint8_t* key, RecNo recNo) {
  // memmove allows `key` to point into this node's own keys.
  std::memmove(keys.data() + at * keyLen, key, keyLen);
  recNos[at] = recNo;
  sizeKnown = false;
}

// Entries from `from` on are appended to `other`, so its present keys must all sort before them,
// and both nodes need the same key length and the same kind. Passing count() moves nothing.
void CdxNode::moveTail(size_t from, CdxNode& other) {
  auto k = keys.begin() + static_cast<ptrdiff_t>(from * keyLen);
  other.keys.insert(other.keys.end(), k, keys.end());
  keys.erase(k, keys.end());
  auto r = recNos.begin() + static_cast<ptrdiff_t>(from);
  other.recNos.insert(other.recNos.end(), r, recNos.end());
  recNos.erase(r, recNos.end());
  if (!leaf) {
    auto c = children.begin() + static_cast<ptrdiff_t>(from);
    other.children.insert(other.children.end(), c, children.end());
    children.erase(c, children.end());
  }
  sizeKnown = other.sizeKnown = false;
}

namespace {

unsigned bitsFor(uint32_t v) {
  unsigned b = 0;
  while (v) {
    ++b;
    v >>= 1;
  }
  return b;
}

// The 64-bit case is handled apart because shifting a 64-bit value by 64 is undefined.
uint64_t lowMask(unsigned bits) { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

struct LeafParams {
  unsigned recBits, dupBits, trailBits, entryBytes;
};

// The reference driver's choice: duplicate and trailing counts get as many bits as the key
// length needs; the entry starts at three bytes and grows until the largest record fits.
LeafParams leafParams(uint32_t keyLen, uint32_t maxRecNo) {
  // The bits left after the two counts hold the record number. A key length of 10 needs 4 bits per
  // count, so 3 bytes leave 16 bits, enough up to record 65535. Record 70000 makes each entry of
  // the leaf 4 bytes wide, with 24 record bits.
  unsigned b = bitsFor(keyLen);
  unsigned bytes = b <= 8 ? 3 : (b <= 12 ? 4 : 5);
  while (8 * bytes - 2 * b < 32 && maxRecNo > lowMask(8 * bytes - 2 * b)) ++bytes;
  return {8 * bytes - 2 * b, b, b, bytes};
}

size_t trailingPad(const uint8_t* key, uint32_t keyLen, uint8_t pad) {
  size_t n = 0;
  while (n < keyLen && key[keyLen - 1 - n] == pad) ++n;
  return n;
}

size_t sharedPrefix(const uint8_t* a, const uint8_t* b, size_t limit) {
  size_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// For "SMITH" after "SMILE" in a 10-byte key, 5 trailing blanks and the 3 shared bytes "SMI" drop
// out, leaving the 2 bytes "TH". The prefix search stops where the padding begins, so the two
// counts together never exceed the key length. A key made up of padding alone takes no data bytes.
size_t fragmentOf(const uint8_t* prev, const uint8_t* key, uint32_t keyLen, uint8_t pad) {
  size_t trail = trailingPad(key, keyLen, pad);
  size_t dup = prev ? sharedPrefix(prev, key, keyLen - trail) : 0;
  return keyLen - trail - dup;
}

}  // namespace

size_t cdxLeafUsedBytes(const CdxNode& leaf) {
  // The leaf is const, yet its cached totals are filled in here, so even a size query writes to
  // the node.
  if (!leaf.sizeKnown) {
    leaf.fragmentBytes = 0;
    leaf.maxRecNo = 0;
    for (size_t i = 0; i < leaf.count(); ++i) {
      leaf.fragmentBytes += fragmentOf(i ? leaf.keyPtr(i - 1) : nullptr, leaf.keyPtr(i), leaf.keyLen, leaf.pad);
      leaf.maxRecNo = std::max(leaf.maxRecNo, leaf.recNos[i]);
    }
    leaf.sizeKnown = true;
  }
  return kCdxLeafHeader + leaf.count() * leafParams(leaf.keyLen, leaf.maxRecNo).entryBytes + leaf.fragmentBytes;
}

size_t cdxLeafEntryBytes(uint32_t keyLen, uint32_t maxRecNo) { return leafParams(keyLen, maxRecNo).entryBytes; }

size_t cdxLeafFragmentBytes(const uint8_t* prev, const uint8_t* key, uint32_t keyLen, uint8_t pad) {
  return fragmentOf(prev, key, keyLen, pad);
}

// Measures entries begin to end - 1 as if they were a leaf of their own. The first key is charged
// without a shared prefix and the entry width comes from the range's own largest record, so the
// sizes of two halves need not add up to that of the whole.
size_t cdxLeafBytes(const CdxNode& node, uint8_t pad, size_t begin, size_t end) {
  uint32_t maxRec = 0;
  for (size_t i = begin; i < end; ++i) maxRec = std::max(maxRec, node.recNos[i]);
  LeafParams p = leafParams(node.keyLen, maxRec);
  size_t total = kCdxLeafHeader + (end - begin) * p.entryBytes;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t* k = node.keyPtr(i);
    size_t trail = trailingPad(k, node.keyLen, pad);
    size_t dup = i == begin ? 0 : sharedPrefix(node.keyPtr(i - 1), k, node.keyLen - trail);
    total += node.keyLen - trail - dup;
  }
  return total;
}

void cdxEncodeNode(const CdxNode& node, uint8_t pad, uint8_t* page) {
  // Clearing the page first leaves zeros in the gap between entries and key data.
  std::memset(page, 0, kCdxPageSize);
  uint16_t attr = static_cast<uint16_t>((node.root ? kCdxAttrRoot : 0) | (node.leaf ? kCdxAttrLeaf : 0));
  putLe16(page, attr);
  putLe16(page + 2, static_cast<uint16_t>(node.count()));
  putLe32(page + 4, node.left);
  putLe32(page + 8, node.right);
  const uint32_t keyLen = node.keyLen;
  if (!node.leaf) {
    if (node.count() > cdxInteriorCapacity(keyLen)) throw std::logic_error("cdx interior node overflow");
    uint8_t* p = page + kCdxNodeHeader;
    for (size_t i = 0; i < node.count(); ++i) {
      std::memcpy(p, node.keyPtr(i), keyLen);
      // Record and child numbers in interior entries are big-endian, unlike the little-endian page
      // header and leaf entries.
      putBe32(p + keyLen, node.recNos[i]);
      putBe32(p + keyLen + 4, node.children[i]);
      p += keyLen + 8;
    }
    return;
  }
  // The size is recounted from the keys rather than taken from the cached totals, so a stale cache
  // cannot cause a write outside the page.
  size_t need = cdxLeafBytes(node, pad, 0, node.count());
  if (need > kCdxPageSize) throw std::logic_error("cdx leaf overflow");
  uint32_t maxRec = 0;
  for (uint32_t r : node.recNos) maxRec = std::max(maxRec, r);
  LeafParams lp = leafParams(keyLen, maxRec);
  putLe16(page + 12, static_cast<uint16_t>(kCdxPageSize - need));
  putLe32(page + 14, static_cast<uint32_t>(lowMask(lp.recBits)));
  page[18] = static_cast<uint8_t>(lowMask(lp.dupBits));
  page[19] = static_cast<uint8_t>(lowMask(lp.trailBits));
  page[20] = static_cast<uint8_t>(lp.recBits);
  page[21] = static_cast<uint8_t>(lp.dupBits);
  page[22] = static_cast<uint8_t>(lp.trailBits);
  page[23] = static_cast<uint8_t>(lp.entryBytes);
  // Key data grows down from the end of the page while entries grow up from the header. The size
  // check above ensures that they do not meet.
  size_t dataPos = kCdxPageSize;
  uint8_t* entry = page + kCdxLeafHeader;
  for (size_t i = 0; i < node.count(); ++i) {
    const uint8_t* k = node.keyPtr(i);
    size_t trail = trailingPad(k, keyLen, pad);
    size_t dup = i == 0 ? 0 : sharedPrefix(node.keyPtr(i - 1), k, keyLen - trail);
    size_t frag = keyLen - trail - dup;
    dataPos -= frag;
    std::memcpy(page + dataPos, k + dup, frag);
    // With 16 record bits and 4 bits per count, record 7 with 3 shared and 5 trailing bytes packs
    // to 0x530007, stored as 07 00 53.
    uint64_t e = node.recNos[i] | (static_cast<uint64_t>(dup) << lp.recBits) |
                 (static_cast<uint64_t>(trail) << (lp.recBits + lp.dupBits));
    for (unsigned b = 0; b < lp.entryBytes; ++b) entry[b] = static_cast<uint8_t>(e >> (8 * b));
    entry += lp.entryBytes;
  }
}

// Rebuilds a node from page bytes, checking each count and width against the page before using it
// to read. A mismatch is reported as corruption of `file`.
CdxNode cdxDecodeNode(const uint8_t* page, uint32_t keyLen, uint8_t pad, const std::string& file) {
  CdxNode node;
  node.keyLen = keyLen;
  node.pad = pad;
  uint16_t attr = getLe16(page);
  node.root = attr & kCdxAttrRoot;
  node.leaf = attr & kCdxAttrLeaf;
  if (attr > 3) throwCorrupt(file, "index page attributes");
  size_t count = getLe16(page + 2);
  node.left = getLe32(page + 4);
  node.right = getLe32(page + 8);
  if (!node.leaf) {
    // An interior node needs at least one entry, whereas a leaf may be empty.
    if (count == 0 || count > cdxInteriorCapacity(keyLen)) throwCorrupt(file, "index node key count");
    node.keys.resize(count * keyLen);
    node.recNos.resize(count);
    node.children.resize(count);
    const uint8_t* p = page + kCdxNodeHeader;
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(node.keys.data() + i * keyLen, p, keyLen);
      node.recNos[i] = getBe32(p + keyLen);
      node.children[i] = getBe32(p + keyLen + 4);
      p += keyLen + 8;
    }
    return node;
  }
  uint32_t recMask = getLe32(page + 14);
  unsigned recBits = page[20], dupBits = page[21], trailBits = page[22], entryBytes = page[23];
  // The widths must fit in the entry and the stored masks must agree with them, because the shifts
  // and masks below rely on both.
  if (entryBytes == 0 || entryBytes > 8 || recBits + dupBits + trailBits > 8 * entryBytes || recBits > 32 ||
      dupBits > 16 || trailBits > 16 || recMask != lowMask(recBits) || page[18] != (lowMask(dupBits) & 0xFF) ||
      page[19] != (lowMask(trailBits) & 0xFF))
    throwCorrupt(file, "index leaf layout");
  if (kCdxLeafHeader + count * entryBytes > kCdxPageSize) throwCorrupt(file, "index leaf key count");
  node.keys.resize(count * keyLen);
  node.recNos.resize(count);
  size_t dataPos = kCdxPageSize;
  const size_t entriesEnd = kCdxLeafHeader + count * entryBytes;
  // The counts are taken from the top of the entry, so spare bits between them and the record
  // number are accepted.
  const unsigned countShift = 8 * entryBytes - dupBits - trailBits;
  const uint8_t* entry = page + kCdxLeafHeader;
  for (size_t i = 0; i < count; ++i) {
    uint64_t e = 0;
    for (unsigned b = 0; b < entryBytes; ++b) e |= static_cast<uint64_t>(entry[b]) << (8 * b);
    entry += entryBytes;
    uint64_t counts = e >> countShift;
    size_t dup = counts & lowMask(dupBits);
    size_t trail = (counts >> dupBits) & lowMask(trailBits);
    // The first key has no predecessor; a shared count there would copy from before the start of
    // the key buffer.
    if (dup + trail > keyLen || (i == 0 && dup != 0)) throwCorrupt(file, "index leaf key counts");
    size_t frag = keyLen - dup - trail;
    // Written as a sum because dataPos - frag could wrap around in unsigned arithmetic.
    if (dataPos < entriesEnd + frag) throwCorrupt(file, "index leaf key data");
    dataPos -= frag;
    uint8_t* k = node.keys.data() + i * keyLen;
    // The shared bytes come from the previous key as already rebuilt, so entries have to be
    // decoded in order.
    if (dup) std::memcpy(k, k - keyLen, dup);
    std::memcpy(k + dup, page + dataPos, frag);
    std::memset(k + dup + frag, pad, trail);
    node.recNos[i] = static_cast<uint32_t>(e & recMask);
  }
  return node;
}

}  // namespace orva::rdd
