// The pages of one CDX bag: a cache of decoded nodes over the file, the free page list,
// the directory header's change counter and the bag lock of shared use.
//
// Exclusive bags keep changed nodes in memory and write them at flush(). Shared bags work
// under the bag lock (one byte at 0x7FFFFFFE: shared for readers, exclusive for a writer):
// taking it re-reads the directory header and forgets every cached page when another
// program changed the bag (change counter or free list moved); releasing a write lock
// writes the changed pages, then the directory header with the counter raised by one.
// Write order at every flush: nodes, tag headers, the pages freed since the last flush (now
// linked into the free list), directory header. Freed pages are reused only after that, so
// a crash leaves headers that open, trees whose pages belong to no other tree, and files a
// reindex repairs.
//
// Node references stay valid until trim(), which callers run between operations.
//
// Thread-safety: reads (node() inside a lock bracket, readHeader) may run on many threads at
// once while no thread writes; changes, flush, reset and the shared-use lock need the bag
// alone. Readers share the node cache under nodesMu_ (a node is read and decoded outside
// it); trim() drops nodes only when no bracket is open on any thread, so the nodes an
// operation holds stay valid. Shared bags (other programs change the file) refresh inside
// the lock: one thread at a time uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rdd/adaptive_mutex.h"
#include "rdd/cdx_header.h"
#include "rdd/cdx_page.h"
#include "rdd/posix_file.h"
#include "rdd/scope.h"

namespace orva::rdd {

inline constexpr uint64_t kCdxLockOffset = 0x7FFFFFFE;

class CdxPageStore {
 public:
  CdxPageStore(PosixFile file, bool shared, size_t maxCachedNodes = 16384);
  ~CdxPageStore() = default;
  CdxPageStore(const CdxPageStore&) = delete;
  CdxPageStore& operator=(const CdxPageStore&) = delete;

  const std::string& path() const { return file_.path(); }
  bool shared() const { return shared_; }
  bool readOnly() const { return file_.readOnly(); }
  uint64_t fileEnd() const { return fileEnd_; }
  PosixFile& file() { return file_; }

  // The directory header (offset 0) as last read or changed.
  CdxTagHeader& directory() { return directory_; }
  void loadDirectory();
  void markDirectoryDirty() { directoryDirty_ = true; }

  // A tag header: read from the file (validated), written at flush.
  CdxTagHeader readHeader(uint32_t offset);
  void writeHeader(uint32_t offset, const CdxTagHeader& header);

  // The node at `offset` of a tree with that key length and pad byte.
  CdxNode& node(uint32_t offset, uint32_t keyLen, uint8_t pad);
  void markDirty(uint32_t offset);
  // A fresh node on a page from the free list or at the end of the file.
  uint32_t allocateNode(uint32_t keyLen, uint8_t pad, bool leaf);
  // Two adjacent pages at the end of the file for a tag header.
  uint32_t allocateHeaderPages();
  void freePage(uint32_t offset);

  // True when `offset` can be a node page of this file.
  bool validPage(uint32_t offset) const {
    return offset % kCdxPageSize == 0 && offset >= kCdxHeaderSize && uint64_t{offset} + kCdxPageSize <= fileEnd_;
  }

  // Bag lock of shared use, re-entrant. Exclusive bags take no lock (a no-op that succeeds).
  void lock(bool write);
  void unlock();
  auto lockScope(bool write) {
    lock(write);
    return ScopeEnd([this] { unlock(); });
  }
  bool writeLocked() const { return writeDepth_ > 0 || !shared_; }
  // Raised whenever this process or another changed the bag: cursors revalidate on it.
  uint64_t generation() const { return generation_; }
  // Raised only when another program's change made this store forget its pages.
  uint64_t externalEpoch() const { return externalEpoch_; }
  bool locked() const { return readDepth_ > 0; }

  void flush();
  // Drops cached nodes beyond the cache size (writing changed ones first), unless a bracket
  // is open.
  void trim();
  // A reader grew the cache past its size since the last trim.
  bool trimWanted() const { return trimWanted_.load(std::memory_order_relaxed); }
  // Forgets every cached page and header change (after the file was rewritten).
  void reset();

 private:
  struct Cached {
    CdxNode node;
    uint8_t pad = ' ';
    bool dirty = false;
    uint64_t lastUse = 0;
  };
  void writeNode(uint32_t offset, const Cached& c);
  // The next free page after `page` in the list on disk.
  uint32_t freeLink(uint32_t page);
  void dropCache();
  void checkExternalChange();
  void publishFreeHead();

  PosixFile file_;
  bool shared_;
  size_t maxCached_;
  uint64_t fileEnd_ = 0;
  CdxTagHeader directory_;
  bool directoryDirty_ = false;
  AdaptiveMutex nodesMu_;  // nodes_ and useTick_ on the read path
  std::unordered_map<uint32_t, Cached> nodes_;
  std::atomic<bool> trimWanted_{false};
  std::unordered_map<uint32_t, CdxTagHeader> dirtyHeaders_;
  // Nodes made dirty since the last flush (may name nodes since dropped or written), so that
  // a flush after every command costs what it writes, not the size of the cache.
  std::vector<uint32_t> dirtyNodes_;
  // What the directory header on disk says (see publishFreeHead).
  uint32_t diskFreeHead_ = 0;
  uint32_t diskDirectoryRoot_ = 0;
  bool listPopped_ = false;
  std::vector<uint32_t> pendingFree_;  // freed since the last flush, not yet in the list
  uint64_t useTick_ = 0;
  uint64_t generation_ = 0;
  uint64_t externalEpoch_ = 0;
  std::atomic<int> readDepth_{0};  // brackets open on any thread
  int writeDepth_ = 0;
  bool changedUnderLock_ = false;
};

}  // namespace orva::rdd
