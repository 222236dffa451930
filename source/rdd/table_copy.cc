#include "rdd/table_copy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string_view>

#include "rdd/dbf_work_area.h"
#include "rdd/record_image.h"
#include "rdd/work_area.h"
#include "xbase/expression.h"

namespace orva::rdd {

namespace {

// The kind of value a field holds; a field takes the values of its own kind.
enum class Kind { Text, Number, Date, Logical, Time, Any };

Kind kindOf(char type) {
  switch (type) {
    case 'C': case 'M': case 'P': case 'W': case 'G': case 'Q': return Kind::Text;
    case 'N': case 'F': case 'I': case '2': case '4': case 'B': case '8': case 'Y': case '+': case '^':
      return Kind::Number;
    case 'D': return Kind::Date;
    case 'L': return Kind::Logical;
    case 'T': case '@': case '=': return Kind::Time;
    default: return Kind::Any;  // variant fields hold any kind
  }
}

bool compatible(char from, char to) {
  const Kind a = kindOf(from), b = kindOf(to);
  return a == b || a == Kind::Any || b == Kind::Any;
}

bool isTrue(const xbase::Value& v) { return v.isLogical() && v.asLogical(); }

// One record's sort key values, compared field by field.
int compareValues(const xbase::Value& a, const xbase::Value& b, bool ignoreCase) {
  if (a.isString() && b.isString()) {
    const std::string_view x = a.str(), y = b.str();
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      unsigned char cx = static_cast<unsigned char>(x[i]), cy = static_cast<unsigned char>(y[i]);
      if (ignoreCase) {
        cx = static_cast<unsigned char>(std::toupper(cx));
        cy = static_cast<unsigned char>(std::toupper(cy));
      }
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
  }
  if (a.isNumeric() && b.isNumeric()) {
    if (a.isInteger() && b.isInteger()) return a.asInteger() < b.asInteger() ? -1 : a.asInteger() > b.asInteger();
    const double x = a.asDouble(), y = b.asDouble();
    return x < y ? -1 : x > y;
  }
  if (a.isDateTime() && b.isDateTime()) {
    if (a.julian() != b.julian()) return a.julian() < b.julian() ? -1 : 1;
    const int32_t x = a.isTimestamp() ? a.millis() : 0, y = b.isTimestamp() ? b.millis() : 0;
    return x < y ? -1 : x > y;
  }
  if (a.isLogical() && b.isLogical()) return static_cast<int>(a.asLogical()) - static_cast<int>(b.asLogical());
  return 0;
}

bool sameKey(const xbase::Value& a, const xbase::Value& b) {
  return a.type() == b.type() && compareValues(a, b, false) == 0;
}

bool stampField(char type) { return type == '+' || type == '=' || type == '^'; }

// Whether record bytes can go from `src` to `dst` as they are: one layout and codepage, every
// field paired with itself, and no field that the destination stamps on its own.
bool rawTransfer(DbfWorkArea& src, DbfWorkArea& dst, const TransInfo& info) {
  if ((info.flags & DBTF_PUTREC) == 0) return false;
  const DbfLayout& a = src.table().layout();
  const DbfLayout& b = dst.table().layout();
  if (a.header.recordLen != b.header.recordLen || a.fields.size() != b.fields.size() || a.vfp != b.vfp) return false;
  if (&src.table().codepage() != &dst.table().codepage()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const FieldDesc &x = a.fields[i], &y = b.fields[i];
    if (x.name != y.name || x.type != y.type || x.len != y.len || x.dec != y.dec || x.flags != y.flags ||
        x.offset != y.offset || stampField(x.type))
      return false;
  }
  if (info.fields.size() != static_cast<size_t>(src.fieldCount())) return false;
  for (size_t i = 0; i < info.fields.size(); ++i) {
    if (info.fields[i].first != i + 1 || info.fields[i].second != i + 1) return false;
  }
  return true;
}

bool inMemoFile(const FieldDesc& f) { return f.kind() == FieldKind::Memo || f.kind() == FieldKind::Variant; }

// Source records for the write phase, a bounded batch at a time: their bytes, and the values of
// their memo fields, read in ascending record order so that neither the table nor the memo file
// is read at random. Memo values are read ahead while they fit twice the images' bytes; the
// others are read at write time through the image's own reference.
class RecordBatch {
 public:
  RecordBatch(DbfWorkArea& src, size_t bytes)
      : src_(src), len_(src.recordLength()), capacity_(std::max<size_t>(1, bytes / len_)), memoBudget_(2 * bytes) {
    memoIndex_.assign(static_cast<size_t>(src.fieldCount()) + 1, -1);
    for (int f = 1; f <= src.fieldCount(); ++f) {
      if (!inMemoFile(src.table().layout().fields[fieldLayoutIndex(f)])) continue;
      memoIndex_[static_cast<size_t>(f)] = static_cast<int>(memoFields_.size());
      memoFields_.push_back(f);
    }
  }

  size_t capacity() const { return capacity_; }
  const std::vector<int>& memoFields() const { return memoFields_; }

  void load(const uint32_t* recs, size_t n) {
    byRecord_.clear();
    for (size_t i = 0; i < n; ++i) byRecord_.emplace_back(recs[i], i);
    std::sort(byRecord_.begin(), byRecord_.end());
    images_.resize(n * len_);
    const size_t m = memoFields_.size();
    memos_.assign(n * m, xbase::Value());
    memoRead_.assign(n, false);
    size_t memoBytes = 0;
    for (const auto& [r, slot] : byRecord_) {
      src_.goTo(r);
      std::memcpy(images_.data() + slot * len_, src_.recordBuffer(), len_);
      if (m == 0 || memoBytes > memoBudget_) continue;
      for (size_t i = 0; i < m; ++i) {
        xbase::Value& v = memos_[slot * m + i];
        src_.getField(memoFields_[i], v);
        v.own();
        if (v.isString()) memoBytes += v.str().size();
      }
      memoRead_[slot] = true;
    }
  }

  const uint8_t* bytes(size_t slot) const { return images_.data() + slot * len_; }
  // The value of source field f of the slot when it was read ahead, else null.
  const xbase::Value* memo(size_t slot, int f) const {
    const int i = memoIndex_[static_cast<size_t>(f)];
    if (i < 0 || !memoRead_[slot]) return nullptr;
    return &memos_[slot * memoFields_.size() + static_cast<size_t>(i)];
  }

 private:
  size_t fieldLayoutIndex(int visible) const {
    const auto& fields = src_.table().layout().fields;
    int seen = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!fields[i].hidden() && ++seen == visible) return i;
    }
    return 0;
  }

  DbfWorkArea& src_;
  size_t len_;
  size_t capacity_;    // records
  size_t memoBudget_;  // bytes
  std::vector<int> memoFields_;  // visible field numbers
  std::vector<int> memoIndex_;   // by field number: index in memoFields_, -1 none
  std::vector<std::pair<uint32_t, size_t>> byRecord_;  // (record, slot)
  std::vector<uint8_t> images_;
  std::vector<xbase::Value> memos_;
  std::vector<bool> memoRead_;
};

// Appends one record to the destination from a slot of a batch.
class RecordWriter {
 public:
  RecordWriter(DbfWorkArea& src, WorkArea& dst, const TransInfo& info)
      : image_(src, true), dst_(dst), info_(info) {
    auto* dbf = dynamic_cast<DbfWorkArea*>(&dst);
    raw_ = dbf != nullptr && rawTransfer(src, *dbf, info) ? dbf : nullptr;
  }

  void write(const RecordBatch& batch, size_t slot, RecNo recNo) {
    const uint8_t* bytes = batch.bytes(slot);
    image_.set(bytes, recNo);
    const bool deleted = bytes[0] == '*' && (info_.flags & DBTF_RECALL) == 0;
    dst_.append(false);
    if (raw_ != nullptr) {
      writeRaw(batch, slot, deleted);
    } else {
      writeFields(batch, slot);
      if (deleted) dst_.deleteRecord();
    }
    // The copy keeps no lock on what it appended (a shared table holds one per appended record).
    dst_.unlock(dst_.recno());
  }

 private:
  void read(const RecordBatch& batch, size_t slot, int field, xbase::Value& out) {
    if (const xbase::Value* v = batch.memo(slot, field)) {
      out = *v;
      return;
    }
    image_.getField(field, out);
    out.own();
  }

  void writeFields(const RecordBatch& batch, size_t slot) {
    values_.resize(info_.fields.size());
    for (size_t i = 0; i < info_.fields.size(); ++i) read(batch, slot, info_.fields[i].first, values_[i]);
    for (size_t i = 0; i < info_.fields.size(); ++i) dst_.putField(info_.fields[i].second, values_[i]);
  }

  // The record's bytes, but for the fields that refer to the source's memo file: those keep
  // the blank record's bytes and take their values through the destination's memo file.
  void writeRaw(const RecordBatch& batch, size_t slot, bool deleted) {
    DbfTable& table = raw_->table();
    const uint8_t* blank = table.recordBuffer();
    composed_.assign(batch.bytes(slot), batch.bytes(slot) + table.layout().header.recordLen);
    composed_[0] = deleted ? '*' : ' ';
    for (const FieldDesc& f : table.layout().fields) {
      if (inMemoFile(f)) std::memcpy(composed_.data() + f.offset, blank + f.offset, f.len);
    }
    table.putRecordBytes(composed_.data());
    for (const int f : batch.memoFields()) {
      read(batch, slot, f, value_);
      if (value_.isString() && value_.str().empty()) continue;
      dst_.putField(f, value_);
    }
  }

  RecordImage image_;
  WorkArea& dst_;
  const TransInfo& info_;
  DbfWorkArea* raw_ = nullptr;
  std::vector<xbase::Value> values_;
  xbase::Value value_;
  std::vector<uint8_t> composed_;
};

// Reads the record before the append: source and destination may be one work area.
void copyCurrent(WorkArea& src, WorkArea& dst, const TransInfo& info, std::vector<xbase::Value>& values) {
  const bool deleted = src.deleted();
  values.resize(info.fields.size());
  for (size_t i = 0; i < info.fields.size(); ++i) {
    src.getField(info.fields[i].first, values[i]);
    values[i].own();
  }
  dst.append(false);
  for (size_t i = 0; i < info.fields.size(); ++i) dst.putField(info.fields[i].second, values[i]);
  if (deleted && (info.flags & DBTF_RECALL) == 0) dst.deleteRecord();
  dst.unlock(dst.recno());
}

// Copies `recs` in this order, a batch at a time.
uint32_t writeRecords(WorkArea& src, WorkArea& dst, const TransInfo& info, const std::vector<uint32_t>& recs) {
  auto* dbf = dynamic_cast<DbfWorkArea*>(&src);
  if (dbf == nullptr) {
    std::vector<xbase::Value> values;
    for (const uint32_t r : recs) {
      if (src.recno() != r) src.goTo(r);
      copyCurrent(src, dst, info, values);
    }
    return static_cast<uint32_t>(recs.size());
  }
  RecordBatch batch(*dbf, info.batchBytes);
  RecordWriter writer(*dbf, dst, info);
  for (size_t from = 0; from < recs.size(); from += batch.capacity()) {
    const size_t n = std::min(batch.capacity(), recs.size() - from);
    batch.load(recs.data() + from, n);
    for (size_t i = 0; i < n; ++i) writer.write(batch, i, recs[from + i]);
  }
  return static_cast<uint32_t>(recs.size());
}

// Walks the records in scope from the current position; `take` runs on each record that the
// copy takes, with the source positioned on it.
template <class F>
void walkScope(WorkArea& src, const TransInfo& info, bool uniqueByOrder, F&& take) {
  const bool hasFor = !info.forBlock.isNil() && !info.forInstalled, hasWhile = !info.whileBlock.isNil();
  if (info.recordId != 0) {
    src.goTo(info.recordId);
  } else if (info.last) {
    src.goBottom();
  } else if (!info.rest && info.next == 0) {
    if (info.backward) src.goBottom();
    else src.goTop();
  }
  const bool unique = uniqueByOrder && info.ignoreDuplicates && src.orderLayer() != nullptr &&
                      src.orderLayer()->hasFocus();
  xbase::Value key, lastKey;
  bool haveKey = false;
  uint32_t left = info.next;
  while (!src.eof() && !(info.backward && src.bof())) {
    if (info.next != 0 && left-- == 0) break;
    if (hasWhile && !isTrue(xbase::evalBlock(info.whileBlock, {}, &src))) break;
    if (!hasFor || isTrue(xbase::evalBlock(info.forBlock, {}, &src))) {
      bool duplicate = false;
      if (unique) {
        key = src.orderInfo(DBOI_KEYVAL);
        key.own();
        duplicate = haveKey && sameKey(key, lastKey);
        lastKey = key;
        haveKey = true;
      }
      if (!duplicate) take();
    }
    if (info.recordId != 0) break;
    src.skip(info.backward ? -1 : 1);
  }
}

}  // namespace

bool prepareTransfer(WorkArea& src, WorkArea& dst, TransInfo& info, const std::vector<SortKey>* keys) {
  const int srcFields = src.fieldCount(), dstFields = dst.fieldCount();
  if (info.fields.empty()) {
    for (int f = 1; f <= srcFields; ++f) {
      const int to = dst.fieldIndex(src.fieldName(f));
      if (to > 0 && compatible(src.fieldType(f), dst.fieldType(to))) {
        info.fields.emplace_back(static_cast<uint16_t>(f), static_cast<uint16_t>(to));
      }
    }
  }
  for (const auto& [from, to] : info.fields) {
    if (from == 0 || from > srcFields || to == 0 || to > dstFields) return false;
    if (!compatible(src.fieldType(from), dst.fieldType(to))) return false;
  }
  if (keys != nullptr) {
    for (const SortKey& k : *keys) {
      if (k.field == 0 || k.field > srcFields) return false;
    }
  }
  return true;
}

std::vector<uint32_t> recordsInScope(WorkArea& src, const TransInfo& info) {
  std::vector<uint32_t> recs;
  walkScope(src, info, true, [&] { recs.push_back(src.recno()); });
  return recs;
}

bool forMayFilter(const TransInfo& info) {
  return !info.forBlock.isNil() && info.whileBlock.isNil() && info.next == 0 && info.recordId == 0;
}

uint32_t transRecords(WorkArea& src, WorkArea& dst, const TransInfo& info) {
  return writeRecords(src, dst, info, recordsInScope(src, info));
}

uint32_t sortRecords(WorkArea& src, WorkArea& dst, const TransInfo& info, const std::vector<SortKey>& keys) {
  // The keys are read on the walk itself, so the walk is the only pass over the source
  // before the write phase.
  const size_t width = keys.size();
  std::vector<uint32_t> recs;
  std::vector<xbase::Value> values;
  walkScope(src, info, false, [&] {
    recs.push_back(src.recno());
    for (size_t k = 0; k < width; ++k) {
      values.emplace_back();
      src.getField(keys[k].field, values.back());
      values.back().own();
    }
  });
  auto compare = [&](size_t a, size_t b) {
    for (size_t k = 0; k < width; ++k) {
      const int c = compareValues(values[a * width + k], values[b * width + k], (keys[k].flags & SF_CASE) != 0);
      if (c != 0) return (keys[k].flags & SF_DESCEND) != 0 ? -c : c;
    }
    return 0;
  };
  std::vector<size_t> order(recs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return compare(a, b) < 0; });
  std::vector<uint32_t> sorted;
  sorted.reserve(recs.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // Ties sit together after the sort: the first of each keeps its place.
    if (info.ignoreDuplicates && i > 0 && compare(order[i - 1], order[i]) == 0) continue;
    sorted.push_back(recs[order[i]]);
  }
  return writeRecords(src, dst, info, sorted);
}

}  // namespace orva::rdd
