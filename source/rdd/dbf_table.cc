// Records of an open table: moving, reading and writing values, appending, flushing.
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "rdd/dbf_table.h"
#include "rdd/field_codec.h"
#include "rdd/variant_field.h"
#include "xbase/date.h"

namespace orva::rdd {

// While the current record has unwritten changes the known count is returned without a reread.
uint32_t DbfTable::recCount() {
  if (options_.shared && !hot_) rereadHeaderCount();
  return recCount_;
}

// Tables with a page cache must read through it, since it may hold newer bytes than the file.
void DbfTable::readRecord(RecNo recNo, uint8_t* out) {
  if (cache_) {
    cache_->read(recordOffset(recNo), out, layout_.header.recordLen);
    return;
  }
  file_.readExact(recordOffset(recNo), out, layout_.header.recordLen);
}

void DbfTable::writeRecord(RecNo recNo, const uint8_t* bytes) {
  if (cache_) {
    cache_->write(recordOffset(recNo), bytes, layout_.header.recordLen);
    return;
  }
  // The memo goes out first, so that a record in the file never refers to memo data not yet
  // written. With a cache, writeOut keeps that order instead.
  if (memo_) memo_->flush();
  file_.writeAt(recordOffset(recNo), bytes, layout_.header.recordLen);
}

void DbfTable::readRecords(RecNo first, uint32_t count, uint8_t* out) {
  requireCurrent();
  goCold();
  // Widened before multiplying, because 100,000,000 records of 100 bytes would overflow 32 bits.
  const size_t n = static_cast<size_t>(count) * layout_.header.recordLen;
  if (cache_) cache_->read(recordOffset(first), out, n);
  else file_.readExact(recordOffset(first), out, n);
}

// The old record must go cold before the buffer is overwritten, or its changes would be lost. A
// number of 0 or past the end loads the phantom: with 5 records, goTo(0) and goTo(9) both leave
// recNo_ at 6.
bool DbfTable::goTo(RecNo recNo) {
  requireCurrent();
  goCold();
  // Another program may have appended since the last count, so the count is refreshed before the
  // number is refused.
  if (options_.shared && recNo > recCount_) rereadHeaderCount();
  if (recNo >= 1 && recNo <= recCount_) {
    readRecord(recNo, buffer_.data());
    recNo_ = recNo;
    phantom_ = false;
    return true;
  }
  blankRecord(layout_, buffer_.data());
  recNo_ = recCount_ + 1;
  phantom_ = true;
  return false;
}

void DbfTable::requireWritable() {
  requirePrimary();
  if (options_.readOnly) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Table is read-only", path_);
}

// An exclusive table needs no lock; a shared one needs the file lock or a lock on the current
// record.
void DbfTable::requireChangeable() {
  requireWritable();
  if (options_.shared && !fileLocked_ && !lockedRecs_.count(recNo_))
    throw DbError(xbase::EG_UNLOCKED, kEdbfUnlocked, "Record not locked", path_);
}

// Only text is translated, and only if the table's codepage is a different object from the
// thread's active one.
bool DbfTable::translates(const FieldDesc& f) const {
  if (f.flags & kFieldBinary) return false;
  FieldKind k = f.kind();
  if (k != FieldKind::Character && k != FieldKind::Memo && k != FieldKind::VarLength) return false;
  return codepage_ != &xbase::activeCodepage();
}

FieldValue DbfTable::getValue(size_t index) {
  requireCurrent();
  if (phantom_ && layout_.fields.at(index).kind() == FieldKind::Memo) return FieldValue::ofString("", true);
  return valueIn(index, buffer_.data());
}

// Values come from the given image, not from the buffer, so index maintenance can evaluate old and
// new bytes alike. Variants return directly and skip the translation at the end.
FieldValue DbfTable::valueIn(size_t index, const uint8_t* record) {
  requireCurrent();
  const FieldDesc& f = layout_.fields.at(index);
  const uint8_t* p = record + f.offset;
  FieldValue v;
  switch (f.kind()) {
    case FieldKind::Memo:
      if (!memo_) throwCorrupt(path_, "memo field without a memo file");
      if (memo_->isEmptyRef(f, p)) return FieldValue::ofString("", true);
      v = memo_->readValue(f, p);
      break;
    case FieldKind::Variant: return decodeVariant(f, p, memo_.get(), path_);
    default: v = decodeField(layout_, f, record);
  }
  if (v.type == FieldValue::Type::String && translates(f))
    v.bytes = xbase::translate(v.bytes, *codepage_, xbase::activeCodepage());
  return v;
}

// The phantom test precedes the lock test, so a write at end of file is ignored even without a
// lock, while a reader still gets its error.
void DbfTable::putValue(size_t index, const FieldValue& value) {
  requirePrimary();
  const FieldDesc& f = layout_.fields.at(index);
  if (phantom_) return;  // writes at the end-of-file position change nothing
  requireChangeable();
  if (value.type == FieldValue::Type::String && translates(f)) {
    FieldValue stored = value;
    stored.bytes = xbase::translate(value.bytes, xbase::activeCodepage(), *codepage_);
    putValue(index, stored, true);
    return;
  }
  putValue(index, value, true);
}

// Changes the buffer only; goCold writes the record later. hot_ is set before the encoders run, so
// one that throws after touching the buffer still leaves the record marked as changed.
void DbfTable::putValue(size_t index, const FieldValue& value, bool /*translated*/) {
  const FieldDesc& f = layout_.fields.at(index);
  uint8_t* p = buffer_.data() + f.offset;
  switch (f.kind()) {
    case FieldKind::Memo:
      if (value.type != FieldValue::Type::String)
        throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "Data type error in field " + f.name, path_);
      if (!memo_) throwCorrupt(path_, "memo field without a memo file");
      hot_ = true;
      memo_->writeValue(f, p, value.bytes);
      break;
    case FieldKind::Variant:
      hot_ = true;
      encodeVariant(f, p, value, memo_.get(), path_);
      break;
    case FieldKind::NullFlags:
      throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "System field " + f.name, path_);
    default:
      hot_ = true;
      encodeField(layout_, f, buffer_.data(), value, path_);
  }
}

// Takes the bytes without translation; the caller must supply a full record of buffer_.size()
// bytes.
void DbfTable::putRecordBytes(const uint8_t* bytes) {
  requirePrimary();
  if (phantom_) return;
  requireChangeable();
  std::memcpy(buffer_.data(), bytes, buffer_.size());
  hot_ = true;
}

void DbfTable::setDeleted(bool deleted) {
  requirePrimary();
  if (phantom_) return;
  requireChangeable();
  uint8_t flag = deleted ? '*' : ' ';
  // Setting the flag to its present value leaves the record cold and saves a write.
  if (buffer_[0] == flag) return;
  buffer_[0] = flag;
  hot_ = true;
}

// A row version is raised and then returned, 5 giving 6. An autoincrement value is returned and
// then advanced: next 5 with step 2 gives 5 and leaves 7. A step of 0 counts as 1.
uint64_t DbfTable::nextCounter(size_t index, bool rowVersion) {
  FieldDesc& f = layout_.fields[index];
  auto bump = [&]() -> uint64_t {
    if (rowVersion) return ++f.counter;
    uint64_t v = f.autoIncNext;
    f.autoIncNext += f.autoIncStep ? f.autoIncStep : 1;
    return v;
  };
  if (!options_.shared) {
    headerDirty_ = true;
    return bump();
  }
  // Shared tables keep the counters in the descriptor on disk, read and bumped under the
  // header lock so that every program hands out distinct values.
  uint64_t value = 0;
  {
    auto headerLock = headerLockScope(kEdbfLock);
    // Descriptors follow the 32-byte header, so field index 2 starts at 32 + 64 = 96.
    uint64_t at = 32 + 32 * static_cast<uint64_t>(index);
    uint8_t d[32];
    file_.readExact(at, d, sizeof d);
    f.autoIncNext = getLe32(d + 19);
    f.autoIncStep = d[23];
    f.counter = getLe64(d + 24);
    value = bump();
    putLe32(d + 19, f.autoIncNext);
    putLe64(d + 24, f.counter);
    file_.writeAt(at, d, sizeof d);
    // The copy in memory follows the file, so that it does not fall behind the counters just
    // handed out.
    std::memcpy(layout_.headerBytes.data() + at, d, sizeof d);
  }
  return value;
}

// Fields of type = and ^ are stamped on every call, autoincrement fields only for an appended
// record, so a later edit keeps their number.
void DbfTable::stampRecord(uint8_t* record, bool appended) {
  if (!hasStampFields_) return;
  int32_t today = 0, millis = 0;
  for (size_t i = 0; i < layout_.fields.size(); ++i) {
    const FieldDesc& f = layout_.fields[i];
    uint8_t* p = record + f.offset;
    if (f.type == '=') {
      // The clock is read once, so all = fields of a record carry the same moment.
      if (today == 0) {
        today = xbase::todayJulian();
        millis = static_cast<int32_t>(xbase::secondsOfDay() * 1000.0);
      }
      putLe32(p, static_cast<uint32_t>(today));
      putLe32(p + 4, static_cast<uint32_t>(millis));
    } else if (f.type == '^') {
      putLe64(p, nextCounter(i, true));
    } else if (appended && (f.type == '+' || (f.flags & kFieldAutoInc))) {
      uint64_t v = nextCounter(i, false);
      if (f.kind() == FieldKind::Numeric) {
        std::string text = formatNumber(static_cast<double>(v), f.len, f.dec);
        std::memcpy(p, text.data(), f.len);
      } else if (f.kind() == FieldKind::Double) {
        putLeDouble(p, static_cast<double>(v));
      } else {
        putLeSigned(p, std::min<uint32_t>(f.len, 8), static_cast<int64_t>(v));
      }
    }
  }
}

// Stamping comes first so that the listener sees the final bytes, and the listener runs before the
// write because the old image is still read from the table. If either throws, hot_ stays set and
// the record remains pending.
void DbfTable::goCold() {
  if (!hot_) return;
  stampRecord(buffer_.data(), false);
  if (writeListener_) {
    // Only an exclusive append is still unwritten here; a shared one was written by append() and
    // has an earlier image to compare.
    if (appendedHot_ && !options_.shared) {
      writeListener_(recNo_, nullptr, buffer_.data());
    } else {
      std::vector<uint8_t> before(buffer_.size());
      readRecord(recNo_, before.data());
      writeListener_(recNo_, before.data(), buffer_.data());
    }
  }
  writeRecord(recNo_, buffer_.data());
  hot_ = false;
  appendedHot_ = false;
  markChanged();
  if (options_.shared && memo_) memo_->commitFrees();
}

uint32_t DbfTable::append(bool keepOtherLocks) {
  requireWritable();
  goCold();
  if (!options_.shared) {
    // Stopping at this count keeps the phantom's number, one higher, within 32 bits.
    if (recCount_ == 0xFFFFFFFEu) throw DbError(xbase::EG_LIMIT, kEdbfLimitExceeded, "Too many records", path_);
    ++recCount_;
    cache_->setLimit(dataEnd());
    recNo_ = recCount_;
    phantom_ = false;
    blankRecord(layout_, buffer_.data());
    // The blank record carries its autoincrement values from the start.
    uint8_t* rec = buffer_.data();
    for (size_t i = 0; i < layout_.fields.size(); ++i) {
      const FieldDesc& f = layout_.fields[i];
      if (f.type == '+' || (f.flags & kFieldAutoInc)) {
        uint64_t v = nextCounter(i, false);
        if (f.kind() == FieldKind::Numeric) {
          std::string text = formatNumber(static_cast<double>(v), f.len, f.dec);
          std::memcpy(rec + f.offset, text.data(), f.len);
        } else {
          putLeSigned(rec + f.offset, std::min<uint32_t>(f.len, 8), static_cast<int64_t>(v));
        }
      }
    }
    // Marked hot even if nothing is filled in, so the blank record is written on the next move or
    // flush. The = and ^ fields get their stamps then.
    hot_ = true;
    appendedHot_ = true;
    markChanged();
    return recNo_;
  }
  // Shared: the header lock is the append lock; the new record and the end-of-file mark are
  // written at once so that the next appender counts it.
  if (!keepOtherLocks) unlockAll();
  {
    // The lock covers counting, numbering and writing, so two programs cannot take the same record
    // number. stampRecord may enter it again through nextCounter.
    auto headerLock = headerLockScope(kEdbfAppendLocked);
    rereadHeaderCount();
    ++recCount_;
    recNo_ = recCount_;
    phantom_ = false;
    blankRecord(layout_, buffer_.data());
    stampRecord(buffer_.data(), true);
    if (writeListener_) writeListener_(recNo_, nullptr, buffer_.data());
    std::vector<uint8_t> out(buffer_);
    out.push_back(0x1A);
    file_.writeAt(recordOffset(recNo_), out.data(), out.size());
    markChanged();
    touchDate();
    layout_.header.recCount = recCount_;
    refreshHeaderBytes(layout_);
    file_.writeAt(0, layout_.headerBytes.data(), 32);
  }
  if (lockRange(lockScheme_.record(recNo_), false)) lockedRecs_.insert(recNo_);
  return recNo_;
}

// An exclusive table goes out as memo, records, header. Freed memo blocks are released only after
// that, and the journal's commit point comes last, when the files agree with each other.
void DbfTable::writeOut(bool sync) {
  requirePrimary();
  if (options_.readOnly) return;
  goCold();
  // goCold has already written the record to the file, so only the header and memo remain.
  if (options_.shared) {
    if (headerDirty_) writeHeader();
    headerDirty_ = false;
    if (memo_) memo_->flush();
    if (sync) {
      if (memo_) memo_->sync();
      file_.sync();
    }
    return;
  }
  if (memo_) memo_->flush();
  if (sync && memo_) memo_->sync();
  cache_->flush();
  if (headerDirty_) writeHeader();
  headerDirty_ = false;
  if (sync) file_.sync();
  if (memo_) memo_->commitFrees();
  if (journal_) journal_->commitPoint();
}

void DbfTable::syncFiles() {
  requirePrimary();
  if (options_.readOnly) return;
  if (memo_) memo_->sync();
  file_.sync();
}

// Compacts in place: kept never exceeds n, so a write cannot hit a record not yet read. If 2 and 4
// of four records are deleted, 1 stays, 3 moves to slot 2 and the count becomes 2.
void DbfTable::pack() {
  requireWritable();
  if (options_.shared) throw DbError(xbase::EG_SHARED, kEdbfShared, "Table is shared", path_);
  // A deletion mark may so far exist only in the buffer, and the loop reads stored records.
  goCold();
  std::vector<uint8_t> rec(layout_.header.recordLen);
  uint32_t kept = 0;
  for (uint32_t n = 1; n <= recCount_; ++n) {
    readRecord(n, rec.data());
    if (rec[0] == '*') continue;
    ++kept;
    if (kept != n) writeRecord(kept, rec.data());
  }
  recCount_ = kept;
  cache_->setLimit(dataEnd());
  markChanged();
  noteStructureChange();
  flush();
  cache_->clear();
  // Reloads the buffer, since record numbers have shifted; an empty table lands on the phantom.
  goTo(1);
}

void DbfTable::zap() {
  requireWritable();
  if (options_.shared) throw DbError(xbase::EG_SHARED, kEdbfShared, "Table is shared", path_);
  // Drops the pending change, which would otherwise be written to a record that is gone.
  hot_ = false;
  recCount_ = 0;
  cache_->clear();
  cache_->setLimit(dataEnd());
  markChanged();
  if (memo_) memo_->zap();
  noteStructureChange();
  flush();
  goTo(1);
}

}  // namespace orva::rdd
