/*
 * Walks and queries the B-tree of one index tag: stepping, seeking, membership tests, counting and
 * ranking. Seeks and rankings descend from the root to a leaf, while scans move along the sibling
 * links between leaves. Nodes come from the page store, whose generation number decides whether
 * cached counts and a caller's position hint still hold. With a valid hint, a step to the next or
 * previous entry needs no descent. Links or ordering found inconsistent on the way are raised as
 * corruption errors.
 */
#include "rdd/cdx_tag.h"

#include <cstring>

#include "rdd/db_error.h"

namespace orva::rdd {

namespace {
// Bounds each descent, so that child pointers forming a loop end in a corruption error instead of
// running forever.
constexpr int kMaxDepth = 32;
}

CdxTag::CdxTag(CdxPageStore& store, std::string name, uint32_t headerOffset, CdxTagHeader header)
    : store_(store), name_(std::move(name)), headerOffset_(headerOffset), header_(std::move(header)),
      headerEpoch_(store.externalEpoch()) {
  setKeyType('C', nullptr);
}

// Raising the hint epoch makes recall() refuse positions remembered under the previous key type,
// so the next step descends again with the new comparison.
void CdxTag::setKeyType(char keyType, const xbase::Codepage* codepage) {
  keyType_ = keyType;
  pad_ = cdxPadByte(keyType);
  compare_ = CdxKeyCompare(keyType, codepage);
  ++hintEpoch_;
}

// Cuts or pads the key to exactly keyLen bytes: with keyLen 10, "AB" gains eight pad bytes.
// contains() relies on this when it compares whole stored keys.
std::string CdxTag::fullKey(std::string_view key) const {
  std::string k(key.substr(0, header_.keyLen));
  k.resize(header_.keyLen, static_cast<char>(pad_));
  return k;
}

// Equal keys are ordered by record number, which gives duplicates a definite place in the tree.
int CdxTag::comparePair(const CdxNode& n, size_t i, std::string_view key, RecNo recNo) const {
  int c = compare_.compare(n.key(i), key);
  if (c != 0) return c;
  uint32_t r = n.recNos[i];
  return r < recNo ? -1 : (r > recNo ? 1 : 0);
}

// Returns the page and index chosen on each level, leaf last. For leaf pairs (A,1), (A,4), (B,2)
// and target (A,4), the leaf index is 1, or 2 when strict. It can equal the leaf's count when
// every pair there sorts before the target, so callers normalize or step back before reading an
// entry.
std::vector<CdxTag::Step> CdxTag::descend(std::string_view key, RecNo recNo, bool strict) {
  std::vector<Step> path;
  uint32_t page = header_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    CdxNode& n = node(page);
    if (depth == 0 && !n.root) throwCorrupt(store_.path(), "index root flag");
    // Only the top page may carry the root flag; a child that has it means the pointer leads to
    // the top of a tree.
    if (depth > 0 && n.root) throwCorrupt(store_.path(), "index root flag");
    // Binary search for the first pair >= target (> when strict).
    size_t lo = 0, hi = n.count();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      int c = comparePair(n, mid, key, recNo);
      if (c < 0 || (strict && c == 0)) lo = mid + 1;
      else hi = mid;
    }
    if (n.leaf) {
      path.push_back({page, lo});
      return path;
    }
    if (lo == n.count()) lo = n.count() - 1;  // beyond every pair: the rightmost child
    path.push_back({page, lo});
    page = n.children[lo];
  }
  throwCorrupt(store_.path(), "index tree depth");
}

std::optional<CdxEntry> CdxTag::entryAt(Leaf pos, Hint& hint) {
  CdxNode* n = &node(pos.page);
  if (!normalize(pos, n)) return std::nullopt;
  remember(pos, hint);
  return entryOf(*n, pos.index);
}

// Turns an index past the end of a leaf into the first pair of its right sibling, or returns false
// at the end of the tree. `n` must be the node of pos.page on entry, and both move together. The
// sibling must link back and start with a greater pair.
bool CdxTag::normalize(Leaf& pos, CdxNode*& n) {
  while (pos.index >= n->count()) {
    if (n->right == kCdxNoPage) return false;
    uint32_t next = n->right;
    CdxNode& r = node(next);
    if (!r.leaf || r.left != pos.page || r.count() == 0 || next == pos.page)
      throwCorrupt(store_.path(), "index leaf chain");
    if (n->count() > 0 && comparePair(r, 0, n->key(n->count() - 1), n->recNos[n->count() - 1]) <= 0)
      throwCorrupt(store_.path(), "index leaf order");
    pos = {next, 0};
    n = &r;
  }
  return true;
}

// An index equal to the count, as descend() may leave it, simply moves to the leaf's last pair.
// Only index 0 crosses to the left sibling.
bool CdxTag::stepBackward(Leaf& pos, CdxNode*& n) {
  if (pos.index > 0) {
    --pos.index;
    return true;
  }
  if (n->left == kCdxNoPage) return false;
  uint32_t prev = n->left;
  CdxNode& l = node(prev);
  if (!l.leaf || l.right != pos.page || l.count() == 0 || prev == pos.page)
    throwCorrupt(store_.path(), "index leaf chain");
  if (n->count() > 0 && comparePair(l, l.count() - 1, n->key(0), n->recNos[0]) >= 0)
    throwCorrupt(store_.path(), "index leaf order");
  pos = {prev, l.count() - 1};
  n = &l;
  return true;
}

void CdxTag::remember(Leaf pos, Hint& hint) const {
  hint = {store_.generation(), hintEpoch_, pos.page, pos.index};
}

// The generation is tested before the page is touched, because after a change the page may have
// been freed or reused. Record number and key bytes are then matched, since the hint may have been
// left by a different entry. `pos` and `n` are set only on success.
bool CdxTag::recall(const CdxEntry& at, const Hint& hint, Leaf& pos, CdxNode*& n) {
  if (hint.generation != store_.generation() || hint.epoch != hintEpoch_) return false;
  CdxNode& h = node(hint.page);
  if (hint.index >= h.count() || h.recNos[hint.index] != at.recNo ||
      std::memcmp(h.keyPtr(hint.index), at.key.data(), std::min<size_t>(at.key.size(), h.keyLen)) != 0)
    return false;
  pos = {hint.page, hint.index};
  n = &h;
  return true;
}

uint32_t CdxTag::edgeLeaf(bool leftmost) {
  uint32_t page = header_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    CdxNode& n = node(page);
    if (n.leaf) return page;
    page = leftmost ? n.children.front() : n.children.back();
  }
  throwCorrupt(store_.path(), "index tree depth");
}

std::optional<CdxEntry> CdxTag::first(Hint& hint) {
  Guard g(*this, false);
  return entryAt({edgeLeaf(true), 0}, hint);
}

std::optional<CdxEntry> CdxTag::last(Hint& hint) {
  Guard g(*this, false);
  uint32_t page = edgeLeaf(false);
  CdxNode& n = node(page);
  // An empty rightmost leaf is accepted only without a left sibling, which is how an empty tree
  // looks.
  if (n.count() == 0) {
    if (n.left != kCdxNoPage) throwCorrupt(store_.path(), "index empty leaf");
    return std::nullopt;
  }
  Leaf pos{page, n.count() - 1};
  remember(pos, hint);
  return entryOf(n, pos.index);
}

std::optional<CdxEntry> CdxTag::next(const CdxEntry& at, Hint& hint) {
  Guard g(*this, false);
  Leaf pos;
  CdxNode* n = nullptr;
  if (recall(at, hint, pos, n)) {
    if (!stepForward(pos, n)) return std::nullopt;
    remember(pos, hint);
    return entryOf(*n, pos.index);
  }
  // The strict search finds the pair after `at` even if `at` itself is no longer in the tree.
  auto path = descend(at.key, at.recNo, true);
  return entryAt({path.back().page, path.back().index}, hint);
}

std::optional<CdxEntry> CdxTag::prev(const CdxEntry& at, Hint& hint) {
  Guard g(*this, false);
  Leaf pos;
  CdxNode* n = nullptr;
  if (!recall(at, hint, pos, n)) {
    // Lands on `at`, or on the first pair after it if it is gone; one step back gives the
    // predecessor either way.
    auto path = descend(at.key, at.recNo, false);
    pos = {path.back().page, path.back().index};
    n = &node(pos.page);
  }
  if (!stepBackward(pos, n)) return std::nullopt;
  remember(pos, hint);
  return entryOf(*n, pos.index);
}

std::optional<CdxEntry> CdxTag::seekFirst(std::string_view key, Hint& hint) {
  Guard g(*this, false);
  // Record number 0 sorts at or before every pair with this key. If the key is absent, the result
  // is the first entry after it, so the caller has to compare keys.
  auto path = descend(key.substr(0, header_.keyLen), 0, false);
  return entryAt({path.back().page, path.back().index}, hint);
}

std::optional<CdxEntry> CdxTag::seekLast(std::string_view key, Hint& hint) {
  Guard g(*this, false);
  // The highest record number with a strict search lands just past the key's last pair. Among
  // (A,1), (A,4), (B,2), seeking A stops at index 2 and steps back to (A,4). An absent key yields
  // the entry before its place.
  auto path = descend(key.substr(0, header_.keyLen), 0xFFFFFFFFu, true);
  Leaf pos{path.back().page, path.back().index};
  CdxNode* n = &node(pos.page);
  if (!stepBackward(pos, n)) return std::nullopt;
  remember(pos, hint);
  return entryOf(*n, pos.index);
}

bool CdxTag::contains(std::string_view key, RecNo recNo) {
  Guard g(*this, false);
  std::string k = fullKey(key);
  auto path = descend(k, recNo, false);
  Leaf pos{path.back().page, path.back().index};
  CdxNode* n = &node(pos.page);
  if (!normalize(pos, n)) return false;
  // The stored bytes decide here, not the collating comparison that guided the descent.
  return n->recNos[pos.index] == recNo && std::memcmp(n->keyPtr(pos.index), k.data(), k.size()) == 0;
}

uint64_t CdxTag::keyCount() {
  Guard g(*this, false);
  {
    std::lock_guard lock(countMu_);
    if (countGeneration_ == store_.generation()) return count_;
  }
  // Counted outside the lock: readers counting at once find the same count.
  uint64_t count = 0;
  uint32_t page = edgeLeaf(true);
  // A chain cannot have more leaves than the file has pages, so a longer walk must be a loop. A
  // 5120-byte file allows 11 steps.
  uint64_t guardSteps = store_.fileEnd() / kCdxPageSize + 1;
  while (page != kCdxNoPage) {
    if (guardSteps-- == 0) throwCorrupt(store_.path(), "index leaf chain");
    CdxNode& n = node(page);
    if (!n.leaf) throwCorrupt(store_.path(), "index leaf chain");
    count += n.count();
    if (n.right != kCdxNoPage && node(n.right).left != page) throwCorrupt(store_.path(), "index leaf chain");
    page = n.right;
  }
  std::lock_guard lock(countMu_);
  count_ = count;
  countGeneration_ = store_.generation();
  return count;
}

// Counts the pairs below a page, remembering each subtree until the store's generation moves. The
// mutex is released before the recursion, which takes it again.
uint64_t CdxTag::subtreeCount(uint32_t page, int depth) {
  {
    std::lock_guard lock(countMu_);
    if (subtreeGeneration_ != store_.generation()) {
      subtreeCounts_.clear();
      subtreeGeneration_ = store_.generation();
    }
    if (auto it = subtreeCounts_.find(page); it != subtreeCounts_.end()) return it->second;
  }
  if (depth >= kMaxDepth) throwCorrupt(store_.path(), "index tree depth");
  CdxNode& n = node(page);
  uint64_t count = n.count();
  if (!n.leaf) {
    const std::vector<uint32_t> children(n.children.begin(), n.children.begin() + static_cast<long>(n.count()));
    count = 0;
    for (uint32_t child : children) count += subtreeCount(child, depth + 1);
  }
  std::lock_guard lock(countMu_);
  // Stored only if the map still belongs to the current generation.
  if (subtreeGeneration_ == store_.generation()) subtreeCounts_[page] = count;
  return count;
}

// Zero-based position: the leaf index plus the counts of all subtrees left of the path. With root
// children of 5, 7 and 4 pairs, index 3 in the third leaf has rank 3 + 5 + 7 = 15.
uint64_t CdxTag::rankOf(const CdxEntry& at) {
  Guard g(*this, false);
  const auto path = descend(at.key, at.recNo, false);
  uint64_t rank = path.back().index;
  for (size_t level = 0; level + 1 < path.size(); ++level) {
    const std::vector<uint32_t> left(node(path[level].page).children.begin(),
                                     node(path[level].page).children.begin() + static_cast<long>(path[level].index));
    for (size_t j = 0; j < left.size(); ++j) rank += subtreeCount(left[j], static_cast<int>(level) + 1);
  }
  return rank;
}

// The inverse of rankOf(): rank 15 over children of 5, 7 and 4 pairs becomes 10, then 3, which
// falls in the third child at index 3.
std::optional<CdxEntry> CdxTag::entryAtRank(uint64_t rank, Hint& hint) {
  Guard g(*this, false);
  uint32_t page = header_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    CdxNode& n = node(page);
    if (n.leaf) {
      if (rank >= n.count()) return std::nullopt;
      remember({page, static_cast<size_t>(rank)}, hint);
      return entryOf(n, static_cast<size_t>(rank));
    }
    const std::vector<uint32_t> children(n.children.begin(), n.children.begin() + static_cast<long>(n.count()));
    uint32_t next = kCdxNoPage;
    for (uint32_t child : children) {
      const uint64_t c = subtreeCount(child, depth + 1);
      if (rank < c) {
        next = child;
        break;
      }
      rank -= c;
    }
    // The rank is at or beyond the number of pairs in the tree.
    if (next == kCdxNoPage) return std::nullopt;
    page = next;
  }
  throwCorrupt(store_.path(), "index tree depth");
}

}  // namespace orva::rdd
