#include "rdd/page_cache.h"

#include <algorithm>
#include <cstring>

namespace orva::rdd {

PageCache::PageCache(PosixFile& file, uint64_t base, size_t maxPages, std::function<void()> beforeWrite)
    : file_(file), maxPages_(std::max<size_t>(maxPages, 2)), beforeWrite_(std::move(beforeWrite)), base_(base) {}

PageCache::Page& PageCache::page(uint64_t index) {
  auto it = pages_.find(index);
  if (it != pages_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
    return it->second;
  }
  evictIfFull();
  Page p;
  p.bytes.assign(kPageSize, 0);
  file_.readAt(index * kPageSize, p.bytes.data(), kPageSize);
  lru_.push_front(index);
  p.lru = lru_.begin();
  return pages_.emplace(index, std::move(p)).first->second;
}

void PageCache::evictIfFull() {
  while (pages_.size() >= maxPages_ && !lru_.empty()) {
    uint64_t victim = lru_.back();
    auto it = pages_.find(victim);
    if (it->second.dirty) writeBack(victim, it->second);
    lru_.pop_back();
    pages_.erase(it);
  }
}

void PageCache::writeBack(uint64_t index, Page& p) {
  uint64_t pageStart = index * kPageSize;
  uint64_t start = std::max(pageStart + p.dirtyFrom, base_);
  uint64_t end = std::min(pageStart + p.dirtyTo, limit_);
  if (start < end) {
    if (beforeWrite_) beforeWrite_();
    file_.writeAt(start, p.bytes.data() + (start - pageStart), static_cast<size_t>(end - start));
  }
  p.dirty = false;
  --dirtyCount_;
}

void PageCache::read(uint64_t offset, void* out, size_t n) {
  auto* dst = static_cast<uint8_t*>(out);
  while (n > 0) {
    uint64_t index = offset / kPageSize;
    size_t in = static_cast<size_t>(offset % kPageSize);
    size_t take = std::min(n, kPageSize - in);
    std::memcpy(dst, page(index).bytes.data() + in, take);
    dst += take;
    offset += take;
    n -= take;
  }
}

void PageCache::write(uint64_t offset, const void* data, size_t n) {
  const auto* src = static_cast<const uint8_t*>(data);
  while (n > 0) {
    uint64_t index = offset / kPageSize;
    size_t in = static_cast<size_t>(offset % kPageSize);
    size_t take = std::min(n, kPageSize - in);
    Page& p = page(index);
    std::memcpy(p.bytes.data() + in, src, take);
    const auto from = static_cast<uint32_t>(in), to = static_cast<uint32_t>(in + take);
    if (!p.dirty) {
      p.dirty = true;
      p.dirtyFrom = from;
      p.dirtyTo = to;
      ++dirtyCount_;
    } else {
      p.dirtyFrom = std::min(p.dirtyFrom, from);
      p.dirtyTo = std::max(p.dirtyTo, to);
    }
    src += take;
    offset += take;
    n -= take;
  }
}

void PageCache::flush() {
  if (dirtyCount_ == 0) return;
  std::vector<uint64_t> order;
  for (auto& [index, p] : pages_)
    if (p.dirty) order.push_back(index);
  std::sort(order.begin(), order.end());
  for (uint64_t index : order) writeBack(index, pages_.at(index));
}

void PageCache::clear() {
  pages_.clear();
  lru_.clear();
  dirtyCount_ = 0;
}

}  // namespace orva::rdd
