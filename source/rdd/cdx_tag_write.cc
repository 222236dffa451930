// Key insertion and deletion: leaf and interior splits, merges of thin neighbours, root
// growth and collapse. Every change keeps the invariants stated in cdx_tag.h; the pages
// touched are marked dirty in the page store and written at its next flush.
#include <cstring>

#include "rdd/cdx_tag.h"
#include "rdd/db_error.h"

namespace orva::rdd {

// Interior entries are counted against a fixed capacity, while a leaf is measured by its encoded
// bytes, which vary with shared key prefixes and record numbers. A node may exceed its page in
// memory for a moment; insertion relies on this and splits afterwards.
bool CdxTag::fits(const CdxNode& n) const {
  if (!n.leaf) return n.count() <= cdxInteriorCapacity(header_.keyLen);
  return cdxLeafUsedBytes(n) <= kCdxPageSize;
}

// The caller sets the node's root flag itself; this only moves the header to the page and marks it
// dirty.
void CdxTag::setRoot(uint32_t page) {
  header_.root = page;
  store_.writeHeader(headerOffset_, header_);
  store_.markDirty(page);
}

// After the last pair of the node at `level` changed, carries it into the parents.
void CdxTag::propagateMax(const std::vector<Step>& path, size_t level) {
  for (size_t l = level; l > 0; --l) {
    CdxNode& n = node(path[l].page);
    // An emptied node has no highest pair to carry; rebalance() drops its entry instead.
    if (n.count() == 0) return;
    CdxNode& p = node(path[l - 1].page);
    size_t pi = path[l - 1].index;
    p.setKey(pi, n.keyPtr(n.count() - 1), n.recNos.back());
    store_.markDirty(path[l - 1].page);
    // Only the parent's last entry is also the parent's own highest pair. With entry 2 of 5
    // changed, the levels above still hold the right bound.
    if (pi + 1 != p.count()) return;
  }
}

// Puts newPage into the sibling chain directly right of leftPage. The old right neighbour is read
// from leftPage, so that link is overwritten last.
void CdxTag::linkAfter(uint32_t leftPage, uint32_t newPage) {
  CdxNode& l = node(leftPage);
  CdxNode& r = node(newPage);
  r.left = leftPage;
  r.right = l.right;
  if (l.right != kCdxNoPage) {
    node(l.right).left = newPage;
    store_.markDirty(l.right);
  }
  l.right = newPage;
  store_.markDirty(leftPage);
  store_.markDirty(newPage);
}

// Joins the two neighbours around the page. The page keeps its own links and stays allocated;
// callers free it afterwards.
void CdxTag::unlink(uint32_t page) {
  CdxNode& n = node(page);
  uint32_t left = n.left, right = n.right;
  if (left != kCdxNoPage) {
    node(left).right = right;
    store_.markDirty(left);
  }
  if (right != kCdxNoPage) {
    node(right).left = left;
    store_.markDirty(right);
  }
}

void CdxTag::split(std::vector<Step>& path, size_t level) {
  uint32_t page = path[level].page;
  CdxNode& n = node(page);
  size_t count = n.count();
  // The right node starts at this index: 9 pairs give at = 4, so 0 to 3 stay and 4 to 8 move.
  size_t at = count / 2;
  if (n.leaf) {
    // Both halves must fit; shared prefixes make the byte split differ from the count split.
    while (at > 1 && cdxLeafBytes(n, pad_, 0, at) > kCdxPageSize) --at;
    while (at + 1 < count && cdxLeafBytes(n, pad_, at, count) > kCdxPageSize) ++at;
  }
  uint32_t newPage = store_.allocateNode(header_.keyLen, pad_, n.leaf);
  CdxNode& left = node(page);
  CdxNode& right = node(newPage);
  left.moveTail(at, right);
  linkAfter(page, newPage);
  // The old root stays in place as the left child and a new root goes on top, so the tree grows by
  // one level. The step put at the front of the path shifts every level in it by one.
  if (level == 0) {
    uint32_t rootPage = store_.allocateNode(header_.keyLen, pad_, false);
    CdxNode& root = node(rootPage);
    CdxNode& l = node(page);
    CdxNode& r = node(newPage);
    l.root = false;
    root.root = true;
    root.insert(0, l.keyPtr(l.count() - 1), l.recNos.back(), page);
    root.insert(1, r.keyPtr(r.count() - 1), r.recNos.back(), newPage);
    setRoot(rootPage);
    path.insert(path.begin(), Step{rootPage, 0});
    return;
  }
  CdxNode& l = node(page);
  CdxNode& r = node(newPage);
  CdxNode& parent = node(path[level - 1].page);
  size_t pi = path[level - 1].index;
  // The old entry drops to the left half's highest pair and a second entry takes the right half's.
  // A node bounded by 40 and split after 20 turns entry 40 into 20 and 40. The parent's highest
  // pair does not rise, so nothing is carried further up.
  parent.setKey(pi, l.keyPtr(l.count() - 1), l.recNos.back());
  parent.insert(pi + 1, r.keyPtr(r.count() - 1), r.recNos.back(), newPage);
  store_.markDirty(path[level - 1].page);
  if (!fits(parent)) split(path, level - 1);
}

void CdxTag::setFlags(bool descending, bool unique, bool custom) {
  Guard g(*this, true);
  header_.descending = descending;
  // Clears both bits before setting them, leaving the other option bits alone. Turning unique on
  // does not remove duplicates already stored.
  header_.options = static_cast<uint8_t>((header_.options & ~(kCdxOptUnique | kCdxOptCustom)) |
                                         (unique ? kCdxOptUnique : 0) | (custom ? kCdxOptCustom : 0));
  store_.writeHeader(headerOffset_, header_);
  store_.markDirty(header_.root);  // walks in the order change direction
}

bool CdxTag::insert(std::string_view key, RecNo recNo) {
  Guard g(*this, true);
  std::string k = fullKey(key);
  if (header_.unique()) {
    // Record 0 sorts before any other record of the key, so this lands on the key's first pair
    // whatever its record. That pair may start the next leaf, hence normalize().
    auto path = descend(k, 0, false);
    Leaf pos{path.back().page, path.back().index};
    if (normalize(pos) && compare_.compare(node(pos.page).key(pos.index), k) == 0) return false;
  }
  // Read before the change: count_ can be adjusted by one only if it was current, and is then
  // stamped with the new generation. Otherwise it stays stale.
  bool counted = countGeneration_ == store_.generation();
  auto path = descend(k, recNo, false);
  size_t leafLevel = path.size() - 1;
  CdxNode& leaf = node(path.back().page);
  size_t i = path.back().index;
  if (i < leaf.count() && leaf.recNos[i] == recNo && std::memcmp(leaf.keyPtr(i), k.data(), k.size()) == 0)
    return false;
  leaf.insert(i, reinterpret_cast<const uint8_t*>(k.data()), recNo);
  store_.markDirty(path.back().page);
  // Must precede the split, which can shift the path's levels and expects the ancestors to know
  // the new highest pair.
  if (i + 1 == leaf.count()) propagateMax(path, leafLevel);
  if (!fits(leaf)) split(path, leafLevel);
  if (counted) {
    ++count_;
    countGeneration_ = store_.generation();
  }
  return true;
}

bool CdxTag::remove(std::string_view key, RecNo recNo) {
  Guard g(*this, true);
  std::string k = fullKey(key);
  bool counted = countGeneration_ == store_.generation();
  auto path = descend(k, recNo, false);
  CdxNode& leaf = node(path.back().page);
  size_t i = path.back().index;
  // The position found may be the leaf's end or a higher pair; both mean the wanted pair is
  // absent.
  if (i >= leaf.count() || leaf.recNos[i] != recNo || std::memcmp(leaf.keyPtr(i), k.data(), k.size()) != 0)
    return false;
  leaf.erase(i);
  store_.markDirty(path.back().page);
  // After the erase, i equals the count only if the last pair went. A leaf left empty is handled
  // by rebalance().
  if (i == leaf.count() && leaf.count() > 0) propagateMax(path, path.size() - 1);
  rebalance(path, path.size() - 1);
  if (counted) {
    --count_;
    countGeneration_ = store_.generation();
  }
  return true;
}

// After a removal from the node at `level`: drop it when empty, merge it with a neighbour
// under the same parent when both fit one page, collapse a root with a single child.
void CdxTag::rebalance(std::vector<Step>& path, size_t level) {
  uint32_t page = path[level].page;
  if (level == 0) {
    // Collapse roots that route to a single child.
    for (;;) {
      CdxNode& root = node(header_.root);
      // A root leaf may stay empty. The loop repeats because the child moved up may itself have a
      // single child.
      if (root.leaf || root.count() != 1) return;
      uint32_t child = root.children[0];
      uint32_t old = header_.root;
      CdxNode& c = node(child);
      c.root = true;
      c.left = c.right = kCdxNoPage;
      setRoot(child);
      store_.freePage(old);
    }
  }
  CdxNode& n = node(page);
  uint32_t parentPage = path[level - 1].page;
  size_t pi = path[level - 1].index;
  if (n.count() == 0) {
    // Unlinking comes first because it reads the neighbours from the node.
    unlink(page);
    store_.freePage(page);
    CdxNode& parent = node(parentPage);
    parent.erase(pi);
    store_.markDirty(parentPage);
    // Removing the parent's last entry lowers its highest pair, so the levels above must follow.
    if (pi == parent.count() && parent.count() > 0) propagateMax(path, level - 1);
    rebalance(path, level - 1);
    return;
  }
  // Merge a thin node into its left neighbour (or its right neighbour into it).
  CdxNode& parent = node(parentPage);
  // For an interior capacity of 30, thin means 10 entries or fewer. Thin nodes are allowed, so a
  // merge that does not fit is simply skipped.
  bool thin = n.leaf ? cdxLeafUsedBytes(n) < kCdxPageSize / 3
                     : n.count() < cdxInteriorCapacity(header_.keyLen) / 3 + 1;
  if (!thin || parent.count() < 2) return;
  // Child 3 pairs with child 2; child 0 has no left neighbour under this parent and pairs with
  // child 1.
  size_t li = pi > 0 ? pi - 1 : pi;
  size_t ri = li + 1;
  uint32_t leftPage = parent.children[li], rightPage = parent.children[ri];
  CdxNode& l = node(leftPage);
  CdxNode& r = node(rightPage);
  if (l.leaf != r.leaf) throwCorrupt(store_.path(), "index tree levels");
  // Tried on a copy, so both nodes stay untouched if the result is too large. The copied size
  // covers only the left node's pairs and must be recounted.
  CdxNode merged = l;
  merged.sizeKnown = false;
  merged.keys.insert(merged.keys.end(), r.keys.begin(), r.keys.end());
  merged.recNos.insert(merged.recNos.end(), r.recNos.begin(), r.recNos.end());
  merged.children.insert(merged.children.end(), r.children.begin(), r.children.end());
  if (!fits(merged)) return;
  r.moveTail(0, l);
  unlink(rightPage);
  store_.freePage(rightPage);
  CdxNode& p = node(parentPage);
  // The left entry takes over the right one's bound before that is erased: bounds 20 and 40 become
  // a single 40. The parent's highest pair stays the same.
  p.setKey(li, p.keyPtr(ri), p.recNos[ri]);
  p.erase(ri);
  store_.markDirty(leftPage);
  store_.markDirty(parentPage);
  // The parent lost an entry and may now be thin itself, or be a root with one child.
  rebalance(path, level - 1);
}

}  // namespace orva::rdd
