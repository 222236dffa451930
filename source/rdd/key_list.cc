#include "rdd/key_list.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace orva::rdd {

void KeyList::reserve(size_t n) {
  bytes_.reserve(n * width_);
  lengths_.reserve(n);
  recNos_.reserve(n);
}

void KeyList::add(std::string_view key, RecNo recNo) {
  if (key.size() > width_) widen(key.size());
  bytes_.insert(bytes_.end(), key.begin(), key.end());
  if (key.size() < width_) {
    bytes_.insert(bytes_.end(), width_ - key.size(), '\0');
    uniform_ = false;
  }
  lengths_.push_back(static_cast<uint16_t>(key.size()));
  recNos_.push_back(recNo);
}

void KeyList::resizeSlots(size_t n) {
  bytes_.resize(n * width_);
  lengths_.resize(n);
  recNos_.resize(n);
}

void KeyList::compact() {
  size_t kept = 0;
  uniform_ = true;
  for (size_t i = 0; i < size(); ++i) {
    if (recNos_[i] == 0) continue;
    if (kept != i) {
      std::memcpy(bytes_.data() + kept * width_, bytes_.data() + i * width_, width_);
      lengths_[kept] = lengths_[i];
      recNos_[kept] = recNos_[i];
    }
    uniform_ = uniform_ && lengths_[kept] == width_;
    ++kept;
  }
  bytes_.resize(kept * width_);
  lengths_.resize(kept);
  recNos_.resize(kept);
}

void KeyList::widen(size_t width) {
  std::vector<char, Uninitialised<char>> wider(size() * width, 0);
  for (size_t i = 0; i < size(); ++i) std::memcpy(wider.data() + i * width, bytes_.data() + i * width_, lengths_[i]);
  bytes_ = std::move(wider);
  uniform_ = empty();
  width_ = width;
}

// In place, cycle by cycle (fresh arrays would cost as much again in page faults): slot i
// takes what was at order[i]; order is used up.
void KeyList::permute(std::vector<uint32_t>& order) {
  std::vector<char> held(width_);
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    std::memcpy(held.data(), bytes_.data() + i * width_, width_);
    const uint16_t heldLength = lengths_[i];
    const RecNo heldRecNo = recNos_[i];
    size_t j = i;
    while (order[j] != i) {
      const size_t from = order[j];
      std::memcpy(bytes_.data() + j * width_, bytes_.data() + from * width_, width_);
      lengths_[j] = lengths_[from];
      recNos_[j] = recNos_[from];
      order[j] = static_cast<uint32_t>(j);
      j = from;
    }
    std::memcpy(bytes_.data() + j * width_, held.data(), width_);
    lengths_[j] = heldLength;
    recNos_[j] = heldRecNo;
    order[j] = static_cast<uint32_t>(j);
  }
}

// Most-significant-byte radix sort of the record positions: each range of keys equal so far
// is split by its next byte, a range whose keys share that byte moves on without a pass of
// its own, and small ranges are sorted by comparing the rest of their keys. Keys equal to
// the end are ordered by record number. Once the first split is made, its ranges are shared
// out among `threads` threads (ranges never overlap, so each works on its own part of the
// arrays).
// Out of place, each of `threads` threads taking a range of slots: slot i takes what was at
// order[i]. Twice the list's memory for a moment, so for lists up to kGatherBytes.
void KeyList::gather(const std::vector<uint32_t>& order, unsigned threads) {
  const size_t n = order.size(), width = width_;
  decltype(bytes_) bytes(bytes_.size());
  decltype(lengths_) lengths(n);
  decltype(recNos_) recNos(n);
  auto part = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      std::memcpy(bytes.data() + i * width, bytes_.data() + size_t(order[i]) * width, width);
      lengths[i] = lengths_[order[i]];
      recNos[i] = recNos_[order[i]];
    }
  };
  {
    std::vector<std::jthread> helpers;
    const size_t per = (n + threads - 1) / threads;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(part, std::min(n, t * per), std::min(n, (t + 1) * per));
    part(0, std::min(n, per));
  }
  bytes_ = std::move(bytes);
  lengths_ = std::move(lengths);
  recNos_ = std::move(recNos);
}

void KeyList::sortBytes(bool descending, unsigned threads) {
  const size_t n = size();
  std::vector<uint32_t> order(n), scratch(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  const auto* base = reinterpret_cast<const uint8_t*>(bytes_.data());
  const uint8_t flip = descending ? 0xFF : 0;
  const size_t width = width_;
  auto byteAt = [&](uint32_t i, size_t depth) { return static_cast<uint8_t>(base[size_t(i) * width + depth] ^ flip); };
  struct Range {
    size_t first, count, depth;
  };
  constexpr size_t kSmall = 48;
  // Sorts r, or splits it and pushes the parts onto `pending`.
  auto step = [&](const Range r, std::vector<Range>& pending) {
    uint32_t* a = order.data() + r.first;
    if (r.depth == width) {
      std::sort(a, a + r.count, [&](uint32_t x, uint32_t y) { return recNos_[x] < recNos_[y]; });
      return;
    }
    if (r.count <= kSmall) {
      const size_t rest = width - r.depth;
      std::sort(a, a + r.count, [&](uint32_t x, uint32_t y) {
        int c = std::memcmp(base + size_t(x) * width + r.depth, base + size_t(y) * width + r.depth, rest);
        if (c != 0) return descending ? c > 0 : c < 0;
        return recNos_[x] < recNos_[y];
      });
      return;
    }
    size_t counts[256] = {};
    for (size_t k = 0; k < r.count; ++k) ++counts[byteAt(a[k], r.depth)];
    if (counts[byteAt(a[0], r.depth)] == r.count) {
      pending.push_back({r.first, r.count, r.depth + 1});
      return;
    }
    size_t starts[256];
    size_t at = 0;
    for (size_t b = 0; b < 256; ++b) {
      starts[b] = at;
      at += counts[b];
    }
    uint32_t* out = scratch.data() + r.first;
    size_t next[256];
    std::copy(std::begin(starts), std::end(starts), std::begin(next));
    for (size_t k = 0; k < r.count; ++k) out[next[byteAt(a[k], r.depth)]++] = a[k];
    std::copy(out, out + r.count, a);
    for (size_t b = 0; b < 256; ++b)
      if (counts[b] > 1) pending.push_back({r.first + starts[b], counts[b], r.depth + 1});
  };
  auto drain = [&](std::vector<Range>& pending) {
    while (!pending.empty()) {
      const Range r = pending.back();
      pending.pop_back();
      step(r, pending);
    }
  };
  std::vector<Range> pending{{0, n, 0}};
  // Until the first split.
  while (pending.size() == 1) {
    const Range r = pending.back();
    pending.pop_back();
    step(r, pending);
  }
  if (threads <= 1 || pending.size() < 2 || n < kParallelSortKeys) {
    drain(pending);
  } else {
    // The largest ranges first, so that the threads finish together.
    std::sort(pending.begin(), pending.end(), [](const Range& x, const Range& y) { return x.count > y.count; });
    std::atomic<size_t> taken{0};
    auto worker = [&] {
      std::vector<Range> mine;
      for (size_t i; (i = taken.fetch_add(1)) < pending.size();) {
        mine.push_back(pending[i]);
        drain(mine);
      }
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(worker);
    worker();
  }
  if (threads > 1 && n >= kParallelSortKeys && bytes_.size() <= kGatherBytes) gather(order, threads);
  else permute(order);
}

void KeyList::sort(const Compare& compare, bool bytewise, bool descending, unsigned threads) {
  if (sorted(compare)) return;
  if (bytewise && uniform_) {
    sortBytes(descending, threads);
    return;
  }
  std::vector<uint32_t> order(size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = compare(key(a), key(b));
    return c != 0 ? c < 0 : recNos_[a] < recNos_[b];
  });
  permute(order);
}

bool KeyList::sorted(const Compare& compare) const {
  for (size_t i = 1; i < size(); ++i) {
    int c = compare(key(i - 1), key(i));
    if (c > 0 || (c == 0 && recNos_[i - 1] > recNos_[i])) return false;
  }
  return true;
}

void KeyList::unique(const Compare& compare) {
  if (empty()) return;
  size_t kept = 1;
  for (size_t i = 1; i < size(); ++i) {
    if (compare(key(kept - 1), key(i)) == 0) continue;
    if (kept != i) {
      std::memcpy(bytes_.data() + kept * width_, bytes_.data() + i * width_, width_);
      lengths_[kept] = lengths_[i];
      recNos_[kept] = recNos_[i];
    }
    ++kept;
  }
  bytes_.resize(kept * width_);
  lengths_.resize(kept);
  recNos_.resize(kept);
}

}  // namespace orva::rdd
