/*
 * Keeps file pages in memory frames, reads missing ones on demand and delays writes. The path from
 * a page index to its frame runs through a chunked slot table, while a linked list ordered by last
 * use picks the frame to reuse once the cache is full. Changed bytes reach the file when their
 * frame is reused, when a run of newly appended pages goes out, or in flush(), and are clipped to
 * the range from base_ to limit_. Only readPage() takes mu_, so several threads may call read()
 * together, but write(), flush() and clear() need the cache to themselves.
 */
#include "rdd/page_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

namespace orva::rdd {

namespace {
// A coalesced write-back stops at this many bytes.
constexpr size_t kMaxWriteRun = 256 * 1024;
}  // namespace

// The page size must be a power of two, since offsets are split by shift and mask. However small
// maxBytes is, the cache holds at least two pages.
PageCache::PageCache(PosixFile& file, uint64_t base, size_t pageSize, size_t maxBytes, std::function<void()> beforeWrite)
    : file_(file),
      pageSize_(pageSize),
      pageShift_(static_cast<unsigned>(std::countr_zero(pageSize))),
      maxPages_(std::max<size_t>(maxBytes / pageSize, 2)),
      beforeWrite_(std::move(beforeWrite)),
      base_(base) {}

// Chunks of the table are allocated on first use and filled with kNone, so a large file costs
// table memory only for the regions touched.
void PageCache::setSlot(uint64_t index, uint32_t slot) {
  const uint64_t chunk = index / kChunkPages;
  if (chunk >= table_.size()) table_.resize(chunk + 1);
  if (!table_[chunk]) {
    table_[chunk] = std::make_unique_for_overwrite<uint32_t[]>(kChunkPages);
    std::fill_n(table_[chunk].get(), kChunkPages, kNone);
  }
  table_[chunk][index % kChunkPages] = slot;
}

// Leaves the page's slot in lastSlot_, which write() relies on. A repeated access skips the list
// update because the last page used is already the newest.
PageCache::Frame& PageCache::page(uint64_t index) {
  if (index == lastIndex_) return frames_[lastSlot_];
  uint32_t slot = slotOf(index);
  if (slot != kNone) toFront(slot);
  else slot = load(index);
  lastIndex_ = index;
  lastSlot_ = slot;
  return frames_[slot];
}

size_t PageCache::missRun(uint64_t index) {
  // Misses on the pages after each other are a scan in file order: read ahead, up to the
  // first page already here and never more than a quarter of the cache. A value that spans
  // two pages is no scan.
  size_t run = 1;
  // The UINT64_MAX test is needed because adding 1 to it wraps to 0, and a first miss on page 0
  // would then count as a continuation.
  missRun_ = lastMiss_ != UINT64_MAX && index == lastMiss_ + 1 ? missRun_ + 1 : 1;
  if (missRun_ >= 3) {
    const size_t most = std::min(kReadAheadBytes / pageSize_, maxPages_ / 4);
    while (run < most && slotOf(index + run) == kNone) ++run;
  }
  // Recording the end of the run lets the next miss continue the scan. With a limit of 8 pages,
  // misses on 10, 11 and 12 read 12 to 19 at the third miss, and a miss on 20 then counts as the
  // fourth.
  lastMiss_ = index + run - 1;
  return run;
}

uint32_t PageCache::load(uint64_t index) {
  const size_t run = missRun(index);
  if (run == 1) {
    const uint32_t slot = takeFrame();
    Frame& f = frames_[slot];
    f.index = index;
    f.dirty = false;
    const size_t have = file_.readAt(index * pageSize_, f.bytes, pageSize_);
    if (have < pageSize_) std::memset(f.bytes + have, 0, pageSize_ - have);
    // A page with no bytes in the file is fresh, which makes it a candidate for appended() once it
    // has been filled.
    f.fresh = have == 0;
    setSlot(index, slot);
    f.older = f.newer = kNone;
    toFront(slot);
    return slot;
  }
  runBuffer_.resize(run * pageSize_);
  const size_t got = file_.readAt(index * pageSize_, runBuffer_.data(), run * pageSize_);
  return install(index, run, runBuffer_.data(), got);
}

// Puts the pages of one read into frames and answers the slot of the first. A page that is already
// cached keeps its frame and contents, because another reader may have loaded it while the lock
// was released.
uint32_t PageCache::install(uint64_t index, size_t run, const uint8_t* bytes, size_t got) {
  uint32_t first = kNone;
  // The first page last, so that it is the newest.
  for (size_t k = run; k-- > 0;) {
    uint32_t slot = slotOf(index + k);
    if (slot != kNone) {
      toFront(slot);
    } else {
      slot = takeFrame();
      Frame& f = frames_[slot];
      f.index = index + k;
      f.dirty = false;
      const size_t at = k * pageSize_;
      // A short read covers the run only in part. With 4096-byte pages, a run of 3 and 5000 bytes
      // read, the first page gets 4096 bytes, the second 904 and zeros, and the third is all zeros
      // and fresh.
      const size_t have = got > at ? std::min(got - at, pageSize_) : 0;
      std::memcpy(f.bytes, bytes + at, have);
      if (have < pageSize_) std::memset(f.bytes + have, 0, pageSize_ - have);
      f.fresh = have == 0;
      setSlot(f.index, slot);
      f.older = f.newer = kNone;
      toFront(slot);
    }
    first = slot;
  }
  return first;
}

// Answers a frame that is in neither the list nor the table, so the caller must set its index and
// flags and link it. Spares are used first, then new frames up to maxPages_, and only then is a
// cached page displaced.
uint32_t PageCache::takeFrame() {
  if (!spare_.empty()) {
    const uint32_t slot = spare_.back();
    spare_.pop_back();
    return slot;
  }
  if (frames_.size() < maxPages_) {
    if (slabs_.empty() || slabUsed_ + pageSize_ > slabBytes_) {
      constexpr size_t kSlab = 2 * 1024 * 1024;
      // The first slab is plain memory. Later ones are aligned 2 MB blocks when the whole cache
      // may reach 4 MB, since a huge page needs that alignment.
      const bool huge = !slabs_.empty() && maxPages_ * pageSize_ >= 2 * kSlab;
      slabBytes_ = std::max(pageSize_, std::min(kSlab, (maxPages_ - frames_.size()) * pageSize_));
      void* p = huge ? std::aligned_alloc(kSlab, kSlab) : std::malloc(slabBytes_);
      if (p == nullptr) throw std::bad_alloc();
      if (huge) {
        slabBytes_ = kSlab;
        ::madvise(p, kSlab, MADV_HUGEPAGE);  // a hint: without huge pages all works the same
      }
      slabs_.emplace_back(static_cast<uint8_t*>(p));
      slabUsed_ = 0;
    }
    frames_.emplace_back();
    frames_.back().bytes = slabs_.back().get() + slabUsed_;
    slabUsed_ += pageSize_;
    return static_cast<uint32_t>(frames_.size() - 1);
  }
  // Appended pages leave first: they may be among the oldest (a small cache).
  writeAppended();
  if (!spare_.empty()) {
    const uint32_t slot = spare_.back();
    spare_.pop_back();
    return slot;
  }
  const uint32_t victim = oldest_;
  Frame& f = frames_[victim];
  if (f.dirty) {
    writeBack(f);
    ++writeBacks_;
  }
  unlink(victim);
  setSlot(f.index, kNone);
  // The shortcut for the last page must be dropped with its frame, or the next access to that
  // index would get another page's bytes.
  if (lastSlot_ == victim) lastIndex_ = UINT64_MAX;
  return victim;
}

// Does nothing for a slot outside the list, as its links are kNone and it is neither end.
// toFront() depends on this when it links a new frame.
void PageCache::unlink(uint32_t slot) {
  Frame& f = frames_[slot];
  if (f.newer != kNone) frames_[f.newer].older = f.older;
  else if (newest_ == slot) newest_ = f.older;
  if (f.older != kNone) frames_[f.older].newer = f.newer;
  else if (oldest_ == slot) oldest_ = f.newer;
  f.newer = f.older = kNone;
}

void PageCache::toFront(uint32_t slot) {
  if (newest_ == slot) return;
  unlink(slot);
  Frame& f = frames_[slot];
  f.older = newest_;
  if (newest_ != kNone) frames_[newest_].newer = slot;
  newest_ = slot;
  if (oldest_ == kNone) oldest_ = slot;
}

// Expects a dirty frame, because it lowers dirtyCount_ unconditionally. Changed bytes outside
// base_ to limit_ are not written, yet the frame still becomes clean.
void PageCache::writeBack(Frame& f) {
  uint64_t pageStart = f.index * pageSize_;
  // With 4096-byte pages and base_ at 512, a fully dirty page 0 is written from 512 to 4096.
  uint64_t start = std::max(pageStart + f.dirtyFrom, base_);
  uint64_t end = std::min(pageStart + f.dirtyTo, limit_);
  if (start < end) {
    if (beforeWrite_) beforeWrite_();
    file_.writeAt(start, f.bytes + (start - pageStart), static_cast<size_t>(end - start));
  }
  f.dirty = false;
  --dirtyCount_;
}

// Each frame has a single dirty range that grows to cover all its changes: 0 to 10 and 100 to 110
// become 0 to 110. The bytes between are valid because write() loads the page before changing it.
void PageCache::markDirty(Frame& f, uint32_t slot, uint32_t from, uint32_t to) {
  if (!f.dirty) {
    f.dirty = true;
    f.dirtyFrom = from;
    f.dirtyTo = to;
    ++dirtyCount_;
    // Frames written back by eviction leave stale entries; keep the list near the frame count.
    if (dirtySlots_.size() > 2 * frames_.size() + 16) {
      std::erase_if(dirtySlots_, [&](uint32_t s) { return !frames_[s].dirty; });
      std::sort(dirtySlots_.begin(), dirtySlots_.end());
      dirtySlots_.erase(std::unique(dirtySlots_.begin(), dirtySlots_.end()), dirtySlots_.end());
    }
    dirtySlots_.push_back(slot);
  } else {
    f.dirtyFrom = std::min(f.dirtyFrom, from);
    f.dirtyTo = std::max(f.dirtyTo, to);
  }
}

// Collects fresh pages that have been filled completely, so that a file growing in order is
// written in large runs. Clearing fresh makes this happen once for a loaded page.
void PageCache::appended(uint32_t slot) {
  Frame& f = frames_[slot];
  f.fresh = false;
  // Only pages that write-back takes whole leave the cache: it never writes below base or
  // past the limit.
  if (f.index * pageSize_ < base_ || (f.index + 1) * pageSize_ > limit_) return;
  // The run must stay consecutive because it goes out as one write, so a page that does not follow
  // the last one sends the earlier pages out first.
  if (!appended_.empty() && frames_[appended_.back()].index + 1 != f.index) writeAppended();
  appended_.push_back(slot);
  if (appended_.size() * pageSize_ >= kMaxWriteRun) writeAppended();
}

// The run of appended pages goes out in one write; their frames leave the cache as spares.
void PageCache::writeAppended() {
  // A page the limit has moved below since stays (dirty) in the cache.
  while (!appended_.empty() && (frames_[appended_.back()].index + 1) * pageSize_ > limit_) appended_.pop_back();
  if (appended_.empty()) return;
  const uint64_t runStart = frames_[appended_.front()].index * pageSize_;
  const uint64_t start = std::max(runStart, base_);
  const uint64_t end = std::min(runStart + appended_.size() * pageSize_, limit_);
  // Tells a reader in readPage() that the file may have changed since it read without the lock.
  ++writeBacks_;
  if (start < end) {
    runBuffer_.resize(appended_.size() * pageSize_);
    for (size_t k = 0; k < appended_.size(); ++k)
      std::memcpy(runBuffer_.data() + k * pageSize_, frames_[appended_[k]].bytes, pageSize_);
    if (beforeWrite_) beforeWrite_();
    file_.writeAt(start, runBuffer_.data() + (start - runStart), static_cast<size_t>(end - start));
  }
  for (uint32_t slot : appended_) {
    Frame& f = frames_[slot];
    if (f.dirty) --dirtyCount_;
    f.dirty = false;
    unlink(slot);
    setSlot(f.index, kNone);
    if (lastSlot_ == slot) lastIndex_ = UINT64_MAX;
    spare_.push_back(slot);
  }
  appended_.clear();
}

// Reads the file with the lock released, so that other threads can use cached pages meanwhile. The
// copy to dst stays under the lock because the frame may be given to another page as soon as it is
// released.
void PageCache::readPage(uint64_t index, size_t in, uint8_t* dst, size_t take) {
  size_t run;
  uint64_t writeBacks;
  {
    std::lock_guard lock(mu_);
    uint32_t slot = index == lastIndex_ ? lastSlot_ : slotOf(index);
    if (slot != kNone) {
      if (index != lastIndex_) {
        toFront(slot);
        lastIndex_ = index;
        lastSlot_ = slot;
      }
      std::memcpy(dst, frames_[slot].bytes + in, take);
      return;
    }
    run = missRun(index);
    writeBacks = writeBacks_;
  }
  // Each reader thread reads into a buffer of its own (kept: a run is up to 128 KB).
  thread_local std::vector<uint8_t> buffer;
  buffer.resize(run * pageSize_);
  size_t got = file_.readAt(index * pageSize_, buffer.data(), buffer.size());
  std::lock_guard lock(mu_);
  // A page written back meanwhile may have changed the bytes just read.
  if (writeBacks != writeBacks_) got = file_.readAt(index * pageSize_, buffer.data(), buffer.size());
  const uint32_t slot = install(index, run, buffer.data(), got);
  lastIndex_ = index;
  lastSlot_ = slot;
  std::memcpy(dst, frames_[slot].bytes + in, take);
}

// The lock is taken page by page, so a value spanning two pages is not read as one atomic step.
void PageCache::read(uint64_t offset, void* out, size_t n) {
  auto* dst = static_cast<uint8_t*>(out);
  while (n > 0) {
    uint64_t index = offset >> pageShift_;
    size_t in = static_cast<size_t>(offset & (pageSize_ - 1));
    size_t take = std::min(n, pageSize_ - in);
    readPage(index, in, dst, take);
    dst += take;
    offset += take;
    n -= take;
  }
}

void PageCache::write(uint64_t offset, const void* data, size_t n) {
  const auto* src = static_cast<const uint8_t*>(data);
  while (n > 0) {
    uint64_t index = offset >> pageShift_;
    size_t in = static_cast<size_t>(offset & (pageSize_ - 1));
    size_t take = std::min(n, pageSize_ - in);
    // The page is loaded even for a partial change, so that the rest of it holds the file's bytes.
    Frame& f = page(index);
    std::memcpy(f.bytes + in, src, take);
    markDirty(f, lastSlot_, static_cast<uint32_t>(in), static_cast<uint32_t>(in + take));
    // This may turn the frame into a spare, so f must not be used after it.
    if (f.fresh && f.dirtyFrom == 0 && f.dirtyTo == pageSize_) appended(lastSlot_);
    src += take;
    offset += take;
    n -= take;
  }
}

// Writes out the dirty pages in file order. Those that did not leave with the appended run stay
// cached as clean pages.
void PageCache::flush() {
  writeAppended();
  if (dirtyCount_ == 0) {
    dirtySlots_.clear();
    return;
  }
  std::vector<uint32_t> order;
  order.reserve(dirtySlots_.size());
  for (uint32_t s : dirtySlots_)
    if (frames_[s].dirty) order.push_back(s);
  dirtySlots_.clear();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return frames_[a].index < frames_[b].index; });
  // A frame that was written back, reused and changed again can be listed twice. Sorting by page
  // index puts the duplicates side by side.
  order.erase(std::unique(order.begin(), order.end()), order.end());
  // Runs of whole dirty pages go out in one write.
  for (size_t i = 0; i < order.size();) {
    size_t j = i + 1;
    while (j < order.size() && (j - i) * pageSize_ < kMaxWriteRun) {
      const Frame& prev = frames_[order[j - 1]];
      const Frame& next = frames_[order[j]];
      // Dirty bytes must meet at each page border, so only the first page may start late and only
      // the last may end early. With 4096-byte pages, page 5 from 100, all of page 6 and page 7 up
      // to 200 form one write of 8292 bytes.
      if (next.index != prev.index + 1 || prev.dirtyTo != pageSize_ || next.dirtyFrom != 0) break;
      ++j;
    }
    if (j == i + 1) {
      writeBack(frames_[order[i]]);
      i = j;
      continue;
    }
    const Frame& first = frames_[order[i]];
    const Frame& last = frames_[order[j - 1]];
    const uint64_t runStart = first.index * pageSize_;
    uint64_t start = std::max(runStart + first.dirtyFrom, base_);
    uint64_t end = std::min(last.index * pageSize_ + last.dirtyTo, limit_);
    if (start < end) {
      runBuffer_.resize((j - i) * pageSize_);
      for (size_t k = i; k < j; ++k)
        std::memcpy(runBuffer_.data() + (k - i) * pageSize_, frames_[order[k]].bytes, pageSize_);
      if (beforeWrite_) beforeWrite_();
      file_.writeAt(start, runBuffer_.data() + (start - runStart), static_cast<size_t>(end - start));
    }
    for (size_t k = i; k < j; ++k) {
      frames_[order[k]].dirty = false;
      --dirtyCount_;
    }
    i = j;
  }
}

// Drops changes that have not been written, so call flush() first to keep them. Frame references
// and their byte pointers are invalid afterwards.
void PageCache::clear() {
  frames_.clear();
  slabs_.clear();
  slabUsed_ = slabBytes_ = 0;
  table_.clear();
  dirtySlots_.clear();
  appended_.clear();
  spare_.clear();
  newest_ = oldest_ = kNone;
  lastIndex_ = lastMiss_ = UINT64_MAX;
  missRun_ = 0;
  lastSlot_ = kNone;
  dirtyCount_ = 0;
}

}  // namespace orva::rdd
