// The B-tree of an NTX tag: cursors, key insertion with page splits, key removal with
// borrowing from and merging with neighbour pages.
//
// A path is the list of (page, slot) from the root down: on a branch page the slot is the
// child descended into; on the last page it is the key the path stands on. Ascending to a
// branch entry (P, s), the key there is key s of P when s < count.
#include <algorithm>

#include "rdd/db_error.h"
#include "rdd/ntx_tag.h"

namespace orva::rdd {

namespace {
// Bounds both the cursor paths and the recursion of subtreeCount. A branch page that links back to
// one of its ancestors would otherwise be descended for ever; at this depth it is reported as
// corruption.
constexpr size_t kMaxDepth = 64;
using Path = std::vector<std::pair<uint32_t, size_t>>;
}  // namespace

// Keeps its place as page references and slots, together with the tag's generation at the last
// step. Insert and remove raise that generation, so a path from before a change is dropped instead
// of followed. The tag is held by reference and must outlive the cursor.
class NtxCursor final : public TagCursor {
 public:
  explicit NtxCursor(NtxTag& tag) : tag_(tag) {}

  bool first() override {
    return guarded([&] {
      restart();
      return descendLeft(tag_.header_.root);
    });
  }
  bool last() override {
    return guarded([&] {
      restart();
      return descendRight(tag_.header_.root);
    });
  }
  bool next() override {
    return guarded([&] {
      if (!valid()) return false;
      countStep();
      auto& [ref, i] = path_.back();
      const NtxPage& p = tag_.page(ref);
      if (!p.leaf()) {
        // The successor of branch key i is the first key of the child to its right, child i + 1.
        // The child reference is read before descendLeft pushes, since a push may reallocate path_
        // and leave i dangling.
        ++i;
        return descendLeft(p.child[i]);
      }
      ++i;
      if (i < p.count()) return true;
      return ascendForward();
    });
  }
  bool prev() override {
    return guarded([&] {
      if (!valid()) return false;
      countStep();
      auto& [ref, i] = path_.back();
      const NtxPage& p = tag_.page(ref);
      if (!p.leaf()) return descendRight(p.child[i]);
      if (i > 0) {
        --i;
        return true;
      }
      return ascendBackward();
    });
  }
  bool seek(std::string_view probe, bool last) override {
    return guarded([&] {
      restart();
      if (!last) return lowerBound(probe, false);
      // The key before the first one after the probe.
      if (!lowerBound(probe, true)) return descendRightFromRoot();
      // With keys A, B, B, D and probe B, lowerBound stands on D and this step back reaches the
      // second B. With a probe before A there is nothing to step back to, and seek answers false.
      return prevRaw();
    });
  }
  bool find(std::string_view key, RecNo recNo) override {
    return guarded([&] {
      restart();
      if (!lowerBound(key, false)) return false;
      // Equal keys are adjacent in key order but may be spread over several leaves and the branch
      // keys between them, so the record is looked for by walking from the first equal key until
      // the key changes.
      while (!path_.empty() && tag_.compare(keyHere(), key) == 0) {
        if (recNoHere() == recNo) return true;
        countStep();
        // nextRaw rather than next, because this already runs inside guarded. At the end of the
        // tree it leaves path_ empty.
        if (!nextRaw()) break;
      }
      path_.clear();
      return false;
    });
  }
  bool valid() const override { return !path_.empty() && gen_ == tag_.generation_; }
  // Copies made by the last step: other readers may trim the tag's pages in between.
  std::string_view key() const override { return key_; }
  RecNo recNo() const override { return recNo_; }

  Path& path() { return path_; }

  // Gives the number of keys before the current one. Each level adds the keys left of its slot and
  // the subtrees left of it; a path ending on a branch key also adds the child just left of that
  // key. Path (root, 1), (leaf, 2) with 3 keys under child 0 gives 1 + 3 + 2 = 6.
  uint64_t rank() {
    uint64_t before = 0;
    {
      auto reading = readScope(tag_);
      if (!valid()) throw DbError(xbase::EG_ARG, kEdbfCorrupt, "Rank of a cursor off the keys", tag_.path_);
      for (size_t level = 0; level < path_.size(); ++level) {
        auto [ref, slot] = path_[level];
        const NtxPage& p = tag_.page(ref);
        std::vector<uint32_t> children(p.child.begin(), p.child.end());
        bool here = level + 1 == path_.size();
        before += slot;
        if (!p.leaf())
          for (size_t j = 0; j < slot + (here ? 1 : 0); ++j) before += tag_.subtreeCount(children[j], level + 1);
      }
    }
    return before;
  }

  // The inverse of rank, counting from zero. With 3 and 4 keys under the root's two children, rank
  // 3 uses up child 0 and stands on root key 0; rank 6 becomes 6 - 3 - 1 = 2, slot 2 of child 1. A
  // rank past the last key answers false.
  bool toRank(uint64_t rank) {
    return guarded([&] {
      restart();
      uint32_t ref = tag_.header_.root;
      while (true) {
        const NtxPage& p = tag_.page(ref);
        std::vector<uint32_t> children(p.child.begin(), p.child.end());
        size_t n = p.count();
        if (p.leaf()) {
          if (rank >= n) return false;
          push(ref, static_cast<size_t>(rank));
          return true;
        }
        bool descended = false;
        for (size_t j = 0; j <= n && !descended; ++j) {
          uint64_t c = tag_.subtreeCount(children[j], path_.size() + 1);
          if (rank < c) {
            push(ref, j);
            ref = children[j];
            descended = true;
          } else {
            rank -= c;
            if (j < n) {
              if (rank == 0) {
                push(ref, j);
                return true;
              }
              --rank;
            }
          }
        }
        if (!descended) return false;
      }
    });
  }

 private:
  // Every step runs under the tag's read bracket; a cursor made stale by a change of the
  // file is invalid (the order layer finds its place again by key and record).
  template <class F>
  bool guarded(F&& f) {
    // The key and record are copied out while the read bracket is still open, so key() and recNo()
    // need no page afterwards. A step that fails or throws leaves an empty path, hence an invalid
    // cursor.
    bool ok = false;
    try {
      auto reading = readScope(tag_);
      if (gen_ != tag_.generation_) path_.clear();
      gen_ = tag_.generation_;
      ok = f();
      if (ok) {
        const NtxPage& p = tag_.page(path_.back().first);
        key_.assign(tag_.keyAt(p, path_.back().second));
        recNo_ = p.recNo[path_.back().second];
      }
    } catch (...) {
      path_.clear();
      throw;
    }
    if (!ok) path_.clear();
    return ok;
  }
  // The entry the path stands on. REQUIRES: inside a read bracket.
  std::string_view keyHere() { return tag_.keyAt(tag_.page(path_.back().first), path_.back().second); }
  RecNo recNoHere() { return tag_.page(path_.back().first).recNo[path_.back().second]; }
  // A walk of a sound tree meets each key once; more steps than the file can hold keys mean
  // pages linked more than once (a damaged file), which would otherwise walk without end.
  void restart() {
    path_.clear();
    steps_ = 0;
  }
  void countStep() {
    // For a file of ten pages and maxKeys of 20 the limit is 11 * 21 = 231 steps.
    uint64_t limit = (tag_.fileEnd_ / kNtxPageSize + 1) * (uint64_t(tag_.header_.maxKeys) + 1);
    if (++steps_ > limit) throwCorrupt(tag_.path_, "index pages linked more than once");
  }
  void push(uint32_t ref, size_t slot) {
    if (path_.size() >= kMaxDepth) throwCorrupt(tag_.path_, "index page loop");
    path_.push_back({ref, slot});
  }
  bool descendLeft(uint32_t ref) {
    while (true) {
      const NtxPage& p = tag_.page(ref);
      push(ref, 0);
      if (p.leaf()) break;
      ref = p.child[0];
    }
    // An empty leaf, such as the root of an empty tree, has no key to stand on, so the next one is
    // looked for above it.
    if (tag_.page(path_.back().first).count() > 0) return true;
    return ascendForward();
  }
  bool descendRight(uint32_t ref) {
    while (true) {
      const NtxPage& p = tag_.page(ref);
      if (p.leaf()) {
        if (p.count() == 0) {
          push(ref, 0);
          return ascendBackward();
        }
        push(ref, p.count() - 1);
        return true;
      }
      // Slot count() means the rightmost child and has no key of its own; ascendBackward turns it
      // into the last key, count() - 1.
      push(ref, p.count());
      ref = p.child[p.count()];
    }
  }
  bool descendRightFromRoot() {
    path_.clear();
    return descendRight(tag_.header_.root);
  }
  // Leaves the finished page, then climbs past each branch whose last child was the one descended
  // into. Where the slot s is below count, key s is the one that follows child s, so the slot
  // already points at it.
  bool ascendForward() {
    path_.pop_back();
    while (!path_.empty() && path_.back().second >= tag_.page(path_.back().first).count()) path_.pop_back();
    return !path_.empty();
  }
  // The key before child s is key s - 1, hence the decrement; a branch entered through child 0 has
  // no earlier key and is left as well.
  bool ascendBackward() {
    path_.pop_back();
    while (!path_.empty() && path_.back().second == 0) path_.pop_back();
    if (path_.empty()) return false;
    --path_.back().second;
    return true;
  }
  bool nextRaw() {
    auto& [ref, i] = path_.back();
    const NtxPage& p = tag_.page(ref);
    ++i;
    if (!p.leaf()) return descendLeft(p.child[i]);
    if (i < p.count()) return true;
    return ascendForward();
  }
  bool prevRaw() {
    auto& [ref, i] = path_.back();
    const NtxPage& p = tag_.page(ref);
    if (!p.leaf()) return descendRight(p.child[i]);
    if (i > 0) {
      --i;
      return true;
    }
    return ascendBackward();
  }
  // The first key not before the probe (upper: the first key after it).
  bool lowerBound(std::string_view probe, bool upper) {
    path_.clear();
    uint32_t ref = tag_.header_.root;
    while (true) {
      const NtxPage& p = tag_.page(ref);
      size_t lo = 0, hi = p.count();
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = tag_.compare(tag_.keyAt(p, mid), probe);
        if (upper ? c <= 0 : c < 0) lo = mid + 1;
        else hi = mid;
      }
      // On a branch, key lo already satisfies the search, but an earlier match may lie in child
      // lo, so the descent goes on. If the leaf holds none, ascending comes back to key lo.
      push(ref, lo);
      if (p.leaf()) {
        if (lo < p.count()) return true;
        return ascendForward();
      }
      ref = p.child[lo];
    }
  }

  NtxTag& tag_;
  Path path_;
  uint64_t gen_ = 0;
  uint64_t steps_ = 0;
  std::string key_;
  RecNo recNo_ = 0;
};

std::unique_ptr<TagCursor> NtxTag::cursor() { return std::make_unique<NtxCursor>(*this); }

// Counts the keys of a page and everything below it, remembered per page until the generation
// changes. A branch of 2 keys over leaves of 3, 4 and 5 keys gives 14.
uint64_t NtxTag::subtreeCount(uint32_t ref, size_t depth) {
  {
    std::lock_guard lock(countsMu_);
    if (countsGeneration_ != generation_) {
      subtreeCounts_.clear();
      countsGeneration_ = generation_;
    }
    auto it = subtreeCounts_.find(ref);
    if (it != subtreeCounts_.end()) return it->second;
  }
  // Counted outside the lock: two readers may count the same subtree, with the same answer.
  if (depth > kMaxDepth) throwCorrupt(path_, "index page loop");
  const NtxPage& p = page(ref);
  uint64_t n = p.count();
  if (!p.leaf()) {
    std::vector<uint32_t> children(p.child.begin(), p.child.end());
    for (uint32_t c : children) n += subtreeCount(c, depth + 1);
  }
  std::lock_guard lock(countsMu_);
  // The lock was released during the count, so the result is stored only if the remembered counts
  // still belong to the current generation.
  if (countsGeneration_ == generation_) subtreeCounts_[ref] = n;
  return n;
}

// The cursor must be one made by this kind of tag; the reference cast throws std::bad_cast for
// another type.
uint64_t NtxTag::keysBefore(TagCursor& c) { return dynamic_cast<NtxCursor&>(c).rank(); }

bool NtxTag::goToRank(TagCursor& c, uint64_t rank) { return dynamic_cast<NtxCursor&>(c).toRank(rank); }

namespace {

// The new child goes in front of the one that was at slot i, which thereby becomes the child right
// of the new key. Keys lie end to end in one string, so the key must be exactly kl bytes long.
void insertItem(NtxPage& p, size_t i, std::string_view key, RecNo recNo, uint32_t leftChild, size_t kl) {
  p.keys.insert(i * kl, key);
  p.recNo.insert(p.recNo.begin() + static_cast<long>(i), recNo);
  p.child.insert(p.child.begin() + static_cast<long>(i), leftChild);
}

// The child slot is given apart from the key slot because a merge drops the child to the right of
// the separator, while the other callers drop the one at the same slot.
void eraseItem(NtxPage& p, size_t i, size_t childSlot, size_t kl) {
  p.keys.erase(i * kl, kl);
  p.recNo.erase(p.recNo.begin() + static_cast<long>(i));
  p.child.erase(p.child.begin() + static_cast<long>(childSlot));
}

}  // namespace

bool NtxTag::insert(std::string_view key, RecNo recNo) {
  if (key.size() != header_.keyLength) throw DbError(xbase::EG_CORRUPTION, 1054, "Invalid key length", path_);
  {
    auto writing = writeScope(*this);
    if (header_.unique) {
      NtxCursor c(*this);
      if (c.seek(key, false) && compare(c.key(), key) == 0) {
        endWrite();
        return false;
      }
    }
    // Descend to the leaf position after every equal key.
    Path path;
    uint32_t ref = header_.root;
    while (true) {
      if (path.size() >= kMaxDepth) throwCorrupt(path_, "index page loop");
      const NtxPage& p = page(ref);
      size_t lo = 0, hi = p.count();
      while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (compare(keyAt(p, mid), key) <= 0) lo = mid + 1;
        else hi = mid;
      }
      path.push_back({ref, lo});
      if (p.leaf()) break;
      ref = p.child[lo];
    }
    NtxPage& leaf = writablePage(path.back().first);
    // Leaves carry child entries too, filled with 0 here, so that splits, borrows and merges can
    // treat leaves and branches alike.
    insertItem(leaf, path.back().second, key, recNo, 0, header_.keyLength);
    ++generation_;
    splitUpwards(path);
  }
  return true;
}

// Works from the leaf towards the root and stops at the first page that is not overfull. With
// maxKeys 4, a page of 5 keys has m = 2: keys 0 and 1 stay, key 2 moves up, keys 3 and 4 go to the
// new right page. Children 0 to 2 stay and 3 to 5 move.
void NtxTag::splitUpwards(Path& path) {
  const size_t kl = header_.keyLength;
  for (size_t level = path.size(); level-- > 0;) {
    uint32_t ref = path[level].first;
    if (page(ref).count() <= header_.maxKeys) return;
    uint32_t rightRef = allocPage();
    NtxPage& left = writablePage(ref);
    NtxPage& right = writablePage(rightRef);
    size_t n = left.count(), m = n / 2;
    right.recNo.assign(left.recNo.begin() + static_cast<long>(m + 1), left.recNo.end());
    right.keys = left.keys.substr((m + 1) * kl);
    right.child.assign(left.child.begin() + static_cast<long>(m + 1), left.child.end());
    std::string upKey = left.keys.substr(m * kl, kl);
    uint32_t upRec = left.recNo[m];
    left.recNo.resize(m);
    left.keys.resize(m * kl);
    left.child.resize(m + 1);
    // The root has no parent to take the middle key, so a new root is made with that one key and
    // the two halves as children. This is the only place where the tree grows in height.
    if (level == 0) {
      uint32_t rootRef = allocPage();
      NtxPage& root = writablePage(rootRef);
      root.child.clear();
      root.recNo.clear();
      root.keys.clear();
      insertItem(root, 0, upKey, upRec, ref, kl);
      root.child.push_back(rightRef);
      header_.root = rootRef;
      headerDirty_ = true;
      return;
    }
    NtxPage& parent = writablePage(path[level - 1].first);
    size_t s = path[level - 1].second;
    // This puts ref at slot s and pushes its old entry to s + 1, which is then overwritten with
    // the new right page.
    insertItem(parent, s, upKey, upRec, ref, kl);
    parent.child[s + 1] = rightRef;
  }
}

bool NtxTag::remove(std::string_view key, RecNo recNo) {
  if (key.size() != header_.keyLength) return false;
  {
    auto writing = writeScope(*this);
    NtxCursor c(*this);
    if (!c.find(key, recNo)) {
      endWrite();
      return false;
    }
    Path path = c.path();
    const size_t kl = header_.keyLength;
    // Copies, not references: the path is extended below, and ref and i must still name the branch
    // entry afterwards.
    auto [ref, i] = path.back();
    if (!page(ref).leaf()) {
      // Replace the key by its predecessor, the last key of the left subtree's rightmost leaf.
      uint32_t sub = page(ref).child[i];
      while (true) {
        if (path.size() >= kMaxDepth) throwCorrupt(path_, "index page loop");
        const NtxPage& p = page(sub);
        if (p.leaf()) {
          if (p.count() == 0) throwCorrupt(path_, "empty index leaf");
          path.push_back({sub, p.count() - 1});
          break;
        }
        path.push_back({sub, p.count()});
        sub = p.child[p.count()];
      }
      const NtxPage& leaf = page(path.back().first);
      std::string predKey = leaf.keys.substr(path.back().second * kl, kl);
      uint32_t predRec = leaf.recNo[path.back().second];
      // The predecessor takes over the branch slot, which keeps the key order, and the path now
      // ends on its old place in the leaf. The actual erasure is thus done in a leaf in both
      // cases.
      NtxPage& branch = writablePage(ref);
      branch.keys.replace(i * kl, kl, predKey);
      branch.recNo[i] = predRec;
    }
    NtxPage& leaf = writablePage(path.back().first);
    eraseItem(leaf, path.back().second, path.back().second, kl);
    ++generation_;
    fixUnderflow(path);
  }
  return true;
}

// Restores the minimum of halfKeys from the leaf upwards. A borrow ends the work, since the parent
// keeps its number of keys; a merge takes a key from the parent, which is then checked in turn.
// The root is exempt from the minimum.
void NtxTag::fixUnderflow(Path& path) {
  const size_t kl = header_.keyLength;
  const size_t half = header_.halfKeys;
  for (size_t level = path.size() - 1; level > 0; --level) {
    uint32_t ref = path[level].first;
    if (page(ref).count() >= half) return;
    uint32_t parentRef = path[level - 1].first;
    size_t s = path[level - 1].second;
    const NtxPage& parentView = page(parentRef);
    // Reference 0 stands for a neighbour that does not exist.
    uint32_t leftRef = s > 0 ? parentView.child[s - 1] : 0;
    uint32_t rightRef = s < parentView.count() ? parentView.child[s + 1] : 0;
    // Only a neighbour above half can give a key and still keep the minimum itself.
    if (leftRef != 0 && page(leftRef).count() > half) {
      // Borrow the left neighbour's last key through the separator.
      NtxPage& left = writablePage(leftRef);
      NtxPage& p = writablePage(ref);
      NtxPage& parent = writablePage(parentRef);
      // The separator must be copied down before it is overwritten with the left page's last key.
      // The left page's last child moves along and becomes the first child here.
      insertItem(p, 0, std::string_view(parent.keys).substr((s - 1) * kl, kl), parent.recNo[s - 1],
                 left.child.back(), kl);
      size_t last = left.count() - 1;
      parent.keys.replace((s - 1) * kl, kl, left.keys, last * kl, kl);
      parent.recNo[s - 1] = left.recNo[last];
      left.child.pop_back();
      left.keys.resize(last * kl);
      left.recNo.pop_back();
      return;
    }
    if (rightRef != 0 && page(rightRef).count() > half) {
      // Borrow the right neighbour's first key through the separator.
      NtxPage& right = writablePage(rightRef);
      NtxPage& p = writablePage(ref);
      NtxPage& parent = writablePage(parentRef);
      // The mirror case: the separator goes to the end of this page, the right page's first child
      // follows it, and the right page's first key becomes the separator.
      p.keys.append(parent.keys, s * kl, kl);
      p.recNo.push_back(parent.recNo[s]);
      p.child.push_back(right.child.front());
      parent.keys.replace(s * kl, kl, right.keys, 0, kl);
      parent.recNo[s] = right.recNo[0];
      eraseItem(right, 0, 0, kl);
      return;
    }
    // Merge with a neighbour: left part + separator + right part into the left page.
    size_t sep = leftRef != 0 ? s - 1 : s;
    uint32_t intoRef = leftRef != 0 ? leftRef : ref;
    uint32_t fromRef = leftRef != 0 ? ref : rightRef;
    if (fromRef == 0) throwCorrupt(path_, "index branch page without neighbours");
    NtxPage& into = writablePage(intoRef);
    NtxPage& from = writablePage(fromRef);
    NtxPage& parent = writablePage(parentRef);
    // Neither neighbour could lend, so the merged page has at most half + 1 + (half - 1) keys.
    // With half at 2, a left page of 2, the separator and a page of 1 make 4.
    into.keys.append(parent.keys, sep * kl, kl);
    into.recNo.push_back(parent.recNo[sep]);
    into.keys.append(from.keys);
    into.recNo.insert(into.recNo.end(), from.recNo.begin(), from.recNo.end());
    into.child.insert(into.child.end(), from.child.begin(), from.child.end());
    // Removes the separator and the reference to the page on its right, which is the one emptied
    // into the other and freed below.
    eraseItem(parent, sep, sep + 1, kl);
    parent.child[sep] = intoRef;
    freePage(fromRef);
  }
  // The root: an empty branch root gives way to its only child.
  uint32_t rootRef = path[0].first;
  // Merging the root's last two children takes its only key; the tree then loses one level. A root
  // that is a leaf may stay empty.
  const NtxPage& root = page(rootRef);
  if (root.count() == 0 && !root.leaf()) {
    header_.root = root.child[0];
    headerDirty_ = true;
    freePage(rootRef);
  }
}

}  // namespace orva::rdd
