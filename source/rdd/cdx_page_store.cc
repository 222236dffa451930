#include "rdd/cdx_page_store.h"

#include <algorithm>
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

CdxPageStore::CdxPageStore(PosixFile file, bool shared, size_t maxCachedNodes)
    : file_(std::move(file)), shared_(shared), maxCached_(maxCachedNodes) {
  fileEnd_ = file_.size();
}

void CdxPageStore::loadDirectory() {
  fileEnd_ = file_.size();
  if (fileEnd_ < kCdxHeaderSize + kCdxPageSize) throwCorrupt(path(), "index file too short");
  uint8_t buf[kCdxHeaderSize];
  file_.readExact(0, buf, sizeof buf);
  directory_ = cdxParseHeader(buf, fileEnd_, path());
  if (!directory_.isDirectory() || directory_.keyLen != 10) throwCorrupt(path(), "index tag directory");
  diskFreeHead_ = directory_.freePage;
  diskDirectoryRoot_ = directory_.root;
  if (directory_.freePage != 0 && directory_.freePage != kCdxNoPage && !validPage(directory_.freePage))
    throwCorrupt(path(), "index free list");
  directoryDirty_ = false;
}

CdxTagHeader CdxPageStore::readHeader(uint32_t offset) {
  if (offset == 0) return directory_;
  auto it = dirtyHeaders_.find(offset);
  if (it != dirtyHeaders_.end()) return it->second;
  if (offset % kCdxPageSize != 0 || offset < kCdxHeaderSize || uint64_t{offset} + kCdxHeaderSize > fileEnd_)
    throwCorrupt(path(), "index tag header offset");
  uint8_t buf[kCdxHeaderSize];
  file_.readExact(offset, buf, sizeof buf);
  CdxTagHeader h = cdxParseHeader(buf, fileEnd_, path());
  if (h.isDirectory()) throwCorrupt(path(), "index tag header");
  return h;
}

void CdxPageStore::writeHeader(uint32_t offset, const CdxTagHeader& header) {
  changedUnderLock_ = true;
  if (offset == 0) {
    // The directory tree's root lives in the directory header with the free list.
    directory_.root = header.root;
    directoryDirty_ = true;
    return;
  }
  dirtyHeaders_[offset] = header;
}

CdxNode& CdxPageStore::node(uint32_t offset, uint32_t keyLen, uint8_t pad) {
  {
    std::lock_guard lock(nodesMu_);
    auto it = nodes_.find(offset);
    if (it != nodes_.end()) {
      Cached& c = it->second;
      // A page of another tree (another key length) is a broken pointer.
      if (c.node.keyLen != keyLen) throwCorrupt(path(), "index page shared by two tags");
      c.lastUse = ++useTick_;
      if (c.pad == pad) return c.node;
      // The tag learnt its key type after this page was read (as its order opens, before
      // any reader runs): decode it again.
      if (c.node.count() == 0 || !c.dirty) {
        c.pad = c.node.pad = pad;
        c.node.sizeKnown = false;
        if (c.node.count() == 0) return c.node;
      } else {
        throwCorrupt(path(), "index page shared by two tags");
      }
      nodes_.erase(it);
    }
  }
  // Read and decoded outside the lock: another reader may load the same node meanwhile.
  if (!validPage(offset)) throwCorrupt(path(), "index page offset");
  uint8_t buf[kCdxPageSize];
  file_.readExact(offset, buf, sizeof buf);
  Cached c;
  c.node = cdxDecodeNode(buf, keyLen, pad, path());
  c.pad = pad;
  std::lock_guard lock(nodesMu_);
  auto [it, fresh] = nodes_.try_emplace(offset, std::move(c));
  it->second.lastUse = ++useTick_;
  if (fresh && nodes_.size() > maxCached_) trimWanted_.store(true, std::memory_order_relaxed);
  return it->second.node;
}

void CdxPageStore::markDirty(uint32_t offset) {
  auto it = nodes_.find(offset);
  if (it != nodes_.end() && !it->second.dirty) {
    it->second.dirty = true;
    dirtyNodes_.push_back(offset);
  }
  ++generation_;
  changedUnderLock_ = true;
}

uint32_t CdxPageStore::allocateNode(uint32_t keyLen, uint8_t pad, bool leaf) {
  uint32_t offset;
  uint32_t head = directory_.freePage;
  if (head != 0 && head != kCdxNoPage) {
    if (!validPage(head)) throwCorrupt(path(), "index free list");
    uint32_t next = freeLink(head);
    if (next != 0 && next != kCdxNoPage && (!validPage(next) || next == head)) throwCorrupt(path(), "index free list");
    directory_.freePage = next == kCdxNoPage ? 0 : next;
    directoryDirty_ = true;
    listPopped_ = true;
    offset = head;
    nodes_.erase(offset);
  } else {
    offset = static_cast<uint32_t>(fileEnd_);
    if (fileEnd_ + kCdxPageSize > 0xFFFFFE00u) throw DbError(xbase::EG_LIMIT, kEdbfLimitExceeded, "Index file too large", path());
    fileEnd_ += kCdxPageSize;
  }
  Cached c;
  c.node.keyLen = keyLen;
  c.node.leaf = leaf;
  c.node.pad = pad;
  c.pad = pad;
  c.dirty = true;
  c.lastUse = ++useTick_;
  nodes_[offset] = std::move(c);
  dirtyNodes_.push_back(offset);
  ++generation_;
  changedUnderLock_ = true;
  return offset;
}

uint32_t CdxPageStore::allocateHeaderPages() {
  // Two adjacent pages at the head of the free list (a dropped tag's header) are reused.
  uint32_t head = directory_.freePage;
  if (head != 0 && head != kCdxNoPage && validPage(head) && validPage(head + kCdxPageSize)) {
    if (freeLink(head) == head + kCdxPageSize) {
      uint32_t next = freeLink(head + kCdxPageSize);
      if (next == 0 || next == kCdxNoPage || (validPage(next) && next != head && next != head + kCdxPageSize)) {
        directory_.freePage = next == kCdxNoPage ? 0 : next;
        directoryDirty_ = true;
        changedUnderLock_ = true;
        listPopped_ = true;
        nodes_.erase(head);
        nodes_.erase(head + kCdxPageSize);
        return head;
      }
    }
  }
  auto offset = static_cast<uint32_t>(fileEnd_);
  if (fileEnd_ + kCdxHeaderSize > 0xFFFFFE00u) throw DbError(xbase::EG_LIMIT, kEdbfLimitExceeded, "Index file too large", path());
  fileEnd_ += kCdxHeaderSize;
  changedUnderLock_ = true;
  return offset;
}

void CdxPageStore::freePage(uint32_t offset) {
  nodes_.erase(offset);
  dirtyHeaders_.erase(offset);
  // Not reusable before the next flush: until the headers on disk stop pointing at it, the
  // page may still belong to a tree there, and giving it to another tree could make one
  // tree's pages part of another after a crash.
  pendingFree_.push_back(offset);
  ++generation_;
  changedUnderLock_ = true;
}

uint32_t CdxPageStore::freeLink(uint32_t page) {
  uint8_t buf[4];
  file_.readExact(page, buf, sizeof buf);
  return getLe32(buf);
}

namespace {

// Pages written in file order go out in one call per run of neighbouring pages (a rebuild
// writes thousands), the bytes as they would be page by page.
class PageRun {
 public:
  explicit PageRun(PosixFile& file) : file_(file) {}
  // The buffer for the page at `offset`, written by finish() or by the next page out of run.
  uint8_t* page(uint64_t offset) {
    if (!bytes_.empty() && (offset != start_ + bytes_.size() || bytes_.size() >= kMaxRun)) finish();
    if (bytes_.empty()) start_ = offset;
    bytes_.resize(bytes_.size() + kCdxPageSize);
    return bytes_.data() + bytes_.size() - kCdxPageSize;
  }
  void finish() {
    if (!bytes_.empty()) file_.writeAt(start_, bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  static constexpr size_t kMaxRun = 256 * 1024;
  PosixFile& file_;
  uint64_t start_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace

void CdxPageStore::writeNode(uint32_t offset, const Cached& c) {
  uint8_t buf[kCdxPageSize];
  cdxEncodeNode(c.node, c.pad, buf);
  file_.writeAt(offset, buf, sizeof buf);
}

// Pages taken from the free list are still listed by the directory header on disk; before
// anything is written into them the header drops them from the list (keeping the rest of
// what the disk holds), so that a crash cannot leave a list running through live pages.
void CdxPageStore::publishFreeHead() {
  if (directory_.freePage == diskFreeHead_ || !listPopped_) return;
  CdxTagHeader onDisk = directory_;
  onDisk.root = diskDirectoryRoot_;
  uint8_t buf[kCdxHeaderSize];
  cdxBuildHeader(onDisk, buf);
  file_.writeAt(0, buf, sizeof buf);
  diskFreeHead_ = directory_.freePage;
  listPopped_ = false;
}

void CdxPageStore::flush() {
  if (file_.readOnly()) return;
  // Every change marks the store; a flush after a command that changed nothing is free.
  if (!changedUnderLock_ && !directoryDirty_ && dirtyHeaders_.empty() && pendingFree_.empty()) return;
  publishFreeHead();
  std::sort(dirtyNodes_.begin(), dirtyNodes_.end());
  dirtyNodes_.erase(std::unique(dirtyNodes_.begin(), dirtyNodes_.end()), dirtyNodes_.end());
  PageRun run(file_);
  for (uint32_t off : dirtyNodes_) {
    auto it = nodes_.find(off);
    if (it == nodes_.end() || !it->second.dirty) continue;
    cdxEncodeNode(it->second.node, it->second.pad, run.page(off));
    it->second.dirty = false;
  }
  run.finish();
  dirtyNodes_.clear();
  for (auto& [off, h] : dirtyHeaders_) {
    uint8_t buf[kCdxHeaderSize];
    cdxBuildHeader(h, buf);
    file_.writeAt(off, buf, sizeof buf);
  }
  dirtyHeaders_.clear();
  // The trees on disk no longer use the freed pages: chain them in front of the list (each
  // holds the next one's offset, then zeros); the directory header below publishes them.
  for (size_t i = 0; i < pendingFree_.size(); ++i) {
    uint8_t* buf = run.page(pendingFree_[i]);
    std::memset(buf, 0, kCdxPageSize);
    putLe32(buf, i + 1 < pendingFree_.size() ? pendingFree_[i + 1] : directory_.freePage);
  }
  run.finish();
  if (!pendingFree_.empty()) {
    directory_.freePage = pendingFree_.front();
    directoryDirty_ = true;
    pendingFree_.clear();
  }
  if (changedUnderLock_ || directoryDirty_) {
    ++directory_.changeCounter;
    uint8_t buf[kCdxHeaderSize];
    cdxBuildHeader(directory_, buf);
    file_.writeAt(0, buf, sizeof buf);
    diskFreeHead_ = directory_.freePage;
    diskDirectoryRoot_ = directory_.root;
    listPopped_ = false;
    directoryDirty_ = false;
    changedUnderLock_ = false;
  }
  // Pages allocated but never written (a tag created and dropped) still belong to the file.
  if (file_.size() < fileEnd_) file_.truncate(fileEnd_);
}

void CdxPageStore::trim() {
  // A reader that opened its bracket meanwhile holds no node yet: it waits for the lock.
  std::lock_guard lock(nodesMu_);
  if (nodes_.size() <= maxCached_ || readDepth_ > 0) return;
  trimWanted_.store(false, std::memory_order_relaxed);
  std::vector<std::pair<uint64_t, uint32_t>> byAge;
  byAge.reserve(nodes_.size());
  for (auto& [off, c] : nodes_) byAge.emplace_back(c.lastUse, off);
  std::sort(byAge.begin(), byAge.end());
  size_t drop = nodes_.size() - maxCached_ / 2;
  for (size_t i = 0; i < drop; ++i) {
    auto it = nodes_.find(byAge[i].second);
    if (it->second.dirty) {
      if (shared_ && writeDepth_ == 0) continue;  // cannot happen: changes need the write lock
      publishFreeHead();
      writeNode(it->first, it->second);
    }
    nodes_.erase(it);
  }
}

void CdxPageStore::dropCache() {
  nodes_.clear();
  dirtyNodes_.clear();
  dirtyHeaders_.clear();
  pendingFree_.clear();
  ++generation_;
}

void CdxPageStore::reset() {
  dropCache();
  fileEnd_ = file_.size();
  diskFreeHead_ = diskDirectoryRoot_ = 0;
  listPopped_ = false;
  directoryDirty_ = false;
  changedUnderLock_ = false;
}

void CdxPageStore::checkExternalChange() {
  uint64_t size = file_.size();
  // A bag being created has no header yet; there is nothing to refresh.
  if (size == 0 && fileEnd_ == 0) return;
  uint8_t buf[kCdxHeaderSize];
  file_.readExact(0, buf, sizeof buf);
  CdxTagHeader now = cdxParseHeader(buf, size, path());
  if (now.changeCounter != directory_.changeCounter || now.freePage != directory_.freePage ||
      now.root != directory_.root || size != fileEnd_) {
    dropCache();
    ++externalEpoch_;
    directory_ = now;
    diskFreeHead_ = now.freePage;
    diskDirectoryRoot_ = now.root;
    fileEnd_ = size;
  }
}

void CdxPageStore::lock(bool write) {
  if (!shared_) {
    ++readDepth_;
    return;
  }
  if (readDepth_ == 0) {
    if (!file_.lockRange(kCdxLockOffset, 1, write, true))
      throw DbError(xbase::EG_LOCK, kEdbfLock, "Index lock failed", path());
    writeDepth_ = write ? 1 : 0;
    try {
      checkExternalChange();
    } catch (...) {
      file_.unlockRange(kCdxLockOffset, 1);
      writeDepth_ = 0;
      throw;
    }
  } else if (write && writeDepth_ == 0) {
    // Upgrade: another writer may have changed the bag in between.
    if (!file_.lockRange(kCdxLockOffset, 1, true, true))
      throw DbError(xbase::EG_LOCK, kEdbfLock, "Index lock failed", path());
    writeDepth_ = 1;
    checkExternalChange();
  }
  ++readDepth_;
}

void CdxPageStore::unlock() {
  if (readDepth_ == 0) return;
  if (--readDepth_ > 0 || !shared_) return;
  try {
    if (writeDepth_ > 0) flush();
  } catch (...) {
    writeDepth_ = 0;
    file_.unlockRange(kCdxLockOffset, 1);
    throw;
  }
  writeDepth_ = 0;
  file_.unlockRange(kCdxLockOffset, 1);
}

}  // namespace orva::rdd
