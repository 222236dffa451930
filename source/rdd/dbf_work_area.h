// The work area of a DBF table (drivers DBFNTX and DBFCDX): navigation with SET DELETED
// and a filter, the runtime's values, locks, information codes.
// Thread-compatible: one thread at a time; readers (openReader) each on its own thread while
// no thread uses the table's own area.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rdd/dbf_table.h"
#include "rdd/db_error.h"
#include "rdd/rec_no.h"
#include "rdd/record_set.h"
#include "rdd/work_area.h"
#include "xbase/error.h"

namespace orva::rdd {

// Whether the pool may hand readers to several threads at once (the table's page cache, memo
// file and index page stores take concurrent readers); false serves every read as a write.
inline constexpr bool kThreadedReaders = true;

class DbfWorkArea final : public WorkArea {
 public:
  // Opens the table (and its memo file); throws xbase::RuntimeError on failure.
  static std::unique_ptr<DbfWorkArea> open(const std::string& path, const std::string& alias,
                                           const TableOpenOptions& options);
  // Creates the table from a structure and opens it exclusively.
  static std::unique_ptr<DbfWorkArea> create(const std::string& path, const std::string& alias,
                                             const std::vector<FieldSpec>& fields, const TableCreateOptions& options);
  ~DbfWorkArea() override;

  DbfTable& table() { return *table_; }

  // ---- readers ----------------------------------------------------------------------------------
  // Another work area over this open table: its own position (starting on this area's record),
  // record buffer, bof/eof/found, filter and candidates (none at first), order focus, scopes,
  // descending switches and tag positions (copied at first); the table's files, caches, memo
  // and bags are shared. Read-only: every change through it (field writes, append, delete,
  // recall, pack, zap, flush and write-through, bag and order changes, custom keys, order
  // flags, the descending switch, the trigger) throws a RuntimeError and changes nothing; record and file locks are the no-ops
  // that succeed on an exclusive table. Exclusive tables only; throws otherwise.
  // Make it while no thread uses this area; other readers may run meanwhile.
  std::unique_ptr<DbfWorkArea> openReader();
  // Readers for the pool's threads: exclusive tables, once the shared caches take threads.
  bool canHaveReaders() const override { return kThreadedReaders && !table_->shared(); }
  std::unique_ptr<WorkArea> newReader() override { return openReader(); }
  // A reader handed out again: re-reads its record and forgets its tag positions when the
  // table changed since (cheap otherwise: a generation compare). No-op on the table's own area.
  void refresh() override;
  bool isReader() const override { return table_->isReader(); }
  // Raised by every change of the table's structure as readers see it: the order list (bags
  // opened, closed, cleared, orders created, rebuilt), pack, zap, a reopen after a rollback,
  // close, and the area settings readers copy (descending switch, trigger). A reader answers the generation it was made for: one that differs from its table's
  // own area's is stale, and every read through it throws (it stays memory-safe).
  uint64_t structureGeneration() const override { return table_->structureGeneration(); }

  // xbase::RecordSource
  int fieldCount() const override { return static_cast<int>(visible_.size()); }
  std::string_view fieldName(int field) const override;
  char fieldType(int field) const override;
  int fieldLen(int field) const override;
  int fieldDec(int field) const override;
  void getField(int field, xbase::Value& out) override;
  void putField(int field, const xbase::Value& value) override;
  RecNo recno() const override { return table_->recNo(); }
  RecNo lastRec() const override;
  bool deleted() const override { return table_->deleted(); }
  bool eof() const override { return eof_; }
  bool bof() const override { return bof_; }
  bool found() const override { return found_; }
  std::string_view alias() const override { return alias_; }
  int headerSize() const override { return table_->layout().header.headerLen; }
  int recordSize() const override { return table_->layout().header.recordLen; }
  // DBF() answers the alias, as in the reference runtime (the default of RecordSource).

  // WorkArea
  void goTo(RecNo recNo) override;
  void goTop() override;
  void goBottom() override;
  void skip(int64_t count) override;
  bool seek(const xbase::Value& key, bool softSeek, bool findLast) override;
  FieldInfo fieldInfo(int field) const override;
  const uint8_t* recordBuffer() override { return table_->recordBuffer(); }
  size_t fieldOffset(int field) const override;
  size_t recordLength() const override { return table_->layout().header.recordLen; }
  void append(bool releaseLocks = true) override;
  void deleteRecord() override;
  void recall() override;
  bool lock(int method, RecNo recNo = kCurrentRecord) override;
  void unlock(RecNo recNo = kAllLocks) override;
  xbase::Value recordInfo(int code, RecNo recNo = kCurrentRecord) override;
  void flush() override;
  void writeThrough() override;
  bool hasPendingChanges() const override { return table_->hasPendingChanges(); }
  void syncFiles() override;
  void pack() override;
  void zap() override;
  void close() override;
  // After a rolled back unit (WriteUnit, WriteBatch): drops the stale memory of the table,
  // memo and bags unwritten and opens them again on the restored files, with the same bags,
  // the same order in focus and near the same record.
  void reopenAfterRollback();
  xbase::Value info(int code, const xbase::Value& newValue = xbase::Value()) override;
  xbase::Value orderInfo(int code, const xbase::Value& order = xbase::Value(),
                         const xbase::Value& newValue = xbase::Value()) override;
  void setOrderLayer(std::unique_ptr<OrderLayer> layer) override;
  OrderLayer* orderLayer() const override { return orders_.get(); }
  void setFilter(std::function<bool(WorkArea&)> filter) override {
    filter_ = std::move(filter);
    candidates_.reset();
  }
  void setFilterCandidates(std::shared_ptr<const RecordSet> candidates) override {
    candidates_ = std::move(candidates);
  }
  // For the order layer: whether a filter is set, and whether the current record passes
  // SET DELETED and the filter.
  bool hasFilter() const { return static_cast<bool>(filter_); }
  bool currentVisible() { return visible(); }

 private:
  DbfWorkArea(std::unique_ptr<DbfTable> table, std::string alias);

  const FieldDesc& field(int field) const;
  bool ordered() const { return orders_ && orders_->hasFocus(); }
  // Whether the current record passes SET DELETED and the filter.
  bool visible();
  // Moves to record n (0 = past the end) without filtering.
  void moveTo(RecNo recNo);
  // From the current record, steps in direction until a visible record or an end.
  bool skipFiltered(bool forward);
  uint32_t neighbour(bool forward);
  // Throws the runtime's error on a reader, before any unit of the table's journal opens.
  void requirePrimary(std::string_view operation) const;

  std::unique_ptr<DbfTable> table_;
  std::string alias_;
  std::vector<size_t> visible_;  // layout field index of each visible field
  std::unique_ptr<OrderLayer> orders_;
  std::function<bool(WorkArea&)> filter_;
  std::shared_ptr<const RecordSet> candidates_;
  std::string trigger_;
  bool bof_ = false;
  bool eof_ = false;
  bool found_ = false;
};

// Converts driver errors to the runtime's error, with the driver as subsystem.
xbase::RuntimeError toRuntimeError(const DbError& e, const char* subsystem, std::string_view operation);

}  // namespace orva::rdd
