/*
 * Gives the runtime a work area over one table, with fields, movement, filtering, seeking, locks
 * and commits. Moves go through moveTo() to the table, skipFiltered() then passes over hidden
 * records, and bof_, eof_ and found_ are set from where the table ends up. An attached order layer
 * decides the sequence of records and hears of record writes through the table's write listener.
 * Commits, pack, zap and close write the table first and the orders second, inside one WriteUnit
 * on the table's journal. A reader area shares the open files and can move and read, while
 * operations that start with requirePrimary() refuse it.
 */
#include "rdd/dbf_work_area.h"

#include <cmath>

#include "rdd/db_error.h"
#include "rdd/field_codec.h"
#include "rdd/order_set.h"
#include "rdd/write_unit.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd {

namespace {

// Runs f, turning a DbError into the runtime's error.
template <class F>
auto guarded(const char* subsystem, std::string_view operation, F&& f) -> decltype(f()) {
  // Only a DbError is translated; a RuntimeError thrown inside f passes through as it is.
  try {
    return f();
  } catch (const DbError& e) {
    throw toRuntimeError(e, subsystem, operation);
  }
}

// A width of 0 or less means the field gives none, and 10 is used. Text from a memo file keeps its
// memo mark, which fromValue() passes back when the value is written.
xbase::Value toValue(const FieldValue& v) {
  using T = FieldValue::Type;
  switch (v.type) {
    case T::Nil: return xbase::Value();
    case T::Logical: return xbase::Value::logical(v.logical);
    case T::Number:
      if (v.isInteger) return xbase::Value::integer(v.integer, v.width > 0 ? v.width : 10);
      return xbase::Value::number(v.number, v.width > 0 ? v.width : 10, v.decimals);
    case T::String: return v.fromMemo ? xbase::Value::memo(v.bytes) : xbase::Value::string(v.bytes);
    case T::Date: return xbase::Value::date(v.julian);
    case T::Timestamp: return xbase::Value::timestamp(v.julian, v.millis);
  }
  return xbase::Value();
}

// Value types without a counterpart in a field fall through to the data type error. Whether the
// value suits this particular field is not decided here but in putValue(). fileName serves only
// that error.
FieldValue fromValue(const xbase::Value& v, const FieldDesc& f, const std::string& fileName) {
  switch (v.type()) {
    case xbase::Type::Nil: return FieldValue::nil();
    case xbase::Type::Logical: return FieldValue::ofLogical(v.asLogical());
    case xbase::Type::Integer: return FieldValue::ofInteger(v.asInteger(), v.width());
    case xbase::Type::Double: return FieldValue::ofDouble(v.asDouble(), v.width(), v.decimals());
    case xbase::Type::String: return FieldValue::ofString(std::string(v.str()), v.isMemo());
    case xbase::Type::Date: return FieldValue::ofDate(v.julian());
    case xbase::Type::Timestamp: return FieldValue::ofTimestamp(v.julian(), v.millis());
    default: break;
  }
  throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "Data type error in field " + f.name, fileName);
}

}  // namespace

// The RuntimeError may already carry a description after its construction; the DbError's own text
// only fills an empty one.
xbase::RuntimeError toRuntimeError(const DbError& e, const char* subsystem, std::string_view operation) {
  xbase::RuntimeError r(e.genCode(), e.subCode(), operation);
  r.subsystem = subsystem;
  r.osCode = e.osCode();
  r.filename = e.fileName();
  r.canDefault = e.flags() & kEfCanDefault;
  r.canRetry = e.flags() & kEfCanRetry;
  r.canSubstitute = e.flags() & kEfCanSubstitute;
  if (r.description.empty()) r.description = e.description();
  return r;
}

// visible_ maps the runtime's field numbers to positions in the layout. With a hidden field
// between NAME and CITY it holds 0 and 2, so field 2 is CITY. An area that opens on the phantom
// record starts with both bof_ and eof_ set.
DbfWorkArea::DbfWorkArea(std::unique_ptr<DbfTable> table, std::string alias)
    : table_(std::move(table)), alias_(std::move(alias)) {
  const auto& fields = table_->layout().fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].hidden()) visible_.push_back(i);
  eof_ = table_->atPhantom();
  bof_ = eof_;
}

DbfWorkArea::~DbfWorkArea() {
  // The last record goes cold while the order layer still listens, so its keys follow it.
  try {
    close();
  } catch (...) {
    // A destructor cannot report; close() does (a bag's DbError included).
  }
}

std::unique_ptr<DbfWorkArea> DbfWorkArea::open(const std::string& path, const std::string& alias,
                                               const TableOpenOptions& options) {
  return guarded(driverName(options.driver), "DBUSEAREA", [&] {
    return std::unique_ptr<DbfWorkArea>(new DbfWorkArea(DbfTable::open(path, options), alias));
  });
}

std::unique_ptr<DbfWorkArea> DbfWorkArea::create(const std::string& path, const std::string& alias,
                                                 const std::vector<FieldSpec>& fields,
                                                 const TableCreateOptions& options) {
  return guarded(driverName(options.driver), "DBCREATE", [&] {
    TableOpenOptions oo;
    oo.driver = options.driver;
    return std::unique_ptr<DbfWorkArea>(new DbfWorkArea(DbfTable::create(path, fields, options, oo), alias));
  });
}

// The constructor derives bof_ and eof_ from the position alone, so the flags are copied
// afterwards: an area can stand on a real record with bof_ set after skipping back too far. The
// orders need a reader of their own, which only an OrderSet can make.
std::unique_ptr<DbfWorkArea> DbfWorkArea::openReader() {
  return guarded(driverName(table_->driver()), "DBUSEAREA", [&] {
    std::unique_ptr<DbfWorkArea> reader(new DbfWorkArea(table_->openReader(), alias_));
    reader->bof_ = bof_;
    reader->eof_ = eof_;
    reader->found_ = found_;
    reader->trigger_ = trigger_;
    if (orders_) {
      auto* set = dynamic_cast<OrderSet*>(orders_.get());
      if (set == nullptr)
        throw DbError(xbase::EG_UNSUPPORTED, kEdbfUnsupported, "Order layer without readers", table_->path());
      reader->orders_ = set->openReader(*reader);
    }
    return reader;
  });
}

// The static_cast holds because table_->refresh() returns true only for a reader, and openReader()
// gives a reader no other order layer than an OrderSet.
void DbfWorkArea::refresh() {
  guarded(driverName(table_->driver()), "DBGOTO", [&] {
    if (table_->refresh() && orders_) static_cast<OrderSet&>(*orders_).forgetPositions();
  });
}

void DbfWorkArea::requirePrimary(std::string_view operation) const {
  guarded(driverName(table_->driver()), operation, [&] { table_->requirePrimary(); });
}

// Field numbers run from 1 to fieldCount() and leave out hidden fields. Code that indexes visible_
// directly must call this first for the range check.
const FieldDesc& DbfWorkArea::field(int n) const {
  if (n < 1 || n > fieldCount())
    throw xbase::RuntimeError(xbase::EG_ARG, 1009, "FIELDGET");
  return table_->layout().fields[visible_[static_cast<size_t>(n - 1)]];
}

std::string_view DbfWorkArea::fieldName(int n) const { return field(n).name; }
char DbfWorkArea::fieldType(int n) const { return field(n).type; }
int DbfWorkArea::fieldLen(int n) const { return static_cast<int>(field(n).len); }
int DbfWorkArea::fieldDec(int n) const { return field(n).structDec(); }

FieldInfo DbfWorkArea::fieldInfo(int n) const {
  const FieldDesc& f = field(n);
  return {f.name, f.type, static_cast<int>(f.len), f.structDec()};
}

size_t DbfWorkArea::fieldOffset(int n) const { return field(n).offset; }

uint32_t DbfWorkArea::lastRec() const { return const_cast<DbfTable&>(*table_).recCount(); }

void DbfWorkArea::getField(int n, xbase::Value& out) {
  field(n);  // range check
  out = guarded(driverName(table_->driver()), "FIELDGET",
                [&] { return toValue(table_->getValue(visible_[static_cast<size_t>(n - 1)])); });
}

// field(n) stands outside the try, so a wrong number is reported as an argument error and not as a
// value that does not fit.
void DbfWorkArea::putField(int n, const xbase::Value& value) {
  const FieldDesc& f = field(n);
  const char* driver = driverName(table_->driver());
  try {
    table_->putValue(visible_[static_cast<size_t>(n - 1)], fromValue(value, f, std::string()));
  } catch (const DbError& e) {
    xbase::RuntimeError r = toRuntimeError(e, driver, f.name);
    // A value that does not fit is reported as the runtime does: the field's name as the
    // operation, the value as the argument, no file name; the handler may default it (the
    // field keeps its value).
    if (e.genCode() == xbase::EG_DATATYPE || e.genCode() == xbase::EG_DATAWIDTH) {
      r.filename.clear();
      r.withArgs({value}).defaultable();
    }
    throw r;
  }
}

// The phantom record counts as visible, which ends the loops that look for a visible one. The
// candidate set only rules records out: a record in it must still pass filter_, which is called
// last and only for records that got that far.
bool DbfWorkArea::visible() {
  if (table_->atPhantom()) return true;
  if (xbase::threadSettings().deleted && table_->deleted()) return false;
  if (candidates_ && !candidates_->has(table_->recNo())) return false;
  return !filter_ || filter_(*this);
}

// Record 0 stands for the phantom record just behind the last one: with 100 records, moveTo(0)
// goes to 101.
void DbfWorkArea::moveTo(RecNo recNo) {
  guarded(driverName(table_->driver()), "DBGOTO", [&] { table_->goTo(recNo == 0 ? table_->recCount() + 1 : recNo); });
}

// Gives the record number next to the current one without moving. Backwards, 0 means there is
// none. Forwards without orders or candidates the result may be one past the end, and moving there
// reaches the phantom record.
uint32_t DbfWorkArea::neighbour(bool forward) {
  if (ordered()) return orders_->nextRecord(*this, table_->recNo(), forward);
  uint32_t n = table_->recNo();
  if (candidates_) {
    // Straight to the next record that may pass the filter.
    if (forward) return candidates_->next(n + 1, table_->recCount());
    return n > 1 ? candidates_->prev(n - 1) : 0;
  }
  if (forward) return n + 1;
  return n > 1 ? n - 1 : 0;
}

// Returns true when the table stands on a visible record. Going back, it can return false while
// still on a hidden record, so the caller has to move away: goBottom() goes to the phantom record
// and skip() returns to where it was.
bool DbfWorkArea::skipFiltered(bool forward) {
  while (!table_->atPhantom() && !visible()) {
    uint32_t next = neighbour(forward);
    if (next == 0 && !forward) return false;
    moveTo(next);
  }
  return !table_->atPhantom();
}

// An explicit move ignores the filter and SET DELETED, so the area may stand on a record that
// skip() would pass over.
void DbfWorkArea::goTo(RecNo recNo) {
  moveTo(recNo);
  found_ = false;
  eof_ = table_->atPhantom();
  bof_ = eof_;
}

// If every record is hidden, the forward search runs to the phantom record and both bof_ and eof_
// are set, just as for an empty table.
void DbfWorkArea::goTop() {
  found_ = false;
  moveTo(ordered() ? orders_->firstRecord(*this) : 1);
  skipFiltered(true);
  eof_ = table_->atPhantom();
  bof_ = eof_;
}

void DbfWorkArea::goBottom() {
  found_ = false;
  moveTo(ordered() ? orders_->lastRecord(*this) : table_->recCount());
  if (!skipFiltered(false)) moveTo(0);
  eof_ = table_->atPhantom();
  bof_ = eof_;
}

// Each step moves to the next visible record, so hidden ones do not count. Forward steps stop at
// the phantom record; backward steps stop at the first visible record with bof_ set.
void DbfWorkArea::skip(int64_t count) {
  found_ = false;
  if (count == 0) {
    // Re-reads the record (another program may have changed it).
    if (!table_->atPhantom()) moveTo(table_->recNo());
    return;
  }
  bof_ = eof_ = false;
  if (count > 0) {
    for (int64_t i = 0; i < count; ++i) {
      if (table_->atPhantom()) break;
      moveTo(neighbour(true));
      skipFiltered(true);
    }
    eof_ = table_->atPhantom();
    return;
  }
  for (int64_t i = 0; i < -count; ++i) {
    // From the phantom record, the first step back is the last visible record. With 10 visible
    // records and the area at 11, skip(-2) goes to 10 and then to 9.
    if (table_->atPhantom()) {
      goBottom();
      if (eof_) {  // empty (or all filtered)
        bof_ = true;
        return;
      }
      bof_ = eof_ = false;
      continue;
    }
    uint32_t prev = neighbour(false);
    // Kept because skipFiltered() may run over hidden records down to the start and leave the
    // table on one of them.
    uint32_t here = table_->recNo();
    if (prev == 0) {
      bof_ = true;
      break;
    }
    moveTo(prev);
    if (!skipFiltered(false)) {
      // Nothing visible before: back to the first visible record, at BOF.
      moveTo(here);
      bof_ = true;
      break;
    }
  }
  // goTop() sets bof_ from the phantom test and so clears it on a real record, which is why it is
  // set again. From record 2, skip(-5) reaches 1, finds nothing before it and ends on 1 with bof_
  // true.
  if (bof_) {
    goTop();
    bof_ = true;
  }
}

// Needs an active order. If the key is found on record 12 but that is hidden and 15 is the next
// visible record in the order, the area stands on 15 and the result is false. A record number of 0
// from the order layer leads to the phantom record and sets eof_.
bool DbfWorkArea::seek(const xbase::Value& key, bool softSeek, bool findLast) {
  if (!ordered()) throw xbase::RuntimeError(xbase::EG_NOORDER, 1201, "DBSEEK");
  OrderLayer::SeekResult r = orders_->seek(*this, key, softSeek, findLast);
  moveTo(r.recNo);
  skipFiltered(true);
  // A key found on a record that SET DELETED or the filter hides is not found: the area
  // moves on to the next visible record.
  found_ = r.found && !table_->atPhantom() && table_->recNo() == r.recNo;
  eof_ = table_->atPhantom();
  bof_ = false;
  return found_;
}

// The table's parameter has the opposite sense of releaseLocks, hence the negation. The flags are
// cleared after the call, so an append that throws leaves them as they were.
void DbfWorkArea::append(bool releaseLocks) {
  guarded(driverName(table_->driver()), "DBAPPEND", [&] { table_->append(!releaseLocks); });
  bof_ = eof_ = found_ = false;
}

void DbfWorkArea::deleteRecord() {
  guarded(driverName(table_->driver()), "DBDELETE", [&] { table_->setDeleted(true); });
}

void DbfWorkArea::recall() {
  guarded(driverName(table_->driver()), "DBRECALL", [&] { table_->setDeleted(false); });
}

// False means the lock could not be had; it is not an error. A file lock ignores recNo. For a
// record lock, 0 means the current record, and any method but DBLM_MULTIPLE lets the area's other
// locks go first when the record is not locked yet.
bool DbfWorkArea::lock(int method, RecNo recNo) {
  return guarded(driverName(table_->driver()), "DBRLOCK", [&] {
    if (method == DBLM_FILE) return table_->lockFile();
    uint32_t n = recNo != 0 ? recNo : table_->recNo();
    return table_->lockRecord(n, method == DBLM_MULTIPLE);
  });
}

// Here 0 means all locks, the file lock included, and not the current record as in lock().
void DbfWorkArea::unlock(RecNo recNo) {
  guarded(driverName(table_->driver()), "DBRUNLOCK", [&] {
    if (recNo == 0) table_->unlockAll();
    else table_->unlockRecord(recNo);
  });
}

// The deleted flag and the raw record come from the record buffer, so asking for another record
// moves the area there with goTo(), which also clears found_. The other codes leave the position
// alone.
xbase::Value DbfWorkArea::recordInfo(int code, RecNo recNo) {
  uint32_t n = recNo != 0 ? recNo : table_->recNo();
  switch (code) {
    case DBRI_DELETED:
      if (n != table_->recNo()) goTo(n);
      return xbase::Value::logical(table_->deleted());
    case DBRI_LOCKED: return xbase::Value::logical(table_->isLocked(n));
    case DBRI_RECSIZE: return xbase::Value::integer(table_->layout().header.recordLen);
    case DBRI_RECNO: return xbase::Value::integer(n);
    case DBRI_UPDATED: return xbase::Value::logical(n == table_->recNo() && table_->recordChanged());
    case DBRI_RAWRECORD: {
      if (n != table_->recNo()) goTo(n);
      const auto* p = reinterpret_cast<const char*>(table_->recordBuffer());
      return xbase::Value::string(std::string_view(p, table_->layout().header.recordLen));
    }
    default: return xbase::Value();
  }
}

// The table goes first because flushing it can write the current record, and the listener then
// changes keys that the orders must flush in the same unit. If a step throws, commit() is not
// reached.
void DbfWorkArea::flush() {
  requirePrimary("DBCOMMIT");
  const bool hardCommit = xbase::threadSettings().hardcommit;
  WriteUnit unit(table_->journal());
  guarded(driverName(table_->driver()), "DBCOMMIT", [&] {
    table_->setHardCommit(hardCommit);
    table_->flush();
  });
  if (orders_) {
    orders_->flush(*this);
    if (hardCommit) orders_->sync(*this);
  }
  unit.commit();
}

// Writes table and orders as one unit like flush(), but leaves the thread's hard commit setting
// out of it and does not sync the orders; syncFiles() is the separate step for that.
void DbfWorkArea::writeThrough() {
  requirePrimary("DBCOMMIT");
  WriteUnit unit(table_->journal());
  guarded(driverName(table_->driver()), "DBCOMMIT", [&] { table_->writeThrough(); });
  if (orders_) orders_->flush(*this);
  unit.commit();
}

void DbfWorkArea::syncFiles() {
  requirePrimary("DBCOMMIT");
  guarded(driverName(table_->driver()), "DBCOMMIT", [&] { table_->syncFiles(); });
  if (orders_) orders_->sync(*this);
}

// Packing gives records new numbers, so the orders have to catch up before the unit commits. The
// old position may no longer exist, which is why the area goes to the top at the end.
void DbfWorkArea::pack() {
  requirePrimary("__DBPACK");
  WriteUnit unit(table_->journal());
  guarded(driverName(table_->driver()), "__DBPACK", [&] { table_->pack(); });
  if (orders_) {
    orders_->afterPackOrZap(*this);
    orders_->flush(*this);
  }
  unit.commit();
  goTop();
}

// Follows the same order of steps as pack(). With no records left, goTop() ends on the phantom
// record with bof_ and eof_ set.
void DbfWorkArea::zap() {
  requirePrimary("__DBZAP");
  WriteUnit unit(table_->journal());
  guarded(driverName(table_->driver()), "__DBZAP", [&] { table_->zap(); });
  if (orders_) {
    orders_->afterPackOrZap(*this);
    orders_->flush(*this);
  }
  unit.commit();
  goTop();
}

void DbfWorkArea::close() {
  if (isReader()) {
    // The files and bags are the table's own area's: a reader only lets go of them.
    if (orders_) orders_->close(*this);
    table_->close();
    return;
  }
  // The bags close after the table: one unit over both keeps the journal until they have.
  const std::shared_ptr<TableJournal> journal = table_->journal();
  // The unit works on a copy of the journal pointer, because table_->close() resets the table's
  // own while the orders still have to be closed.
  WriteUnit unit(journal);
  guarded(driverName(table_->driver()), "DBCLOSEAREA", [&] { table_->close(); });
  if (orders_) orders_->close(*this);
  unit.commit();
}

// Builds the table and its orders anew from the files, in the same object, so pointers to this
// area stay good. Path, options, position, bags and focus are saved first because closing destroys
// their sources.
void DbfWorkArea::reopenAfterRollback() {
  requirePrimary("DBUSEAREA");
  const std::string path = table_->path();
  const TableOpenOptions options = table_->options();
  const RecNo at = table_->recNo();
  std::vector<std::pair<std::string, bool>> bags;
  int focus = 0;
  auto* set = dynamic_cast<OrderSet*>(orders_.get());
  if (set != nullptr) {
    bags = set->bagList();
    focus = set->focus();
  }
  // Has to come before the closing steps, since both the orders and the table may try to write
  // what they still hold.
  if (const auto& journal = table_->journal()) journal->discardWrites();
  try {
    if (orders_) orders_->close(*this);
  } catch (...) {
    // Stale pages are dropped, not written.
  }
  // Also removes the write listener, so a record written while the table closes cannot call into
  // orders that are gone. From here on, set points to a destroyed object and may only be compared
  // with nullptr.
  setOrderLayer(nullptr);
  try {
    table_->close();
  } catch (...) {
  }
  // Lets go of the old table before the files are opened again; an exclusive lock it still held
  // would make the new open fail.
  table_.reset();
  table_ = guarded(driverName(options.driver), "DBUSEAREA", [&] { return DbfTable::open(path, options); });
  if (set != nullptr) {
    OrderSet& orders = OrderSet::attach(*this);
    for (const auto& [bag, production] : bags) orders.addBag(bag, production);
    orders.setFocus(focus);
  }
  goTo(at);
}

// Readers made before the change go stale, because they were built for the earlier orders. The
// listener is removed along with the last layer and otherwise looks up orders_ at each call; it
// captures this, so the area must stay at its address.
void DbfWorkArea::setOrderLayer(std::unique_ptr<OrderLayer> layer) {
  requirePrimary("ORDLISTADD");
  table_->noteStructureChange();
  orders_ = std::move(layer);
  if (!orders_) {
    table_->setWriteListener({});
    return;
  }
  table_->setWriteListener([this](RecNo recNo, const uint8_t* before, const uint8_t* after) {
    orders_->recordWritten(*this, recNo, before, after);
  });
}

xbase::Value DbfWorkArea::info(int code, const xbase::Value& newValue) {
  using xbase::Value;
  const DbfLayout& l = table_->layout();
  // Null for a table without an open memo file; the memo codes then answer with the driver's
  // defaults, and with version 0.
  MemoFile* memo = table_->memo();
  MemoKind defaultMemo = table_->driver() == Driver::Ntx ? MemoKind::Dbt : MemoKind::Fpt;
  switch (code) {
    case DBI_ISDBF: return Value::logical(true);
    case DBI_CANPUTREC: return Value::logical(!table_->readOnly());
    case DBI_GETHEADERSIZE: return Value::integer(l.header.headerLen);
    case DBI_LASTUPDATE: {
      auto b = table_->lastUpdateBytes();
      return Value::date(xbase::julianFromCivil(1900 + b[0], b[1], b[2]));
    }
    case DBI_GETRECSIZE: return Value::integer(l.header.recordLen);
    case DBI_GETLOCKARRAY: {
      std::vector<Value> items;
      for (uint32_t n : table_->lockedRecords()) items.push_back(Value::integer(n));
      return Value::array(std::move(items));
    }
    case DBI_TABLEEXT: return Value::string(".dbf");
    case DBI_FULLPATH: return Value::string(table_->path());
    case DBI_ISFLOCK: return Value::logical(table_->fileLocked());
    case DBI_BOF: return Value::logical(bof_);
    case DBI_EOF: return Value::logical(eof_);
    case DBI_FOUND: return Value::logical(found_);
    case DBI_FCOUNT: return Value::integer(fieldCount());
    case DBI_LOCKCOUNT: return Value::integer(static_cast<int64_t>(table_->lockedRecords().size()));
    case DBI_VALIDBUFFER: return Value::logical(true);
    case DBI_ALIAS: return Value::string(alias_);
    case DBI_LOCKOFFSET: return Value::integer(static_cast<int64_t>(table_->lockScheme().header().offset));
    case DBI_SHARED: return Value::logical(table_->shared());
    case DBI_MEMOEXT: return Value::string(MemoFile::extensionFor(memo ? memo->kind() : defaultMemo));
    case DBI_MEMOBLOCKSIZE:
      return Value::integer(memo ? memo->blockSize() : MemoFile::defaultBlockSize(defaultMemo));
    case DBI_DB_VERSION: return Value::string("2.17");
    case DBI_RDD_VERSION: return Value::string("2.17");
    case DBI_LOCKSCHEME: return Value::integer(table_->lockScheme().id());
    case DBI_ISREADONLY: return Value::logical(table_->readOnly());
    case DBI_ISENCRYPTED: return Value::logical(false);
    case DBI_MEMOTYPE: return Value::integer(static_cast<int>(memo ? memo->kind() : defaultMemo));
    case DBI_MEMOVERSION: return Value::integer(memo ? memo->version() : 0);
    case DBI_TABLETYPE: return Value::integer(1);
    // Returns the old trigger in each case. A string replaces it, logical false clears it, and
    // other values only read it. Setting the same text again changes nothing, so a reader area may
    // do that too.
    case DBI_TRIGGER: {
      Value old = Value::string(trigger_);
      std::string trigger = trigger_;
      if (newValue.isString()) trigger = std::string(newValue.str());
      else if (newValue.isLogical() && !newValue.asLogical()) trigger.clear();
      if (trigger != trigger_) {
        requirePrimary("DBINFO");
        // Readers take the trigger when they are made: the ones made before go stale.
        table_->noteStructureChange();
        trigger_ = std::move(trigger);
      }
      return old;
    }
    case DBI_POSITIONED: return Value::logical(!table_->atPhantom());
    case DBI_CODEPAGE: return Value::string(table_->codepage().id());
    default: return Value();
  }
}

// The order layer is asked first and sets handled when it knows the answer; otherwise the code
// falls to the defaults below, even if orders are attached.
xbase::Value DbfWorkArea::orderInfo(int code, const xbase::Value& order, const xbase::Value& newValue) {
  if (orders_) {
    bool handled = false;
    xbase::Value v = orders_->orderInfo(*this, code, order, newValue, handled);
    if (handled) return v;
  }
  using xbase::Value;
  // Without orders: the defaults of a table that has none.
  switch (code) {
    case DBOI_CONDITION:
    case DBOI_EXPRESSION:
    case DBOI_NAME:
    case DBOI_BAGNAME:
    case DBOI_FULLPATH:
    case DBOI_KEYTYPE: return Value::string("");
    case DBOI_BAGEXT: return Value::string(table_->driver() == Driver::Ntx ? ".ntx" : ".cdx");
    case DBOI_POSITION:
    case DBOI_RECNO: return Value::integer(table_->atPhantom() ? 0 : table_->recNo());
    // Without an order each record counts as a key, deleted and filtered ones included.
    case DBOI_KEYCOUNT: return Value::integer(lastRec());
    case DBOI_NUMBER:
    case DBOI_ORDERCOUNT:
    case DBOI_KEYSIZE:
    case DBOI_KEYDEC: return Value::integer(0);
    case DBOI_ISCOND:
    case DBOI_ISDESC:
    case DBOI_UNIQUE:
    case DBOI_CUSTOM:
    case DBOI_KEYADD:
    case DBOI_KEYDELETE: return Value::logical(false);
    default: return Value();
  }
}

}  // namespace orva::rdd
