/*
 * Walks and seeks a tag in its logical direction within an optional scope, passing over invisible
 * records. The raw moves turn view directions into tree directions, and settle() then applies
 * visibility and the bound ahead.
 */
#include "rdd/cdx_order_view.h"

namespace orva::rdd {

std::optional<CdxEntry> CdxOrderView::rawStep(const CdxEntry& at, bool forward) {
  return forward != tag_->descending() ? tag_->next(at) : tag_->prev(at);
}

std::optional<CdxEntry> CdxOrderView::rawNotBefore(const std::string& key) {
  // With keys 10, 20 and 30 in a descending tag the view runs 30, 20, 10. The first key not before
  // 25 is 20, which is what seekLast(25) finds in the tree.
  return tag_->descending() ? tag_->seekLast(key) : tag_->seekFirst(key);
}

std::optional<CdxEntry> CdxOrderView::rawNotAfter(const std::string& key) {
  return tag_->descending() ? tag_->seekFirst(key) : tag_->seekLast(key);
}

// Only the bound ahead is tested, so callers must first deal with a start beyond the bound behind.
std::optional<CdxEntry> CdxOrderView::settle(std::optional<CdxEntry> e, bool forward) {
  while (e) {
    if (forward ? afterBottom(e->key) : beforeTop(e->key)) return std::nullopt;
    if (visible(*e)) return e;
    e = rawStep(*e, forward);
  }
  return e;
}

std::optional<CdxEntry> CdxOrderView::first() {
  std::optional<CdxEntry> e;
  if (top_) e = rawNotBefore(*top_);
  else e = tag_->descending() ? tag_->last() : tag_->first();
  return settle(std::move(e), true);
}

std::optional<CdxEntry> CdxOrderView::last() {
  std::optional<CdxEntry> e;
  if (bottom_) e = rawNotAfter(*bottom_);
  else e = tag_->descending() ? tag_->first() : tag_->last();
  return settle(std::move(e), false);
}

std::optional<CdxEntry> CdxOrderView::step(const CdxEntry& at, bool forward) {
  auto e = rawStep(at, forward);
  // Stepping back from beyond the bottom (or forward from before the top) re-enters the scope.
  if (e && forward && beforeTop(e->key)) return first();
  if (e && !forward && afterBottom(e->key)) return last();
  return settle(std::move(e), forward);
}

CdxOrderView::SeekResult CdxOrderView::seek(const std::string& key, bool softSeek, bool findLast) {
  SeekResult r;
  std::optional<CdxEntry> e = findLast ? rawNotAfter(key) : rawNotBefore(key);
  if (!findLast) {
    // A sought key before the top starts at the top instead: in a scope of 20 to 40, seeking 5
    // gives the first visible entry from 20 on.
    if (e && beforeTop(e->key)) e = first();
    else e = settle(std::move(e), true);
  } else {
    if (e && afterBottom(e->key)) e = last();
    else e = settle(std::move(e), false);
  }
  // If the only match for 10 is invisible and 20 is reached, found is false, and just a soft seek
  // keeps 20.
  r.found = e && tag_->compareKeys(e->key, key) == 0;
  if (r.found || softSeek) r.entry = std::move(e);
  return r;
}

uint64_t CdxOrderView::keyCount() {
  if (!top_ && !bottom_ && !visible_) return tag_->keyCount();
  uint64_t n = 0;
  // With a scope or a visibility test the count costs a full walk of the scope.
  for (auto e = first(); e; e = next(*e)) ++n;
  return n;
}

}  // namespace orva::rdd
