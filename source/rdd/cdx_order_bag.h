// CDX bags behind the order layer's bag and tag interfaces (order_tag.h), and the bag
// driver that DBFCDX tables use. Key lengths follow the CDX rules (numbers, dates and time
// stamps 8 bytes, logicals 1, characters up to 240) whatever the order layer proposes.
// Thread-safety: as order_tag.h (each cursor keeps its own walk hint).
#pragma once

#include <memory>
#include <string>

#include "rdd/cdx_bag.h"
#include "rdd/order_set.h"
#include "rdd/order_tag.h"
#include "rdd/rec_no.h"

namespace orva::rdd {

class CdxOrderTag final : public OrderTag {
 public:
  CdxOrderTag(CdxTag& tag, const xbase::Codepage* codepage);

  CdxTag& tag() { return tag_; }
  const TagFacts& facts() const override { return spec_; }
  void setFlags(bool descending, bool unique, bool custom) override;
  int compare(std::string_view stored, std::string_view probe) const override;
  bool makeKey(const xbase::Value& v, bool probe, std::string& out) const override;
  xbase::Value keyValue(std::string_view key) const override;
  void setKeyType(char type) override;
  std::unique_ptr<TagCursor> cursor() override;
  // CDX pages keep no subtree counts: ranks add up the key counts of the leaves before.
  uint64_t keysBefore(TagCursor& c) override;
  bool goToRank(TagCursor& c, uint64_t rank) override;
  uint64_t generation() const override { return tag_.bagGeneration(); }
  bool insert(std::string_view key, RecNo recNo) override { return tag_.insert(key, recNo); }
  bool remove(std::string_view key, RecNo recNo) override { return tag_.remove(key, recNo); }
  void load(KeyList& keys) override { tag_.build(keys); }
  bool bytewise() const override { return tag_.bytewiseKeys(); }
  uint64_t keyCount() override { return tag_.keyCount(); }
  uint64_t verify() override { return tag_.verify(); }
  void beginRead() override { tag_.lockBag(false); }
  void endRead() override { tag_.unlockBag(); }
  void beginWrite() override { tag_.lockBag(true); }
  void endWrite() override { tag_.unlockBag(); }

 private:
  void refreshSpec();

  CdxTag& tag_;
  const xbase::Codepage* codepage_;
  TagFacts spec_;
};

class CdxOrderBag final : public OrderBag {
 public:
  CdxOrderBag(std::unique_ptr<CdxBag> bag, const xbase::Codepage* codepage);
  ~CdxOrderBag() override;

  CdxBag& bag() { return *bag_; }
  const std::string& path() const override { return bag_->path(); }
  std::string name() const override;
  size_t tagCount() const override { return tags_.size(); }
  OrderTag& tag(size_t i) override { return *tags_.at(i); }
  OrderTag& addTag(const TagFacts& def) override;
  void flush() override { bag_->flush(); }
  void sync() override { bag_->sync(); }
  void close() override;
  void setTemporary(bool on) override { temporary_ = on; }

 private:
  void wrapTags();

  std::unique_ptr<CdxBag> bag_;
  const xbase::Codepage* codepage_;
  std::vector<std::unique_ptr<CdxOrderTag>> tags_;
  bool temporary_ = false;
  bool closed_ = false;
};

}  // namespace orva::rdd
