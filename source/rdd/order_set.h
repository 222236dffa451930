// The order layer of a DBF work area, shared by every index format: the order list and its
// focus, key evaluation (key expression and FOR condition), scopes, navigation in the order
// under the filter and SET DELETED, key count and position, seek, skip unique, order
// creation with the ORDCONDSET conditions, rebuild, custom keys, and keeping the keys of
// every open order current when records are appended and changed.
//
// Install with OrderSet::attach(area); the work area then asks this layer for top, bottom,
// skip and seek whenever an order is in focus and calls it before every record write.
// Orders are numbered 1..count() in the order their bags were added; 0 = natural order.
// Thread-compatible: the thread that holds the work area (a reader's: see openReader).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/order_tag.h"
#include "rdd/rec_no.h"
#include "rdd/record_image.h"
#include "rdd/record_set.h"
#include "xbase/expression.h"

namespace orva::rdd {

// Order information codes beyond the work area's basic ones.
enum DboiExtraCode : int {
  DBOI_KEYNORAW = 51,
  DBOI_KEYCOUNTRAW = 52,
  DBOI_SCOPESET = 109,
  DBOI_SCOPECLEAR = 110,
  DBOI_BAGCOUNT = 111,
  DBOI_ISMULTITAG = 114,
  DBOI_SHARED = 121,
  DBOI_ISREADONLY = 122,
  DBOI_UPDATECOUNTER = 125,
};

// The conditions of ORDCONDSET for the next order created.
struct OrderConditions {
  std::string forExpr;
  std::string whileExpr;
  bool all = true;            // ALL: every record; the default, and false alone changes nothing
  uint32_t startRecord = 0;   // 0 = not given
  uint32_t nextCount = 0;     // NEXT n, 0 = not given
  uint32_t record = 0;        // RECORD n, 0 = not given
  bool rest = false;          // REST: from the current record
  bool descending = false;
  bool additive = false;      // keep the other open orders
  bool custom = false;        // an empty order that only KEYADD / KEYDELETE change
  bool temporary = false;     // the bag is removed when it closes
  bool useFilter = false;     // only records visible under the filter and SET DELETED
  bool useCurrent = false;    // walk the order in focus (with its scope) instead of the table
};

struct OrderCreateRequest {
  std::string bag;      // file name (extension and directory optional), may be empty
  std::string tag;      // order name, may be empty (then the bag's name)
  std::string keyExpr;
  bool unique = false;
  OrderConditions conditions;
};

// Opens and creates the bags of one index format.
class BagDriver {
 public:
  virtual ~BagDriver() = default;
  virtual const char* extension() const = 0;  // ".ntx"
  // A bag of several tags: creating an order adds a tag instead of replacing the file.
  virtual bool multiTag() const { return false; }
  // A table whose header flags a structural index opens the bag named as the table with it.
  virtual bool productionBag() const { return false; }
  // Whether ORDKEYCOUNT leaves out the records that SET DELETED hides (CDX does, NTX not).
  virtual bool countSkipsDeleted() const { return false; }
  virtual std::unique_ptr<OrderBag> open(const std::string& path, const BagOpenOptions& options) const = 0;
  // A bag to add tags to: the existing file for a multi-tag format, else a new one.
  virtual std::unique_ptr<OrderBag> create(const std::string& path, const BagOpenOptions& options) const = 0;
};

// The bag driver of a table driver; throws DbError when no format registered one.
const BagDriver& bagDriverFor(Driver driver);
// Each index format calls this from a static initializer of its own file (linked into every
// program by the rdd target); `bagDriver` lives as long as the program.
void registerBagDriver(Driver driver, const BagDriver& bagDriver);

class OrderSet final : public OrderLayer {
 public:
  static OrderSet& attach(DbfWorkArea& area);
  explicit OrderSet(DbfWorkArea& area);
  ~OrderSet() override;

  // ---- readers (DbfWorkArea::openReader) -------------------------------------------------------
  // The orders of a reader over the same table: the bags and tags are shared (each bag stays
  // alive while a reader holds it); focus, scopes and descending switches start as here;
  // tag positions and the compiled key and FOR expressions are the reader's own (an
  // expression evaluates on one thread at a time). A reader changes no bag, tag or key: every
  // change throws, and once the table's structure changed every use throws.
  std::unique_ptr<OrderSet> openReader(DbfWorkArea& readerArea) const;
  bool isReader() const { return reader_; }
  // Drops every tag position (the keys changed since they were taken).
  void forgetPositions();

  // ---- the order list -------------------------------------------------------------------------
  // ORDLISTADD: opens a bag and adds its orders; without an order in focus the first of them
  // (or the AUTORDER one) takes the focus and the area goes to the top. Answers the number of
  // the bag's first order.
  // `production`: the table's structural bag, which clear() keeps.
  int addBag(const std::string& path, bool production = false);
  // The structural bag of a format that has one (the table's name with the bag extension),
  // opened with the table when AUTOPEN is on and the file exists; it stays through clear().
  void openProductionBag();
  // ORDLISTCLEAR: closes every bag but a production one.
  void clear();
  // Closes the bag of an order (and every order in it).
  void closeBagOf(int order) { closeBag(&bag(order)); }
  // ORDCREATE with the conditions given; the new order takes the focus, the area goes top.
  int create(const OrderCreateRequest& request);
  // ORDLISTREBUILD: every order built again from the table.
  void rebuild();

  size_t count() const { return orders_.size(); }
  // The open bags in opening order: path, and whether it is the production bag.
  std::vector<std::pair<std::string, bool>> bagList() const;
  int focus() const { return focus_; }
  void setFocus(int order);
  // The order of a name (tag name, case-insensitive) or number; 0 when none.
  int find(const xbase::Value& nameOrNumber) const;
  OrderTag& tag(int order) { return *usable(order).tag; }
  OrderBag& bag(int order) { return *usable(order).bag; }

  // ---- scopes, counting, positions (the order in focus) ---------------------------------------
  // Top or bottom scope from a value of the key's type; Nil clears.
  void setScope(bool top, const xbase::Value& value);
  xbase::Value scope(bool top) const;
  // ORDKEYCOUNT: keys in scope; with a filter only those of visible records.
  uint64_t keyCount(bool raw = false);
  // ORDKEYNO of the current record (0 when it has no key in scope or is hidden).
  uint64_t keyPosition(bool raw = false);
  // ORDKEYGOTO: answers false (and leaves the area at end of file) when there is no such key.
  bool goToPosition(uint64_t position, bool raw = false);
  // Moves to the next record in direction whose key differs from the current one's.
  bool skipUnique(int direction);
  // Custom keys: add or remove the current record's key (or `key`, of the key type).
  bool keyAdd(const xbase::Value& key);
  bool keyDelete(const xbase::Value& key);
  // The records whose keys in `order` lie from `low` to `high` (Nil: open), both included and
  // compared as a seek compares (a shorter text matches the keys it begins); tree order. False
  // when a value does not fit the key type.
  bool collectRange(int order, const xbase::Value& low, const xbase::Value& high, RecordSet& out);
  // KEYVAL: the current record's key in the order in focus (Nil at EOF).
  xbase::Value currentKey();

  // ---- OrderLayer -------------------------------------------------------------------------------
  bool hasFocus() const override { return focus_ > 0; }
  RecNo firstRecord(WorkArea& area) override;
  RecNo lastRecord(WorkArea& area) override;
  RecNo nextRecord(WorkArea& area, RecNo recNo, bool forward) override;
  SeekResult seek(WorkArea& area, const xbase::Value& key, bool softSeek, bool findLast) override;
  void recordWritten(WorkArea& area, RecNo recNo, const uint8_t* before, const uint8_t* after) override;
  xbase::Value orderInfo(WorkArea& area, int code, const xbase::Value& order, const xbase::Value& newValue,
                         bool& handled) override;
  void afterPackOrZap(WorkArea& area) override;
  void flush(WorkArea& area) override;
  void sync(WorkArea& area) override;
  void close(WorkArea& area) override;

 private:
  struct Order {
    OrderBag* bag = nullptr;
    OrderTag* tag = nullptr;
    xbase::Expression key;
    xbase::Expression forCondition;  // invalid = none
    std::optional<std::string> top, bottom;  // scope probes
    xbase::Value topValue, bottomValue;
    std::unique_ptr<TagCursor> cursor;       // where navigation stands
    // ORDDESCEND() switched at run time (not stored): the walk, the seek and the scopes
    // run against the tree order. Scope probes above are in tree order.
    bool reversed = false;
  };
  struct BagEntry {
    std::shared_ptr<OrderBag> bag;  // shared with the table's readers
    bool production = false;
  };

  // An order whose tag may be used: on a reader, only while the table's structure is the one
  // the reader was made for (its tags may be gone otherwise).
  Order& usable(int order) {
    area_.table().requireCurrent();
    return orders_.at(static_cast<size_t>(order - 1));
  }
  Order& current() { return usable(focus_); }
  BagOpenOptions bagOptions() const;
  std::string resolveBagPath(const std::string& bag, const std::string& tag) const;
  std::string productionPath() const;
  bool isProductionPath(const std::string& path) const;
  // Removes the structural bag file of a table whose header does not flag one (a leftover of
  // an earlier table of that name), before the first order is created in it.
  void discardStaleProductionBag(const std::string& path) const;
  void addOrdersOf(OrderBag& bag);
  void closeBag(OrderBag* bag);
  // Key of a record image for an order; false when the FOR condition leaves it out.
  bool keyOf(Order& o, const uint8_t* record, RecNo recNo, std::string& key);
  bool keyOfCurrent(Order& o, std::string& key);
  // The probe of a seek or scope value; false when its type does not fit the order.
  bool probeOf(const Order& o, const xbase::Value& value, std::string& probe) const;
  // Keys of the records that the conditions select (every record unless partial).
  KeyList collectKeys(Order& o, const OrderConditions& c, bool partial);
  // Sorts into the tag's tree order and drops repeated keys of a unique tag.
  void sortKeys(const OrderTag& tag, KeyList& keys, unsigned threads = 1) const;
  // sortKeys() of every order's list (keys[i] for orders_[i]), then its tag's load.
  void sortAndLoad(std::vector<KeyList>& keys);
  // Positions the cursor of `o` on record recNo (by its key); false when it has no key.
  bool locate(Order& o, RecNo recNo);
  bool inScope(const Order& o, std::string_view key) const;
  bool beforeTop(const Order& o, std::string_view key) const;
  bool afterBottom(const Order& o, std::string_view key) const;
  // The first and last key in scope, in tree order.
  bool cursorToTop(Order& o);
  bool cursorToBottom(Order& o);
  RecNo edgeRecord(bool first);
  // Ranks of the scope's ends: keys of rank lo .. hi-1 are in scope.
  void scopeRanks(Order& o, uint64_t& lo, uint64_t& hi);
  // Whether a record passes SET DELETED and the filter (moves the area there).
  bool visibleRecord(RecNo recNo);
  void restorePosition(RecNo recNo);

  DbfWorkArea& area_;
  bool reader_ = false;
  RecordImage image_;
  std::vector<BagEntry> bags_;
  std::vector<Order> orders_;
  int focus_ = 0;
};

}  // namespace orva::rdd
