#include "rdd/table_copy.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <string_view>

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

// The values are read before the append: source and destination may be one work area.
void copyRecord(WorkArea& src, WorkArea& dst, const TransInfo& info, std::vector<xbase::Value>& values) {
  const bool deleted = src.deleted();
  values.resize(info.fields.size());
  for (size_t i = 0; i < info.fields.size(); ++i) {
    src.getField(info.fields[i].first, values[i]);
    values[i].own();
  }
  dst.append(false);
  for (size_t i = 0; i < info.fields.size(); ++i) dst.putField(info.fields[i].second, values[i]);
  if (deleted && (info.flags & DBTF_RECALL) == 0) dst.deleteRecord();
  // The copy keeps no lock on what it appended (a shared table holds one per appended record).
  dst.unlock(dst.recno());
}

uint32_t writeRecords(WorkArea& src, WorkArea& dst, const TransInfo& info, const std::vector<uint32_t>& recs) {
  std::vector<xbase::Value> values;
  for (const uint32_t r : recs) {
    if (src.recno() != r) src.goTo(r);
    copyRecord(src, dst, info, values);
  }
  return static_cast<uint32_t>(recs.size());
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
  const bool hasFor = !info.forBlock.isNil(), hasWhile = !info.whileBlock.isNil();
  if (info.recordId != 0) {
    src.goTo(info.recordId);
  } else if (!info.rest && info.next == 0) {
    if (info.backward) src.goBottom();
    else src.goTop();
  }
  uint32_t left = info.next;
  while (!src.eof() && !(info.backward && src.bof())) {
    if (info.next != 0 && left-- == 0) break;
    if (hasWhile && !isTrue(xbase::evalBlock(info.whileBlock, {}, &src))) break;
    if (!hasFor || isTrue(xbase::evalBlock(info.forBlock, {}, &src))) recs.push_back(src.recno());
    if (info.recordId != 0) break;
    src.skip(info.backward ? -1 : 1);
  }
  return recs;
}

uint32_t transRecords(WorkArea& src, WorkArea& dst, const TransInfo& info) {
  return writeRecords(src, dst, info, recordsInScope(src, info));
}

uint32_t sortRecords(WorkArea& src, WorkArea& dst, const TransInfo& info, const std::vector<SortKey>& keys) {
  std::vector<uint32_t> recs = recordsInScope(src, info);
  const size_t width = keys.size();
  std::vector<xbase::Value> values(recs.size() * width);
  for (size_t i = 0; i < recs.size(); ++i) {
    if (src.recno() != recs[i]) src.goTo(recs[i]);
    for (size_t k = 0; k < width; ++k) {
      src.getField(keys[k].field, values[i * width + k]);
      values[i * width + k].own();
    }
  }
  std::vector<size_t> order(recs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    for (size_t k = 0; k < width; ++k) {
      const int c = compareValues(values[a * width + k], values[b * width + k], (keys[k].flags & SF_CASE) != 0);
      if (c != 0) return (keys[k].flags & SF_DESCEND) != 0 ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<uint32_t> sorted(recs.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = recs[order[i]];
  return writeRecords(src, dst, info, sorted);
}

}  // namespace orva::rdd
