// Bulk build of a tag from its pairs, freeing a tag's pages, and the structural check.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rdd/cdx_tag.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

struct LevelEntry {
  const uint8_t* key;  // points into the node that holds the pair
  RecNo recNo;
  uint32_t page;
};

}  // namespace

void CdxTag::freePages() {
  Guard g(*this, true);
  // Leaves are all at one depth: their page numbers are in their parents, so only the nodes
  // above are read (a node at that depth that is no leaf leaves its pages unused, no worse).
  size_t leafDepth = 0;
  for (uint32_t page = header_.root;; ++leafDepth) {
    if (leafDepth > 32) throwCorrupt(store_.path(), "index tree depth");
    CdxNode& n = node(page);
    if (n.leaf || n.children.empty()) break;
    page = n.children.front();
  }
  std::vector<std::pair<uint32_t, size_t>> pending{{header_.root, 0}};
  std::vector<uint32_t> all;
  uint64_t limit = store_.fileEnd() / kCdxPageSize + 1;
  while (!pending.empty()) {
    auto [page, depth] = pending.back();
    pending.pop_back();
    if (all.size() > limit) throwCorrupt(store_.path(), "index tree cycle");
    all.push_back(page);
    if (depth >= leafDepth) continue;
    CdxNode& n = node(page);
    if (!n.leaf)
      for (uint32_t child : n.children) pending.push_back({child, depth + 1});
  }
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) throwCorrupt(store_.path(), "index page used twice");
  for (uint32_t page : all) store_.freePage(page);
}

void CdxTag::build(const std::vector<CdxEntry>& entries) {
  KeyList keys(header_.keyLen);
  keys.reserve(entries.size());
  for (const auto& e : entries) keys.add(e.key, e.recNo);
  build(keys);
}

void CdxTag::build(KeyList& keys) {
  bool fullLength = true;
  for (size_t i = 0; i < keys.size() && fullLength; ++i) fullLength = keys.key(i).size() == header_.keyLen;
  if (!fullLength) {
    KeyList full(header_.keyLen);
    full.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) full.add(fullKey(keys.key(i)), keys.recNo(i));
    keys = std::move(full);
  }
  // Stored ascending whatever the tag's direction; pairs that come sorted stay as they are.
  const KeyList::Compare compare = [this](std::string_view a, std::string_view b) { return compare_.compare(a, b); };
  keys.sort(compare, compare_.bytewise(), false);
  if (header_.unique()) keys.unique(compare);
  Guard g(*this, true);
  // A damaged tree cannot be walked to free its pages; they stay unused until a full
  // rebuild of the bag.
  try {
    freePages();
  } catch (const DbError& e) {
    if (e.genCode() != xbase::EG_CORRUPTION) throw;
  }

  // Leaves, each packed until the next pair would not fit.
  std::vector<LevelEntry> level;
  uint32_t prevPage = kCdxNoPage;
  size_t i = 0;
  do {
    uint32_t page = store_.allocateNode(header_.keyLen, pad_, true);
    CdxNode& n = node(page);
    n.left = prevPage;
    if (prevPage != kCdxNoPage) node(prevPage).right = page;
    // Running size of the leaf: entries grow with the largest record number.
    uint32_t maxRec = 0;
    size_t fragments = 0;
    const uint8_t* prev = nullptr;
    while (i < keys.size()) {
      const auto* key = reinterpret_cast<const uint8_t*>(keys.key(i).data());
      uint32_t rec = std::max(maxRec, keys.recNo(i));
      size_t frag = cdxLeafFragmentBytes(prev, key, header_.keyLen, pad_);
      size_t bytes = kCdxLeafHeader + (n.count() + 1) * cdxLeafEntryBytes(header_.keyLen, rec) + fragments + frag;
      if (n.count() > 0 && bytes > kCdxPageSize) break;
      n.insert(n.count(), key, keys.recNo(i));
      maxRec = rec;
      fragments += frag;
      prev = key;
      ++i;
    }
    level.push_back({nullptr, n.count() ? n.recNos.back() : 0, page});
    prevPage = page;
  } while (i < keys.size());
  for (auto& le : level) {
    CdxNode& n = node(le.page);
    le.key = n.count() ? n.keyPtr(n.count() - 1) : nullptr;
  }

  // Interior levels until one node is left.
  const size_t capacity = cdxInteriorCapacity(header_.keyLen);
  while (level.size() > 1) {
    std::vector<LevelEntry> up;
    prevPage = kCdxNoPage;
    // Spread the entries evenly so the last node is not left nearly empty.
    size_t nodes = (level.size() + capacity - 1) / capacity;
    size_t per = (level.size() + nodes - 1) / nodes;
    for (size_t at = 0; at < level.size(); at += per) {
      uint32_t page = store_.allocateNode(header_.keyLen, pad_, false);
      CdxNode& n = node(page);
      n.left = prevPage;
      if (prevPage != kCdxNoPage) node(prevPage).right = page;
      for (size_t j = at; j < std::min(level.size(), at + per); ++j) n.insert(n.count(), level[j].key, level[j].recNo, level[j].page);
      up.push_back({n.keyPtr(n.count() - 1), n.recNos.back(), page});
      prevPage = page;
    }
    level = std::move(up);
  }
  CdxNode& root = node(level[0].page);
  root.root = true;
  setRoot(level[0].page);
  count_ = keys.size();
  countGeneration_ = store_.generation();
}

uint64_t CdxTag::verifyNode(uint32_t page, int depth, int& leafDepth, const CdxEntry* low, CdxEntry& high,
                            uint32_t& prevLeaf) {
  if (depth > 32) throwCorrupt(store_.path(), "index tree depth");
  CdxNode& n = node(page);
  if (n.root != (depth == 0)) throwCorrupt(store_.path(), "index root flag");
  if (n.count() == 0 && depth > 0) throwCorrupt(store_.path(), "index empty node");
  for (size_t i = 0; i < n.count(); ++i) {
    const CdxEntry* before = low;
    CdxEntry prevEntry;
    if (i > 0) {
      prevEntry = entryOf(page, i - 1);
      before = &prevEntry;
    }
    if (before && comparePair(n, i, before->key, before->recNo) <= 0) throwCorrupt(store_.path(), "index key order");
  }
  if (n.leaf) {
    // The size the node keeps up to date while keys come and go is the encoded size.
    // Recounted on a copy: other readers may be looking at the node.
    if (n.sizeKnown) {
      CdxNode fresh = n;
      fresh.sizeKnown = false;
      if (cdxLeafUsedBytes(fresh) != cdxLeafUsedBytes(n)) throw std::logic_error("cdx leaf size bookkeeping");
    }
    if (leafDepth < 0) leafDepth = depth;
    if (leafDepth != depth) throwCorrupt(store_.path(), "index leaf depth");
    if (n.left != prevLeaf) throwCorrupt(store_.path(), "index leaf chain");
    if (prevLeaf != kCdxNoPage && node(prevLeaf).right != page) throwCorrupt(store_.path(), "index leaf chain");
    prevLeaf = page;
    if (n.count()) high = entryOf(page, n.count() - 1);
    return n.count();
  }
  uint64_t total = 0;
  std::vector<uint32_t> children = n.children;
  std::vector<CdxEntry> bounds;
  for (size_t i = 0; i < n.count(); ++i) bounds.push_back(entryOf(page, i));
  const CdxEntry* childLow = low;
  CdxEntry childHigh;
  for (size_t i = 0; i < children.size(); ++i) {
    total += verifyNode(children[i], depth + 1, leafDepth, childLow, childHigh, prevLeaf);
    // The entry bounds its child from above (the reference keeps it equal).
    CdxNode& self = node(page);
    int bound = comparePair(self, i, childHigh.key, childHigh.recNo);
    if (bound < 0) throwCorrupt(store_.path(), "index node bound");
    if (bound > 0) ++looseBounds_;
    childLow = &bounds[i];
  }
  high = childHigh;
  return total;
}

uint64_t CdxTag::verify() {
  Guard g(*this, false);
  looseBounds_ = 0;
  int leafDepth = -1;
  CdxEntry high;
  uint32_t prevLeaf = kCdxNoPage;
  uint64_t limit = store_.fileEnd() / kCdxPageSize;
  uint64_t total = verifyNode(header_.root, 0, leafDepth, nullptr, high, prevLeaf);
  if (node(prevLeaf == kCdxNoPage ? header_.root : prevLeaf).right != kCdxNoPage)
    throwCorrupt(store_.path(), "index leaf chain");
  if (total > limit * kCdxPageSize) throwCorrupt(store_.path(), "index key count");
  return total;
}

}  // namespace orva::rdd
