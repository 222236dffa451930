// The work area: what the server and the expression engine do with an open table. Field
// numbers are 1-based over the visible fields (hidden system fields are not counted);
// values are the runtime's values; errors are thrown as xbase::RuntimeError with the
// driver as subsystem and the reference runtime's codes.
//
// Orders (NTX/CDX) plug in through OrderLayer: when a layer with an order in focus is set,
// top, bottom, skip and seek follow the order; otherwise the natural record order.
// Thread-compatible: one thread holds a work area at a time (see WorkAreaPool); readers of one
// table run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "rdd/rec_no.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva::rdd {

// Table information codes (DBI_*), numbered as in the reference runtime.
enum DbiCode : int {
  DBI_ISDBF = 1,
  DBI_CANPUTREC = 2,
  DBI_GETHEADERSIZE = 3,
  DBI_LASTUPDATE = 4,
  DBI_GETRECSIZE = 7,
  DBI_GETLOCKARRAY = 8,
  DBI_TABLEEXT = 9,
  DBI_FULLPATH = 10,
  DBI_ISFLOCK = 20,
  DBI_BOF = 26,
  DBI_EOF = 27,
  DBI_DBFILTER = 28,
  DBI_FOUND = 29,
  DBI_FCOUNT = 30,
  DBI_LOCKCOUNT = 31,
  DBI_VALIDBUFFER = 32,
  DBI_ALIAS = 33,
  DBI_LOCKOFFSET = 35,
  DBI_SHARED = 36,
  DBI_MEMOEXT = 37,
  DBI_MEMOBLOCKSIZE = 39,
  DBI_DB_VERSION = 101,
  DBI_RDD_VERSION = 102,
  DBI_LOCKSCHEME = 128,
  DBI_ISREADONLY = 129,
  DBI_ISENCRYPTED = 132,
  DBI_MEMOTYPE = 133,
  DBI_MEMOVERSION = 135,
  DBI_TABLETYPE = 136,
  DBI_TRIGGER = 138,
  DBI_POSITIONED = 144,
  DBI_CODEPAGE = 147,
};

// Order information codes (DBOI_*) that exist without an order layer.
enum DboiCode : int {
  DBOI_CONDITION = 1,
  DBOI_EXPRESSION = 2,
  DBOI_POSITION = 3,
  DBOI_RECNO = 4,
  DBOI_NAME = 5,
  DBOI_NUMBER = 6,
  DBOI_BAGNAME = 7,
  DBOI_BAGEXT = 8,
  DBOI_ORDERCOUNT = 9,
  DBOI_ISCOND = 11,
  DBOI_ISDESC = 12,
  DBOI_UNIQUE = 13,
  DBOI_FULLPATH = 20,
  DBOI_KEYTYPE = 24,
  DBOI_KEYSIZE = 25,
  DBOI_KEYCOUNT = 26,
  DBOI_KEYDEC = 28,
  DBOI_KEYADD = 36,
  DBOI_KEYDELETE = 37,
  DBOI_KEYVAL = 38,
  DBOI_SCOPETOP = 39,
  DBOI_SCOPEBOTTOM = 40,
  DBOI_SCOPETOPCLEAR = 41,
  DBOI_SCOPEBOTTOMCLEAR = 42,
  DBOI_CUSTOM = 45,
  DBOI_SKIPUNIQUE = 46,
};

// Record information codes (DBRI_*).
enum DbriCode : int {
  DBRI_DELETED = 1,
  DBRI_LOCKED = 2,
  DBRI_RECSIZE = 3,
  DBRI_RECNO = 4,
  DBRI_UPDATED = 5,
  DBRI_RAWRECORD = 7,
};

// Lock methods (DBLM_*).
enum DblmMethod : int { DBLM_EXCLUSIVE = 1, DBLM_MULTIPLE = 2, DBLM_FILE = 3 };

class WorkArea;
class RecordSet;

// Navigation in the order in focus and key maintenance, supplied by the index drivers.
// Record numbers answered: kNoRecord when past either end.
class OrderLayer {
 public:
  struct SeekResult {
    RecNo recNo = kNoRecord;  // record reached
    bool found = false;
  };

  virtual ~OrderLayer() = default;
  virtual bool hasFocus() const = 0;
  virtual RecNo firstRecord(WorkArea& area) = 0;
  virtual RecNo lastRecord(WorkArea& area) = 0;
  virtual RecNo nextRecord(WorkArea& area, RecNo recNo, bool forward) = 0;
  virtual SeekResult seek(WorkArea& area, const xbase::Value& key, bool softSeek, bool findLast) = 0;
  // Keys of a record about to be written (before = nullptr for an appended record).
  virtual void recordWritten(WorkArea& area, RecNo recNo, const uint8_t* before, const uint8_t* after) = 0;
  // DBOI_* for the order named or numbered by `order` (Nil = the focus); handled = false to
  // leave the code to the work area's defaults.
  virtual xbase::Value orderInfo(WorkArea& area, int code, const xbase::Value& order, const xbase::Value& newValue,
                                 bool& handled) = 0;
  virtual void afterPackOrZap(WorkArea& area) = 0;
  // The work area's flush (commit) and close: index changes go to disk.
  virtual void flush(WorkArea& area) = 0;
  // fsync of the index files (HARDCOMMIT, syncFiles).
  virtual void sync(WorkArea&) {}
  virtual void close(WorkArea& area) = 0;
};

struct FieldInfo {
  std::string name;
  char type;
  int len;
  int dec;
};

class WorkArea : public xbase::RecordSource {
 public:
  // Navigation. goTo of a number that is no record leaves the area at the phantom record
  // (EOF and BOF both true).
  virtual void goTo(RecNo recNo) = 0;
  virtual void goTop() = 0;
  virtual void goBottom() = 0;
  virtual void skip(int64_t count) = 0;
  // Needs an order in focus; EG_NOORDER otherwise.
  virtual bool seek(const xbase::Value& key, bool softSeek, bool findLast) = 0;

  virtual FieldInfo fieldInfo(int field) const = 0;
  // The current record's bytes (deletion flag at 0) and a field's offset in them.
  virtual const uint8_t* recordBuffer() = 0;
  virtual size_t fieldOffset(int field) const = 0;
  virtual size_t recordLength() const = 0;

  virtual void append(bool releaseLocks = true) = 0;
  virtual void deleteRecord() = 0;
  virtual void recall() = 0;

  // DBLM_EXCLUSIVE / DBLM_MULTIPLE lock record recNo (kCurrentRecord: the current one);
  // DBLM_FILE the table. Answers false when another program or work area holds it.
  virtual bool lock(int method, RecNo recNo = kCurrentRecord) = 0;
  // kAllLocks: every lock of this work area.
  virtual void unlock(RecNo recNo = kAllLocks) = 0;
  virtual xbase::Value recordInfo(int code, RecNo recNo = kCurrentRecord) = 0;

  virtual void flush() = 0;
  // Hands every change made so far (record, memo, header, index pages) to the OS without
  // syncing it: after this a killed process loses nothing. flush() also syncs under
  // HARDCOMMIT.
  virtual void writeThrough() = 0;
  // Changes not yet written to the files (records, header, memo header).
  virtual bool hasPendingChanges() const = 0;
  // Commits the files' written data to the disk (fsync), without writing buffers.
  virtual void syncFiles() = 0;
  virtual void pack() = 0;
  virtual void zap() = 0;
  virtual void close() = 0;

  virtual xbase::Value info(int code, const xbase::Value& newValue = xbase::Value()) = 0;
  virtual xbase::Value orderInfo(int code, const xbase::Value& order = xbase::Value(),
                                 const xbase::Value& newValue = xbase::Value()) = 0;
  virtual void setOrderLayer(std::unique_ptr<OrderLayer> layer) = 0;
  virtual OrderLayer* orderLayer() const = 0;
  // A record filter in addition to SET DELETED (empty function = none); drops the candidates.
  virtual void setFilter(std::function<bool(WorkArea&)> filter) = 0;
  // The records that may pass the filter (a superset of those that do, e.g. an order's key
  // range): no other record is visible, and natural-order navigation steps only over these.
  virtual void setFilterCandidates(std::shared_ptr<const RecordSet> candidates) = 0;

  // Readers (WorkAreaPool's shared holds): other work areas over this open table that only
  // read, each used by one thread while others read through theirs and no one writes.
  virtual bool canHaveReaders() const { return false; }
  virtual bool isReader() const { return false; }
  // A new reader; made while no thread writes the table (others may read).
  virtual std::unique_ptr<WorkArea> newReader() { return nullptr; }
  // A reader handed out again catches up with what was written since its last use.
  virtual void refresh() {}
  // Changes with every change of the table's structure (orders, pack, zap, reopen): readers
  // made before are dropped then.
  virtual uint64_t structureGeneration() const { return 0; }
};

}  // namespace orva::rdd
