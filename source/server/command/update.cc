/*
 * Decodes a binary record change and either applies it to a work area at once or stages it in a
 * TransItem for a later commit. UpdateRec splits the three leading text items, then hands the rest
 * to a ValueReader, from which nextValue takes a field number and decodeValue a value shaped by
 * that field's type and length. With an item given, stage checks and stores the change without
 * touching the table; otherwise locks are checked, the record is appended or positioned, and the
 * fields are written. orva_UpdateRec wraps the direct path and turns its result codes into
 * replies.
 */
#include "server/command/update.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "rdd/work_area.h"
#include "server/command/navigate.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/error_module.h"
#include "server/log.h"
#include "server/protect.h"
#include "server/registry/lock_lists.h"
#include "server/registry/server_lock.h"
#include "server/command/trans_item.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"
#include "xbase/date.h"

namespace orva {

namespace {

// Reads the values that follow the three items; every read stays inside the message.
class ValueReader {
 public:
  ValueReader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  bool take(size_t k, const unsigned char*& out) {
    // pos_ never passes n_, so the subtraction cannot wrap, whereas pos_ + k could for a huge k. A
    // refused read leaves the position where it was.
    if (k > n_ - pos_) return false;
    out = p_ + pos_;
    pos_ += k;
    return true;
  }
  bool byte(unsigned& out) {
    const unsigned char* b;
    if (!take(1, b)) return false;
    out = *b;
    return true;
  }
  // k bytes, least significant first.
  bool number(size_t k, uint64_t& out) {
    const unsigned char* b;
    if (!take(k, b)) return false;
    out = 0;
    // Starting at the last byte puts the first one lowest: 2C 01 gives 1, then 1 * 256 + 44 = 300.
    for (size_t i = k; i > 0; --i) out = out << 8 | b[i - 1];
    return true;
  }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Flipping the sign bit and subtracting it extends the sign: for 2 bytes, FFFE becomes 7FFE, and
// 7FFE - 8000 is -2. Eight bytes already fill the result and would need no shift.
int64_t signExtend(uint64_t v, size_t bytes) {
  if (bytes >= 8) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

// Reads exactly 8 characters as YYYYMMDD; the caller has to make sure they are there. An unusable
// date becomes the empty date 0 and is not an error, so the field is then written blank.
xbase::Value dateFromText(const unsigned char* p) {
  int parts[3] = {0, 0, 0};
  const int widths[3] = {4, 2, 2};
  int at = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < widths[i]; ++j, ++at) {
      if (p[at] < '0' || p[at] > '9') return xbase::Value::date(0);  // blank or not a date
      parts[i] = parts[i] * 10 + (p[at] - '0');
    }
  }
  if (parts[0] == 0 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return xbase::Value::date(0);
  return xbase::Value::date(xbase::julianFromCivil(parts[0], parts[1], parts[2]));
}

xbase::Value numberFromText(const std::string& text, int len, int dec) {
  const double d = std::strtod(text.c_str(), nullptr);
  // The sign and whole digits keep what the decimals and the point leave: length 10 with 2
  // decimals gives a width of 7.
  if (dec > 0) return xbase::Value::number(d, len - dec - 1, dec);
  const size_t first = text.find_first_not_of(' ');
  bool integral = first != std::string::npos;
  for (size_t i = first == std::string::npos ? text.size() : first; i < text.size(); ++i) {
    const char ch = text[i];
    // Leading blanks and one sign are accepted, so "  -12" takes the integer path and keeps digits
    // a double could lose. "1e3", "1.5" or a trailing blank clears the flag, and the strtod result
    // is used.
    if (!((ch >= '0' && ch <= '9') || (i == first && (ch == '-' || ch == '+')))) integral = false;
  }
  if (integral) return xbase::Value::integer(std::strtoll(text.c_str(), nullptr, 10), len);
  return xbase::Value::number(d, len, 0);
}

// Decodes one value of a field; false when the bytes break the form's rules or run out.
bool decodeValue(ValueReader& r, const rdd::FieldInfo& f, xbase::Value& out) {
  const unsigned char* b = nullptr;
  const size_t len = static_cast<size_t>(f.len);
  switch (f.type) {
    case 'C': {
      uint64_t l = 0;
      // Fields shorter than 256 carry a one-byte length. Longer ones first send how many bytes the
      // length takes, 1 to 6: 02 2C 01 announces 300 characters.
      if (len < 256) {
        if (!r.number(1, l)) return false;
      } else {
        unsigned k = 0;
        if (!r.byte(k) || k > 6 || k == 0 || !r.number(k, l)) return false;
      }
      // The declared field length is checked before the bytes are taken, so an oversized text is
      // refused and not cut.
      if (l > len || !r.take(static_cast<size_t>(l), b)) return false;
      out = xbase::Value::string(std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(l)));
      return true;
    }
    case 'L': {
      unsigned v = 0;
      if (!r.byte(v)) return false;
      out = xbase::Value::logical(v == 'T');
      return true;
    }
    case 'D': {
      if (len == 8) {
        if (!r.take(8, b)) return false;
        out = dateFromText(b);
        return true;
      }
      if (len != 3 && len != 4) return false;
      uint64_t j = 0;
      if (!r.number(len, j)) return false;
      out = xbase::Value::date(static_cast<int32_t>(j));
      return true;
    }
    case 'N':
    case 'F': {
      uint64_t l = 0;
      if (!r.number(1, l) || l > len || !r.take(static_cast<size_t>(l), b)) return false;
      // An empty text stands for zero, built with the field's own width and decimals.
      if (l == 0) {
        out = f.dec > 0 ? xbase::Value::number(0.0, f.len - f.dec - 1, f.dec) : xbase::Value::integer(0, f.len);
        return true;
      }
      out = numberFromText(std::string(reinterpret_cast<const char*>(b), static_cast<size_t>(l)), f.len, f.dec);
      return true;
    }
    case 'I':
    case '2':
    case '4': {
      // Display widths indexed by the byte length: 2 bytes give 6, 4 give 10, 8 give 20. A zero
      // entry marks a length with no integer form; the test for len > 8 must come first to keep
      // the index inside the table.
      static const int widths[9] = {0, 4, 6, 8, 10, 0, 0, 0, 20};
      if (len > 8 || widths[len] == 0) return false;
      uint64_t v = 0;
      if (!r.number(len, v)) return false;
      out = xbase::Value::integer(signExtend(v, len), widths[len]);
      return true;
    }
    case 'B':
    case '8': {
      uint64_t bits = 0;
      if (len != 8 || !r.number(8, bits)) return false;
      double d;
      // The eight bytes are the double's own bit pattern, copied and not converted from an
      // integer.
      std::memcpy(&d, &bits, 8);
      out = xbase::Value::number(d, f.dec == 0 ? 20 : 19 - f.dec, f.dec);
      return true;
    }
    case '@':
    case '=':
    case 'T': {
      uint64_t day = 0, ms = 0;
      if (len != 8 || !r.number(4, day) || !r.number(4, ms)) return false;
      out = xbase::Value::timestamp(static_cast<int32_t>(day), static_cast<int32_t>(ms));
      return true;
    }
    case 'V': {
      uint64_t v = 0;
      // Lengths 3 and 4 fix the type as date and integer, so no type letter is sent; other lengths
      // start with one.
      if (len == 3) {
        if (!r.number(3, v)) return false;
        out = xbase::Value::date(static_cast<int32_t>(v));
        return true;
      }
      if (len == 4) {
        if (!r.number(4, v)) return false;
        out = xbase::Value::integer(signExtend(v, 4));
        return true;
      }
      unsigned type = 0;
      if (!r.byte(type)) return false;
      if (type == 'C') {
        if (!r.number(2, v) || !r.take(static_cast<size_t>(v), b)) return false;
        out = xbase::Value::string(std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(v)));
        return true;
      }
      if (type == 'D') {
        if (!r.take(8, b)) return false;
        out = dateFromText(b);
        return true;
      }
      if (type == 'L') {  // as the record text sends it: the letter and one value byte
        unsigned lv = 0;
        if (!r.byte(lv)) return false;
        out = xbase::Value::logical(lv == 'T');
        return true;
      }
      if (type == 'N') {  // the number's text ended by a zero byte
        std::string text;
        unsigned ch = 0;
        for (;;) {
          if (!r.byte(ch)) return false;
          if (ch == 0) break;
          text += static_cast<char>(ch);
        }
        const size_t dot = text.find('.');
        // The decimals are the characters after the point: "12.50" gives width 2 and 2 decimals.
        // Without any, as in "-7" or "5.", the value becomes an integer.
        const int dec = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
        out = dec > 0 ? xbase::Value::number(std::strtod(text.c_str(), nullptr), static_cast<int>(dot), dec)
                      : xbase::Value::integer(std::strtoll(text.c_str(), nullptr, 10));
        return true;
      }
      return false;
    }
    default:
      // Memo contents travel with "memo"; the other types have no value form here.
      return false;
  }
}

// A table opened unshared needs no lock. A shared one needs the area's own file lock or its lock
// on this very record.
bool mayChange(AreaRecord* area, rdd::RecNo recNo) {
  const TableRecord& t = *area->table;
  return !t.shared || area->ownsFileLock || orva_IsRecLocked(area, recNo) == 1;
}

// The field number and value of the next field value; false when either breaks the rules.
bool nextValue(ValueReader& reader, rdd::WorkArea& wa, int fields, int& field, xbase::Value& value) {
  uint64_t n = 0;
  // The number takes one byte in tables of up to 255 fields and two otherwise. Its range must be
  // settled before fieldInfo is asked, since it comes straight from the message.
  if (!reader.number(fields < 256 ? 1 : 2, n) || n == 0 || n > static_cast<uint64_t>(fields)) return false;
  field = static_cast<int>(n);
  return decodeValue(reader, wa.fieldInfo(field), value);
}

// Staging: the checks of the single command, the change kept in the item. A record that the
// batch cannot reach (past the end of the table) is refused here, so the commit never writes
// to the phantom record.
int stage(UserRecord& user, AreaRecord& area, rdd::WorkArea& wa, TransItem& item, bool append, uint32_t recNo,
          char mark, long m, ValueReader& reader) {
  item.area = &wa;
  item.areaRecord = &area;
  if (append) {
    // The commit appends without asking about these locks again, so a refusal has to happen here.
    if ((area.table->fileLocked && !area.ownsFileLock) || orva_IsServerLock(user)) return kUpdRefused;
    item.append = true;
  } else {
    // Nothing is appended while staging, so a record the batch itself will add lies past lastRec
    // and can be meant only by 0. That 0 skips the lock check; runBatch then demands an earlier
    // append to the same area.
    if (recNo > wa.lastRec()) return kUpdBadValue;
    if (recNo != 0 && !mayChange(&area, recNo)) return kUpdRefused;
    item.recNo = recNo;
  }
  if (mark == '1') item.flags = TransItem::kDelete;
  if (mark == '2') item.flags = TransItem::kRecall;
  if (m <= 0) return kUpdDone;
  const int fields = wa.fieldCount();
  for (long i = 0; i < m; ++i) {
    int field = 0;
    xbase::Value value;
    if (!nextValue(reader, wa, fields, field, value)) return kUpdBadValue;
    // The item outlives the message text, which stageItem drops on return, so the value must hold
    // its own bytes.
    value.own();
    // Both vectors grow together: applyItems pairs them by index.
    item.fieldNums.push_back(static_cast<uint16_t>(field));
    item.values.push_back(std::move(value));
  }
  return kUpdDone;
}

}  // namespace

// The first item is the record number or, for a direct append, a flag that asks for the area's
// record locks to be released. On a direct append recNo returns the new record's number. The text
// is split in place, so it must be writable and end with a zero byte.
int UpdateRec(UserRecord* user, char* text, uint32_t len, bool append, uint32_t& recNo, TransItem* item,
              bool commit, rdd::WorkArea* wa) {
  if (user == nullptr || user->pCurArea == nullptr || text == nullptr) {
    orva_wUsLog(nullptr, "ERROR! UpdateRec!\r\n", 0);
    return kUpdParams;
  }
  AreaRecord* area = user->pCurArea;
  char *p1 = nullptr, *p2 = nullptr;
  if (orva_GetParam(text, &p1, &p2) < 3) return kUpdParams;
  const uint32_t item1 = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  const long m = std::strtol(p1, nullptr, 10);
  const char mark = p2[0];
  // The values begin behind the zero byte that ends the third item: with p2 at offset 4 holding
  // one character, they start at 6. If that lies beyond len, the reader gets size 0 and refuses
  // its first read.
  const size_t valuesAt = static_cast<size_t>(p2 - text) + std::strlen(p2) + 1;
  ValueReader reader(reinterpret_cast<const unsigned char*>(text) + valuesAt, valuesAt <= len ? len - valuesAt : 0);
  if (wa == nullptr) wa = hb_rddGetCurrentWorkAreaPointer();
  if (wa == nullptr) return kUpdParams;
  TableRecord& table = *area->table;
  recNo = item1;

  // Leaves before any change to the table or its locks; commit has no effect on a staged change.
  if (item != nullptr) return stage(*user, *area, *wa, *item, append, recNo, p2[0], m, reader);

  int result = kUpdDone;
  if (append) {
    if ((table.fileLocked && !area->ownsFileLock) || orva_IsServerLock(*user)) return kUpdRefused;
    if (item1 != 0) orva_UnlockAllRec(area);
    // Cleared first, so that a flag found afterwards belongs to this append and not to an earlier
    // operation.
    orva_SetNetErr(false);
    const bool ran = orva_Protected(user, [&] { wa->append(false); });
    if (!ran && orva_NetErr()) return kUpdRefused;
    if (user->bRuntimeError) return kUpdAppendError;
    recNo = wa->recno();
    // An own file lock already lets mayChange pass; otherwise the new record is locked, so that
    // later updates of it are accepted.
    if (!area->ownsFileLock) orva_RecLock(user, area, recNo);
  } else {
    // Checked before moving, so a refused update leaves the work area's position alone.
    if (!mayChange(area, recNo)) return kUpdRefused;
    if (!orva_Protected(user, [&] { orva_GotoIf(wa, recNo); })) return kUpdWriteError;
    // The phantom record past the end takes no values: writing there is no update at all.
    if (wa->eof()) return kUpdBadValue;
  }

  if (mark == '1' || mark == '2') {
    orva_Protected(user, [&] {
      // The current state is read first, so repeating a delete or recall writes nothing. Other
      // marks leave the deletion state as it is.
      const bool deleted = wa->deleted();
      if (mark == '1' && !deleted) wa->deleteRecord();
      if (mark == '2' && deleted) wa->recall();
    });
    if (user->bRuntimeError) result = kUpdWriteError;
  }

  if (result == kUpdDone && m > 0) {
    const int fields = wa->fieldCount();
    for (long i = 0; i < m; ++i) {
      int field = 0;
      xbase::Value value;
      if (!nextValue(reader, *wa, fields, field, value)) {
        // Fields put before the bad one stay put; the loop just stops.
        result = kUpdBadValue;
        break;
      }
      if (!orva_Protected(user, [&] { wa->putField(field, value); })) {
        result = kUpdWriteError;
        break;
      }
    }
    // Reached after a break too, since earlier fields may already have changed the record. Taking
    // the new sequence number into seenSeq keeps the area level with its own write.
    orva_TimeStamp(table.lastUpdateDay, table.lastUpdateMs);
    area->lastSeenDay = table.lastUpdateDay;
    area->lastSeenMs = table.lastUpdateMs;
    area->seenSeq = ++table.writeSeq;
  }

  if (commit && result == kUpdDone) {
    orva_Protected(user, [&] { wa->flush(); });
    area->readAhead = false;
    // A failed flush reports the append error even for a plain update, and the table's locks then
    // stay held.
    if (user->bRuntimeError) result = kUpdAppendError;
    else orva_UnlockTable(area);
  }
  return result;
}

// Answers "+N;" with the new record number for an append and szOk for an update. A refusal also
// depends on the command: an append names the append lock, an update the missing record lock.
void orva_UpdateRec(UserRecord& user, char* text, uint32_t len, bool append, bool commit) {
  if (text == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_UpdateRec!\r\n", 0);
    return;
  }
  if (orva_WriteDeny(user)) return answer(user, szErrAcc);
  rdd::RecNo recNo = 0;
  switch (UpdateRec(&user, text, len, append, recNo, nullptr, commit, nullptr)) {
    case kUpdDone:
      if (append) return answer(user, "+" + std::to_string(recNo) + ";");
      return answer(user, szOk);
    case kUpdParams: return answer(user, szErr2);
    case kUpdBadValue: return answer(user, szErr3);
    case kUpdAppendError: return answer(user, "-101;");
    case kUpdWriteError: return answer(user, "-102;");
    default: return answer(user, append ? szErrAppendLock : szErrUnlocked);
  }
}

}  // namespace orva
