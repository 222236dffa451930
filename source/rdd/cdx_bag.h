// A CDX compound index bag: one file holding any number of tags, listed in its tag
// directory. Tags are kept in the order of their headers in the file (the order in which
// the reference driver opens them).
//
//   auto bag = CdxBag::open("people.cdx", {});
//   for (size_t i = 0; i < bag->tagCount(); ++i) bag->tag(i).setKeyType(...);
//   CdxTag& t = bag->addTag({"NAME", "UPPER(NAME)", "", 30});
//   t.build(pairs);
//   bag->flush();
//
// Tag references stay valid until the tag is deleted or the bag closes (a reindex keeps
// them). Thread-safety: reads of its tags may run on many threads at once while no thread
// writes (see cdx_tag.h); adding, dropping and rebuilding tags, flush and close need the
// bag alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/cdx_page_store.h"
#include "rdd/cdx_tag.h"

namespace orva::rdd {

class TableJournal;

struct CdxTagSpec {
  std::string name;  // at most 10 characters, stored upper-case
  std::string keyExpr;
  std::string forExpr;
  uint32_t keyLen = 0;
  bool unique = false;
  bool descending = false;
  bool custom = false;
  bool partial = false;  // built for part of the table (WHILE, NEXT, REST, RECORD)
  char keyType = 'C';  // not stored; decides the pad byte of the keys
};

struct CdxBagOptions {
  bool readOnly = false;
  bool shared = false;
  size_t cachedNodes = 16384;
};

class CdxBag {
 public:
  static constexpr size_t kMaxTagName = 10;

  // Opens an existing bag; open errors as DbError (EG_OPEN / 1003), a damaged directory or
  // tag header as the corruption error.
  static std::unique_ptr<CdxBag> open(const std::string& path, const CdxBagOptions& options);
  // Creates an empty bag (no tags), replacing any file of that name.
  static std::unique_ptr<CdxBag> create(const std::string& path, const CdxBagOptions& options);
  ~CdxBag();
  CdxBag(const CdxBag&) = delete;
  CdxBag& operator=(const CdxBag&) = delete;

  const std::string& path() const { return store_->path(); }
  bool shared() const { return store_->shared(); }
  // Every later change of the bag file goes through the table's rollback journal.
  void attachJournal(TableJournal& journal);
  bool readOnly() const { return store_->readOnly(); }
  size_t tagCount() const { return tags_.size(); }
  CdxTag& tag(size_t i) { return *tags_.at(i); }
  // Case-insensitive; nullptr when the bag has no such tag.
  CdxTag* findTag(std::string_view name);
  // 0-based position of a tag in the bag's order.
  size_t indexOf(const CdxTag& tag) const;

  // Adds an empty tag (replacing one of the same name); fill it with build() or insert().
  CdxTag& addTag(const CdxTagSpec& def);
  void deleteTag(std::string_view name);
  // Empties every tag for a full rebuild: the file is written anew with the same tags in
  // the same order, which also repairs a damaged tree or free list.
  void clearAll();

  // Bag lock for a group of operations (see CdxPageStore); re-entrant.
  void lock(bool write) { store_->lock(write); }
  void unlock() { store_->unlock(); }
  // The directory header's change counter as last read or written.
  uint32_t changeCounter() const { return store_->directory().changeCounter; }
  // Re-reads the directory and tag headers when another program changed the bag.
  void refresh();

  void flush();
  void sync();
  void close();

  CdxPageStore& store() { return *store_; }

 private:
  explicit CdxBag(std::unique_ptr<CdxPageStore> store);
  void initEmpty();
  void loadTags();
  static std::string dirKey(std::string_view name);

  std::unique_ptr<CdxPageStore> store_;
  std::unique_ptr<CdxTag> directory_;
  std::vector<std::unique_ptr<CdxTag>> tags_;
  uint64_t loadedEpoch_ = 0;
  bool closed_ = false;
};

}  // namespace orva::rdd
