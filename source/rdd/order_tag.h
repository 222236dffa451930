// What an index format gives the order layer: bags (index files) holding tags (orders),
// and cursors walking a tag's keys. The order layer (order_set.h) does everything that does
// not depend on the file format: focus, key evaluation, scopes, filters, counting, creation
// conditions; a format (NTX here, CDX beside it) supplies storage, key form and compare.
//
// Keys are byte strings of the tag's key length in the format's own key form; a probe (seek
// or scope value) may be shorter and then matches every key it is a prefix of. Tree order
// is the format's order: ascending by compare(), reversed for a descending tag, equal keys
// in the format's order (NTX: insertion order).
// Thread-safety: reads of a tag (each thread with cursors of its own; key counts and ranks)
// may run on many threads at once while no thread writes; changes, flush and close need the
// bag alone. A cursor is used by one thread at a time. Shared bags (other programs change
// the file) are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rdd/key_list.h"
#include "rdd/rec_no.h"
#include "rdd/scope.h"
#include "xbase/codepage.h"
#include "xbase/value.h"

namespace orva::rdd {

class TableJournal;

// The stored facts of one order.
struct TagFacts {
  std::string name;       // tag name as stored (upper case)
  std::string keyExpr;
  std::string forExpr;    // empty = none
  char keyType = 'C';     // C N D L T
  uint16_t keyLength = 0;
  uint16_t keyDecimals = 0;
  bool unique = false;
  bool descending = false;
  bool custom = false;
  bool partial = false;   // built for part of the table (WHILE, NEXT, REST, RECORD)
};

struct KeyEntry {
  std::string key;
  RecNo recNo = 0;
};

// A position in a tag: on one key, or nowhere (off either end). Any change of the tag's keys
// (see OrderTag::generation) leaves a cursor undefined until it is positioned again.
class TagCursor {
 public:
  virtual ~TagCursor() = default;
  virtual bool first() = 0;
  virtual bool last() = 0;
  virtual bool next() = 0;
  virtual bool prev() = 0;
  // The first key in tree order that is not before the probe (prefix compare); with `last`,
  // the last key that is not after it. Answers whether a key was reached (false: past the
  // end, or before the first key with `last`).
  virtual bool seek(std::string_view probe, bool last) = 0;
  // The entry of exactly this key and record.
  virtual bool find(std::string_view key, RecNo recNo) = 0;
  virtual bool valid() const = 0;
  virtual std::string_view key() const = 0;
  virtual RecNo recNo() const = 0;
};

class OrderTag {
 public:
  virtual ~OrderTag() = default;
  virtual const TagFacts& facts() const = 0;
  // Changes the descending, unique and custom flags stored with the tag.
  virtual void setFlags(bool descending, bool unique, bool custom) = 0;
  // Tree-order comparison of a stored key with a probe over the probe's length.
  virtual int compare(std::string_view stored, std::string_view probe) const = 0;
  // The key bytes of a value of the key expression (probe: seek/scope form); false when the
  // value's type does not fit the tag.
  virtual bool makeKey(const xbase::Value& v, bool probe, std::string& out) const = 0;
  virtual xbase::Value keyValue(std::string_view key) const = 0;
  // Formats that do not store the key type (NTX) learn it from the key expression's value
  // when the order opens.
  virtual void setKeyType(char type) = 0;

  virtual std::unique_ptr<TagCursor> cursor() = 0;
  // Ranks: the number of keys before a positioned cursor's key in tree order, and putting a
  // cursor of this tag on the key of a rank (false past the end). Key position, key count
  // and go-to-position use them when no filter needs each record looked at.
  virtual uint64_t keysBefore(TagCursor& c) = 0;
  virtual bool goToRank(TagCursor& c, uint64_t rank) = 0;
  // Changes whenever keys change or the file was changed by another program.
  virtual uint64_t generation() const = 0;

  // Key maintenance. A unique tag ignores a key that is already present (answers false).
  virtual bool insert(std::string_view key, RecNo recNo) = 0;
  virtual bool remove(std::string_view key, RecNo recNo) = 0;
  // Replaces every key by `keys`, which are in tree order (equal keys by record number);
  // the format may reorder the list.
  virtual void load(KeyList& keys) = 0;
  // Whether compare() of two stored keys is memcmp, reversed for a descending tag (no
  // collation): bulk loads then sort on the bytes.
  virtual bool bytewise() const { return false; }
  virtual uint64_t keyCount() = 0;
  // Walks the whole tree checking its invariants and answers the keys it holds; throws
  // DbError on damage.
  virtual uint64_t verify() = 0;

  // Shared use: access brackets that take the format's index lock and refresh the cached
  // pages when another program changed the file. Nest freely; no-ops on exclusive bags.
  virtual void beginRead() = 0;
  virtual void endRead() = 0;
  virtual void beginWrite() = 0;
  virtual void endWrite() = 0;
};

// A read or write bracket of a tag for the length of a scope.
inline auto readScope(OrderTag& tag) {
  tag.beginRead();
  return ScopeEnd([&tag] { tag.endRead(); });
}
inline auto writeScope(OrderTag& tag) {
  tag.beginWrite();
  return ScopeEnd([&tag] { tag.endWrite(); });
}

class OrderBag {
 public:
  virtual ~OrderBag() = default;
  virtual const std::string& path() const = 0;
  // Bag name as the runtime reports it (file name without directory and extension).
  virtual std::string name() const = 0;
  virtual size_t tagCount() const = 0;
  virtual OrderTag& tag(size_t i) = 0;
  // Adds a tag (replacing one of the same name; an NTX bag holds exactly one), empty.
  virtual OrderTag& addTag(const TagFacts& facts) = 0;
  // Writes pending changes (exclusive use keeps pages in memory until then).
  virtual void flush() = 0;
  // Commits what flush() wrote to the disk (fsync).
  virtual void sync() = 0;
  virtual void close() = 0;
  // TEMPORARY orders: the file is removed when the bag closes.
  virtual void setTemporary(bool on) = 0;
};

struct BagOpenOptions {
  bool shared = false;
  bool readOnly = false;
  const xbase::Codepage* codepage = nullptr;  // the table's (collation); nullptr = EN
  // The table's rollback journal (nullptr: none): an opened bag's changes go through it.
  std::shared_ptr<TableJournal> journal;
  // NTX: the decoded pages kept in memory before the cache is trimmed.
  size_t cachedPages = 16384;
};

}  // namespace orva::rdd
