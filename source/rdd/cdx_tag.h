// One tag of a CDX bag: a B+tree of (key, record number) pairs in ascending order, equal
// keys by record number. Descending tags keep the same ascending tree; their order walks
// it backward.
//
// Tree invariants (checked by verify()): every node's pairs ascend strictly; an interior
// entry holds its child's highest pair (files of other writers may hold a higher pair that
// is still below the next child's lowest); all leaves are at one depth and linked left to
// right; only the top node carries the root flag; no node but the root is empty.
//
// Positions are pairs, so a position survives any change of the tree; walking from a pair
// re-descends only when the tree changed since the last step. Walks check that every step
// moves forward in key order, so a damaged sibling chain gives the corruption error instead
// of an endless walk. In a shared bag every call takes the bag lock itself (callers may hold
// it around several calls).
//
// Thread-safety: reads (navigation, seeks, counts, ranks, verify) may run on many threads at
// once while no thread writes; changes need the bag alone. A walk's hint is the caller's own
// (a Hint per cursor); the key counts are shared under countMu_. Shared bags (other programs
// change the file) refresh headers inside the lock: one thread at a time uses them.
#pragma once

#include <cstdint>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rdd/adaptive_mutex.h"
#include "rdd/cdx_header.h"
#include "rdd/cdx_key.h"
#include "rdd/cdx_page_store.h"
#include "rdd/key_list.h"
#include "rdd/db_error.h"
#include "rdd/rec_no.h"

namespace orva::rdd {

struct CdxEntry {
  std::string key;  // keyLen bytes
  RecNo recNo = 0;
  bool operator==(const CdxEntry&) const = default;
};

class CdxTag {
 public:
  CdxTag(CdxPageStore& store, std::string name, uint32_t headerOffset, CdxTagHeader header);

  const std::string& name() const { return name_; }
  uint32_t headerOffset() const { return headerOffset_; }
  const CdxTagHeader& header() const { return header_; }
  uint32_t keyLen() const { return header_.keyLen; }
  const std::string& keyExpr() const { return header_.keyExpr; }
  const std::string& forExpr() const { return header_.forExpr; }
  bool unique() const { return header_.unique(); }
  bool descending() const { return header_.descending; }
  bool custom() const { return header_.custom(); }
  const std::string& bagPath() const { return store_.path(); }

  // The key type decides the pad byte of stored keys and their order; the bag does not
  // store it (it is the type of the key expression). Default 'C' with binary order.
  char keyType() const { return keyType_; }
  void setKeyType(char keyType, const xbase::Codepage* codepage);
  // <0, 0, >0 over the shorter length (a key equals the keys it is a prefix of).
  int compareKeys(std::string_view a, std::string_view b) const { return compare_.compare(a, b); }
  bool bytewiseKeys() const { return compare_.bytewise(); }
  // A key padded or cut to the key length.
  std::string fullKey(std::string_view key) const;

  // Where a walk answered last: the next step from that pair starts there instead of
  // descending again. Valid for one generation of the bag; one per cursor.
  struct Hint {
    uint64_t generation = ~uint64_t{0};
    uint64_t epoch = 0;
    uint32_t page = 0;
    size_t index = 0;
  };

  // ---- navigation (ascending) ----
  std::optional<CdxEntry> first(Hint& hint);
  std::optional<CdxEntry> last(Hint& hint);
  std::optional<CdxEntry> next(const CdxEntry& at, Hint& hint);
  std::optional<CdxEntry> prev(const CdxEntry& at, Hint& hint);
  // The first pair whose key is not below `key` / the last whose key is not above it, keys
  // compared over the sought key's length (so a shorter key finds its prefix).
  std::optional<CdxEntry> seekFirst(std::string_view key, Hint& hint);
  std::optional<CdxEntry> seekLast(std::string_view key, Hint& hint);
  // The same without a hint to keep (single steps).
  std::optional<CdxEntry> first() {
    Hint h;
    return first(h);
  }
  std::optional<CdxEntry> last() {
    Hint h;
    return last(h);
  }
  std::optional<CdxEntry> next(const CdxEntry& at) {
    Hint h;
    return next(at, h);
  }
  std::optional<CdxEntry> prev(const CdxEntry& at) {
    Hint h;
    return prev(at, h);
  }
  std::optional<CdxEntry> seekFirst(std::string_view key) {
    Hint h;
    return seekFirst(key, h);
  }
  std::optional<CdxEntry> seekLast(std::string_view key) {
    Hint h;
    return seekLast(key, h);
  }
  bool contains(std::string_view key, RecNo recNo);
  uint64_t keyCount();
  // The number of pairs before `at` in ascending order (`at` need not be in the tag), and
  // the pair of an ascending rank (none past the end). Both descend once, adding up the key
  // counts of the subtrees beside the path (kept in memory for one generation of the bag).
  uint64_t rankOf(const CdxEntry& at);
  std::optional<CdxEntry> entryAtRank(uint64_t rank, Hint& hint);
  std::optional<CdxEntry> entryAtRank(uint64_t rank) {
    Hint h;
    return entryAtRank(rank, h);
  }

  // ---- changes ----
  // False when the pair is present already, or a unique tag holds the key.
  bool insert(std::string_view key, RecNo recNo);
  // False when the pair is not in the tag.
  bool remove(std::string_view key, RecNo recNo);
  // Replaces every key: sorts the pairs (unique tags keep the lowest record of a key) and
  // writes packed leaves bottom-up.
  void build(const std::vector<CdxEntry>& entries);
  // The same from the order layer's list (reordered in place).
  void build(KeyList& keys);
  // Frees every page of the tree (the tag is being dropped).
  void freePages();

  // Changes the flags stored in the tag header (the keys stay as they are).
  void setFlags(bool descending, bool unique, bool custom);
  // The bag lock around several calls, and the bag's change generation (see CdxPageStore).
  void lockBag(bool write) { store_.lock(write); }
  void unlockBag() { store_.unlock(); }
  uint64_t bagGeneration() const { return store_.generation(); }

  // Walks the whole tree checking the invariants; answers the key count. Corruption
  // error on the first fault.
  uint64_t verify();
  // Interior entries the last verify() found above their child's highest pair (the trees
  // this code writes keep them equal, as the reference's do).
  uint64_t looseBounds() const { return looseBounds_; }

 private:
  friend class CdxBag;
  struct Step {
    uint32_t page;
    size_t index;
  };
  struct Leaf {
    uint32_t page;
    size_t index;
  };
  class Guard;

  CdxNode& node(uint32_t page) { return store_.node(page, header_.keyLen, pad_); }
  int comparePair(const CdxNode& n, size_t i, std::string_view key, RecNo recNo) const;
  // Path to the leaf position of the first pair >= (key, recNo) (> with strict).
  std::vector<Step> descend(std::string_view key, RecNo recNo, bool strict);
  std::optional<CdxEntry> entryAt(Leaf pos, Hint& hint);
  // Moves a leaf position past the end of its leaf onto the next leaf (checked).
  // Steps carry the node of pos.page along (n), so that a step within a leaf looks up no
  // node; the node stays valid for the operation.
  bool normalize(Leaf& pos, CdxNode*& n);
  bool normalize(Leaf& pos) {
    CdxNode* n = &node(pos.page);
    return normalize(pos, n);
  }
  bool stepForward(Leaf& pos, CdxNode*& n) {
    ++pos.index;
    return normalize(pos, n);
  }
  bool stepBackward(Leaf& pos, CdxNode*& n);
  static CdxEntry entryOf(const CdxNode& n, size_t i) { return {std::string(n.key(i)), n.recNos[i]}; }
  CdxEntry entryOf(uint32_t page, size_t i) { return entryOf(node(page), i); }
  void remember(Leaf pos, Hint& hint) const;
  // The hint's position when it still stands on `at`, with its node.
  bool recall(const CdxEntry& at, const Hint& hint, Leaf& pos, CdxNode*& n);
  uint32_t edgeLeaf(bool leftmost);
  uint64_t subtreeCount(uint32_t page, int depth);

  bool fits(const CdxNode& n) const;
  void propagateMax(const std::vector<Step>& path, size_t level);
  void split(std::vector<Step>& path, size_t level);
  void rebalance(std::vector<Step>& path, size_t level);
  void linkAfter(uint32_t leftPage, uint32_t newPage);
  void unlink(uint32_t page);
  void setRoot(uint32_t page);
  uint64_t verifyNode(uint32_t page, int depth, int& leafDepth, const CdxEntry* low, CdxEntry& high,
                      uint32_t& prevLeaf);

  CdxPageStore& store_;
  std::string name_;
  uint32_t headerOffset_;
  CdxTagHeader header_;
  char keyType_ = 'C';
  uint8_t pad_ = ' ';
  CdxKeyCompare compare_;
  // Raised when the key order or the header changed without a change of the bag's
  // generation (key type learnt, tag re-read): every Hint is stale then.
  uint64_t hintEpoch_ = 0;
  uint64_t headerEpoch_ = 0;
  AdaptiveMutex countMu_;  // count_, countGeneration_, subtreeCounts_, subtreeGeneration_
  uint64_t countGeneration_ = ~uint64_t{0};
  uint64_t count_ = 0;
  std::atomic<uint64_t> looseBounds_{0};
  uint64_t subtreeGeneration_ = ~uint64_t{0};
  std::unordered_map<uint32_t, uint64_t> subtreeCounts_;
};

// Scope of one tag operation: holds the bag lock (a no-op for exclusive bags), picks up a
// header another program changed, and trims the page cache when the outermost operation
// ends. Private to the tag's own members.
class CdxTag::Guard {
 public:
  Guard(CdxTag& tag, bool write) : tag_(tag), write_(write) {
    if (write && tag.store_.readOnly()) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Index is read-only", tag.store_.path());
    tag.store_.lock(write);
    if (tag.headerEpoch_ != tag.store_.externalEpoch()) {
      try {
        tag.header_ = tag.store_.readHeader(tag.headerOffset_);
      } catch (...) {
        tag.store_.unlock();
        throw;
      }
      tag.headerEpoch_ = tag.store_.externalEpoch();
    }
  }
  ~Guard() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        tag_.store_.unlock();
      } catch (...) {
      }
      return;
    }
    tag_.store_.unlock();
    if (!tag_.store_.locked() && (write_ || tag_.store_.trimWanted())) tag_.store_.trim();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CdxTag& tag_;
  bool write_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace orva::rdd
