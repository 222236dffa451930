// Write-back cache of fixed-size pages of one file, for tables that one owner holds
// exclusively. Reads fill pages from the file; writes change pages in memory and mark the
// changed byte range of the page dirty; flush() writes the dirty ranges back in file order
// (only the bytes changed since the last flush, so flushing after every command stays
// cheap). Pages past the end of the file read as zeros. When the cache is full the least
// recently used page is written back (after the beforeWrite hook, which lets the memo file
// write its header first) and dropped.
// Invariant: outside its dirty range a page equals the file's bytes (or zeros past the end).
// Thread-compatible.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "rdd/posix_file.h"

namespace orva::rdd {

class PageCache {
 public:
  static constexpr size_t kPageSize = 64 * 1024;

  // Bytes below base (the table header, written by its owner) are never written back.
  PageCache(PosixFile& file, uint64_t base, size_t maxPages, std::function<void()> beforeWrite);

  // The logical end of the data: write-back (eviction or flush) stops there.
  void setLimit(uint64_t limit) { limit_ = limit; }

  void read(uint64_t offset, void* out, size_t n);
  void write(uint64_t offset, const void* data, size_t n);
  // Writes every dirty page in file order.
  void flush();
  // Forgets every page (after the file changed underneath, e.g. pack or zap).
  void clear();
  bool dirty() const { return dirtyCount_ > 0; }

 private:
  struct Page {
    std::vector<uint8_t> bytes;
    bool dirty = false;
    uint32_t dirtyFrom = 0, dirtyTo = 0;  // the changed bytes [from, to) while dirty
    std::list<uint64_t>::iterator lru;
  };

  Page& page(uint64_t index);
  void writeBack(uint64_t index, Page& p);
  void evictIfFull();

  PosixFile& file_;
  size_t maxPages_;
  std::function<void()> beforeWrite_;
  std::unordered_map<uint64_t, Page> pages_;
  std::list<uint64_t> lru_;  // most recently used first
  size_t dirtyCount_ = 0;
  uint64_t base_;
  uint64_t limit_ = 0;
};

}  // namespace orva::rdd
