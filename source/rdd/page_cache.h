// Write-back cache of fixed-size pages of one file, for tables that one owner holds
// exclusively. Reads fill pages from the file; writes change pages in memory and mark the
// changed byte range of the page dirty; flush() writes the dirty ranges back in file order
// (only the bytes changed since the last flush, so flushing after every command stays
// cheap; neighbouring dirty pages go out in one write). Pages past the end of the file read
// as zeros. When the cache is full the least recently used page is written back (after the
// beforeWrite hook, which lets the memo file write its header first) and its frame reused.
//
// Pages are small (the owner picks the size) so that a miss in random order (records or
// memo blocks read in key order) costs little; the third miss in a row on the page after
// the one before reads a run of the following pages in one call, so that scans in file
// order stay as cheap as with large pages. Frames are allocated as the cache grows up to
// maxBytes, so a small file costs its size only. Pages are found through a table indexed
// by page number, in chunks made as they are used. Pages appended past the end of the file
// go to the file in runs as soon as they are written in full, and their frames take the next
// appended pages: an append of any size keeps a few frames (fresh memory costs the kernel's
// zeroing on top of the copy) instead of growing the cache by the size of the data.
// Invariant: outside its dirty range a page equals the file's bytes (or zeros past the end).
//
// Thread-safety: reads may run on many threads at once while no thread writes; writes,
// flush() and clear() need the cache alone. Reads share the bookkeeping (page table, LRU
// list, read-ahead state) under one mutex of this cache, held to find a page and copy from
// it; the file is read outside it, so a miss of one reader does not stall the hits of the
// others. Concurrent reads need a clean cache (the server writes every change through after
// each command): evicting a dirty page writes the file, which is a write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "rdd/adaptive_mutex.h"
#include "rdd/posix_file.h"

namespace orva::rdd {

class PageCache {
 public:
  // Bytes read in one call once misses run in file order.
  static constexpr size_t kReadAheadBytes = 128 * 1024;

  // Bytes below base (the table header, written by its owner) are never written back.
  // pageSize: a power of two; maxBytes: the memory the pages may take (at least two pages).
  PageCache(PosixFile& file, uint64_t base, size_t pageSize, size_t maxBytes, std::function<void()> beforeWrite);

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
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Frame {
    uint64_t index = 0;
    uint8_t* bytes = nullptr;  // in one of slabs_
    uint32_t newer = kNone, older = kNone;  // the LRU list
    bool dirty = false;
    bool fresh = false;  // read wholly past the end of the file and not yet written in full
    uint32_t dirtyFrom = 0, dirtyTo = 0;  // the changed bytes [from, to) while dirty
  };

  static constexpr size_t kChunkPages = 4096;  // page-table entries made at a time

  Frame& page(uint64_t index);
  // The read path: copies from the cached page, or reads the page (and its read-ahead run)
  // outside the lock and installs what no other reader installed meanwhile.
  void readPage(uint64_t index, size_t in, uint8_t* dst, size_t take);
  // How many pages a miss at index reads (the read-ahead decision). REQUIRES: mu_ held.
  size_t missRun(uint64_t index);
  // Puts the run of pages read from the file into frames, keeping those already cached;
  // answers the frame of the first. REQUIRES: mu_ held on the read path.
  uint32_t install(uint64_t index, size_t run, const uint8_t* bytes, size_t got);
  uint32_t slotOf(uint64_t index) const {
    const uint64_t chunk = index / kChunkPages;
    return chunk < table_.size() && table_[chunk] ? table_[chunk][index % kChunkPages] : kNone;
  }
  void setSlot(uint64_t index, uint32_t slot);
  uint32_t load(uint64_t index);
  uint32_t takeFrame();
  void writeBack(Frame& f);
  void toFront(uint32_t slot);
  void unlink(uint32_t slot);
  void markDirty(Frame& f, uint32_t slot, uint32_t from, uint32_t to);
  // A fresh page written in full joins the run of appended pages; see writeAppended().
  void appended(uint32_t slot);
  void writeAppended();

  PosixFile& file_;
  AdaptiveMutex mu_;  // the bookkeeping below, on the read path
  size_t pageSize_;
  unsigned pageShift_;
  size_t maxPages_;
  std::function<void()> beforeWrite_;
  struct FreeSlab {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // Frame memory in blocks of 2 MB: past the first, in huge pages where the system has them,
  // so that reads in random order over a large cache do not miss the TLB at every page.
  std::vector<std::unique_ptr<uint8_t, FreeSlab>> slabs_;
  size_t slabUsed_ = 0, slabBytes_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::unique_ptr<uint32_t[]>> table_;  // page index -> frame, by chunk
  uint32_t newest_ = kNone, oldest_ = kNone;
  uint64_t lastIndex_ = UINT64_MAX;  // the page of the last access, found without the map
  uint32_t lastSlot_ = kNone;
  uint64_t lastMiss_ = UINT64_MAX;
  int missRun_ = 0;  // misses in a row, each on the page after the one before
  std::vector<uint32_t> dirtySlots_;  // frames made dirty since the last flush (may repeat)
  std::vector<uint8_t> runBuffer_;    // read-ahead and coalesced write-back
  std::vector<uint32_t> appended_;    // fresh pages written in full, in file order
  std::vector<uint32_t> spare_;       // frames of appended pages gone to the file
  size_t dirtyCount_ = 0;
  uint64_t writeBacks_ = 0;  // pages written back: a read made outside the lock may be stale
  uint64_t base_;
  uint64_t limit_ = 0;
};

}  // namespace orva::rdd
