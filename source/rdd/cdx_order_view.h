// A tag seen as an order: its logical direction (descending tags walk the tree backward),
// the top and bottom scope, a visibility test (SET DELETED, filters) and the seek rules of
// the reference driver:
//   - a seek finds the first key in order that is not before the sought key; with findLast
//     the last key that is not after it; keys compare over the sought key's length
//   - skipping invisible records moves forward (backward for findLast) and the found flag
//     is decided on the record reached
//   - a failed hard seek ends at EOF; a failed soft seek stays where the search ended
// Scope bounds are key bytes (a shorter character bound is a prefix, both ends inclusive),
// given in the order's own direction: top is where a walk starts.
// Thread-compatible.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "rdd/cdx_tag.h"

namespace orva::rdd {

class CdxOrderView {
 public:
  using Visible = std::function<bool(uint32_t recNo)>;

  explicit CdxOrderView(CdxTag& tag) : tag_(&tag) {}

  CdxTag& tag() const { return *tag_; }
  void setScope(std::optional<std::string> top, std::optional<std::string> bottom) {
    top_ = std::move(top);
    bottom_ = std::move(bottom);
  }
  const std::optional<std::string>& scopeTop() const { return top_; }
  const std::optional<std::string>& scopeBottom() const { return bottom_; }
  // Empty function = every record is visible.
  void setVisible(Visible visible) { visible_ = std::move(visible); }

  std::optional<CdxEntry> first();
  std::optional<CdxEntry> last();
  std::optional<CdxEntry> next(const CdxEntry& at) { return step(at, true); }
  std::optional<CdxEntry> prev(const CdxEntry& at) { return step(at, false); }

  struct SeekResult {
    std::optional<CdxEntry> entry;  // none = EOF
    bool found = false;
  };
  SeekResult seek(const std::string& key, bool softSeek, bool findLast);

  // Keys in the scope that are visible (the tag's own count when there is neither).
  uint64_t keyCount();
  bool inScope(const std::string& key) const { return !beforeTop(key) && !afterBottom(key); }

 private:
  // Order of the view: < 0 when a comes before b.
  int orderCompare(const std::string& a, const std::string& b) const {
    int c = tag_->compareKeys(a, b);
    return tag_->descending() ? -c : c;
  }
  bool beforeTop(const std::string& key) const { return top_ && orderCompare(key, *top_) < 0; }
  bool afterBottom(const std::string& key) const { return bottom_ && orderCompare(key, *bottom_) > 0; }
  bool visible(const CdxEntry& e) const { return !visible_ || visible_(e.recNo); }
  // Tree moves in the view's direction.
  std::optional<CdxEntry> rawStep(const CdxEntry& at, bool forward);
  std::optional<CdxEntry> rawNotBefore(const std::string& key);  // first not before key
  std::optional<CdxEntry> rawNotAfter(const std::string& key);   // last not after key
  std::optional<CdxEntry> step(const CdxEntry& at, bool forward);
  // From e (inclusive) in the direction until a visible entry inside the scope.
  std::optional<CdxEntry> settle(std::optional<CdxEntry> e, bool forward);

  CdxTag* tag_;
  std::optional<std::string> top_;
  std::optional<std::string> bottom_;
  Visible visible_;
};

}  // namespace orva::rdd
