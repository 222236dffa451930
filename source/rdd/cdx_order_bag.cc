/*
 * Adapts a CDX bag and its tags to the order layer's interfaces. The tree is kept ascending, so
 * cursors, comparisons and ranks are mirrored here for a descending tag. Each tag of the bag gets
 * one wrapper, which refers to the tag without owning it and caches its facts; the wrappers must
 * be rebuilt after a tag is added and dropped before the bag closes.
 */
#include "rdd/cdx_order_bag.h"

#include <algorithm>
#include <filesystem>

#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

// A position in tree order: ascending pairs, walked backward for a descending tag.
class CdxTagCursor final : public TagCursor {
 public:
  explicit CdxTagCursor(CdxTag& tag) : tag_(tag) {}

  bool first() override { return set(tag_.descending() ? tag_.last(hint_) : tag_.first(hint_)); }
  bool last() override { return set(tag_.descending() ? tag_.first(hint_) : tag_.last(hint_)); }
  // An unset cursor does not move. Running off either end clears the position, so a prev() after a
  // failed next() fails too until first(), last(), seek() or find() places the cursor again.
  bool next() override { return at_ && set(tag_.descending() ? tag_.prev(*at_, hint_) : tag_.next(*at_, hint_)); }
  bool prev() override { return at_ && set(tag_.descending() ? tag_.next(*at_, hint_) : tag_.prev(*at_, hint_)); }
  bool seek(std::string_view probe, bool last) override {
    // Not before the probe in tree order; with `last`, not after it.
    bool ascendingFirst = last == tag_.descending();
    // On an ascending tag a plain seek uses seekFirst. On a descending tag it uses seekLast,
    // because the backward walk meets the highest matching key first. With `last` set the two
    // swap.
    return set(ascendingFirst ? tag_.seekFirst(probe, hint_) : tag_.seekLast(probe, hint_));
  }
  bool find(std::string_view key, RecNo recNo) override {
    // A missing pair clears the cursor instead of leaving it where it was.
    if (!tag_.contains(key, recNo)) return set(std::nullopt);
    return set(CdxEntry{tag_.fullKey(key), recNo});
  }
  bool valid() const override { return at_.has_value(); }
  const std::optional<CdxEntry>& at() const { return at_; }
  void place(std::optional<CdxEntry> e) { set(std::move(e)); }
  CdxTag::Hint& hint() { return hint_; }
  // The view points into the cursor's own entry, so it must not be used after the next move.
  std::string_view key() const override { return at_ ? std::string_view(at_->key) : std::string_view(); }
  RecNo recNo() const override { return at_ ? at_->recNo : 0; }

 private:
  bool set(std::optional<CdxEntry> e) {
    at_ = std::move(e);
    return at_.has_value();
  }

  CdxTag& tag_;
  std::optional<CdxEntry> at_;
  CdxTag::Hint hint_;  // this cursor's own: readers on other threads walk the same tag
};

uint16_t cdxKeyLengthFor(char type, uint16_t proposed) {
  switch (type) {
    case 'N':
    case 'D':
    case 'T': return 8;
    case 'L': return 1;
    default: return proposed;
  }
}

}  // namespace

CdxOrderTag::CdxOrderTag(CdxTag& tag, const xbase::Codepage* codepage) : tag_(tag), codepage_(codepage) {
  refreshSpec();
}

// The facts are a copy, so this has to run again after a change to the tag's flags. setKeyType()
// updates the one field it changes by itself.
void CdxOrderTag::refreshSpec() {
  spec_.name = tag_.name();
  spec_.keyExpr = tag_.keyExpr();
  spec_.forExpr = tag_.forExpr();
  spec_.keyType = tag_.keyType();
  spec_.keyLength = static_cast<uint16_t>(tag_.keyLen());
  spec_.keyDecimals = 0;
  spec_.unique = tag_.unique();
  spec_.descending = tag_.descending();
  spec_.custom = tag_.custom();
  spec_.partial = (tag_.header().options & kCdxOptTemporary) != 0;
}

void CdxOrderTag::setFlags(bool descending, bool unique, bool custom) {
  tag_.setFlags(descending, unique, custom);
  refreshSpec();
}

int CdxOrderTag::compare(std::string_view stored, std::string_view probe) const {
  int c = tag_.compareKeys(stored, probe);
  // Negated for a descending tag, so a negative result means that the stored key comes first in
  // the order's own direction.
  return tag_.descending() ? -c : c;
}

bool CdxOrderTag::makeKey(const xbase::Value& v, bool probe, std::string& out) const {
  // Values that cannot form a key for this tag return false here, before cdxEncodeKey would throw
  // for them.
  if (cdxKeyType(v) == 0) return false;
  char type = tag_.keyType();
  // Only a date fits a date tag, only a number a numeric one (a time stamp tag takes both).
  char given = cdxKeyType(v);
  if (given != type && !(type == 'T' && given == 'D') && !(type == 'D' && given == 'T')) return false;
  if (type == 'C' && v.isString()) {
    // As cdxEncodeKey, into the caller's buffer: no string made per key.
    std::string_view s = v.str().substr(0, std::min<size_t>(v.str().size(), tag_.keyLen()));
    out.assign(s);
    // With a key length of 5, "AB" is stored as "AB" and three blanks, while a probe stays "AB"
    // and so matches as a prefix.
    if (!probe) out.resize(tag_.keyLen(), ' ');
    return true;
  }
  out = cdxEncodeKey(v, type, tag_.keyLen(), probe);
  return true;
}

xbase::Value CdxOrderTag::keyValue(std::string_view key) const { return cdxDecodeKey(key, tag_.keyType()); }

void CdxOrderTag::setKeyType(char type) {
  tag_.setKeyType(type, codepage_);
  spec_.keyType = type;
}

std::unique_ptr<TagCursor> CdxOrderTag::cursor() { return std::make_unique<CdxTagCursor>(tag_); }

uint64_t CdxOrderTag::keysBefore(TagCursor& c) {
  // The cursor must come from a CDX tag; the reference cast throws std::bad_cast for another kind.
  auto& cursor = dynamic_cast<CdxTagCursor&>(c);
  // An unset cursor counts as past the end, with all keys before it.
  if (!cursor.at()) return tag_.keyCount();
  uint64_t ascending = tag_.rankOf(*cursor.at());
  // Ranks count from 0, so of 10 keys the one at ascending rank 3 has 6 keys before it in a
  // descending order.
  return tag_.descending() ? tag_.keyCount() - 1 - ascending : ascending;
}

bool CdxOrderTag::goToRank(TagCursor& c, uint64_t rank) {
  auto& cursor = dynamic_cast<CdxTagCursor&>(c);
  uint64_t count = tag_.keyCount();
  // Besides placing the cursor at the end, this check keeps count - 1 - rank below from wrapping
  // around.
  if (rank >= count) {
    cursor.place(std::nullopt);
    return false;
  }
  cursor.place(tag_.entryAtRank(tag_.descending() ? count - 1 - rank : rank, cursor.hint()));
  return cursor.valid();
}

CdxOrderBag::CdxOrderBag(std::unique_ptr<CdxBag> bag, const xbase::Codepage* codepage)
    : bag_(std::move(bag)), codepage_(codepage) {
  wrapTags();
}

CdxOrderBag::~CdxOrderBag() {
  try {
    close();
  } catch (const DbError&) {
    // close() reports errors; the destructor drops them.
  }
}

// The order layer holds the tag objects: keep those whose tag is still in the bag.
void CdxOrderBag::wrapTags() {
  // Wrappers are matched to tags by address and moved over, so an OrderTag reference handed out
  // earlier stays valid while its tag remains. A moved wrapper leaves a null behind, hence the
  // test of `old`. Wrappers whose tag has gone are destroyed when the list is replaced.
  std::vector<std::unique_ptr<CdxOrderTag>> wrapped;
  for (size_t i = 0; i < bag_->tagCount(); ++i) {
    CdxTag& t = bag_->tag(i);
    std::unique_ptr<CdxOrderTag> w;
    for (auto& old : tags_)
      if (old && &old->tag() == &t) w = std::move(old);
    wrapped.push_back(w ? std::move(w) : std::make_unique<CdxOrderTag>(t, codepage_));
  }
  tags_ = std::move(wrapped);
}

std::string CdxOrderBag::name() const { return std::filesystem::path(bag_->path()).stem().string(); }

OrderTag& CdxOrderBag::addTag(const TagFacts& def) {
  CdxTagSpec s;
  s.name = def.name.substr(0, CdxBag::kMaxTagName);
  s.keyExpr = def.keyExpr;
  s.forExpr = def.forExpr;
  // A numeric tag proposed with length 10 is still created with 8.
  s.keyLen = cdxKeyLengthFor(def.keyType, def.keyLength);
  s.unique = def.unique;
  s.descending = def.descending;
  s.custom = def.custom;
  s.partial = def.partial;
  s.keyType = def.keyType;
  CdxTag& t = bag_->addTag(s);
  // The key type must be set before wrapTags(), because a new wrapper copies the tag's facts when
  // it is constructed.
  t.setKeyType(def.keyType, codepage_);
  wrapTags();
  for (auto& w : tags_)
    if (&w->tag() == &t) return *w;
  throw DbError(xbase::EG_CORRUPTION, kEdbfCorrupt, "Tag not found after creation", bag_->path());
}

void CdxOrderBag::close() {
  if (closed_) return;
  // Set before the work starts, so a later call, such as the destructor's after a close that
  // threw, does nothing.
  closed_ = true;
  std::string path = bag_->path();
  // The wrappers hold references to the bag's tags and so go first. The path was copied above
  // because it is needed after the bag has closed.
  tags_.clear();
  bag_->close();
  if (temporary_) {
    // The error code overload keeps a failed removal from throwing; the failure is ignored.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

}  // namespace orva::rdd
