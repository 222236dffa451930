/*
 * Builds the binary text of a work area's current record and frames it for sending. orva_rec reads
 * position, flags and lock state, passes each field to writeField, which picks an encoding by
 * type, and appends the counters. It all goes through a BoundedWriter, so lack of room is tested
 * once at the end. With bCryptTraf on, the plain text is first built in the connection's buffer
 * and then enciphered into the caller's. orva_recWithAlloc and ORVA_REC size their buffers with
 * orva_recLen first.
 */
#include "server/command/record_text.h"

#include <cstring>

#include "common/coding.h"
#include "common/crypt_text.h"
#include "common/wire_codec.h"
#include "rdd/work_area.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/lock_lists.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/registry/work_area_set.h"
#include "xbase/date.h"
#include "xbase/numeric.h"

namespace orva {

namespace {

// Appends to a fixed buffer; once something does not fit, every later write is dropped and
// the writer reports the overflow.
class BoundedWriter {
 public:
  BoundedWriter(unsigned char* out, size_t room) : out_(out), room_(room) {}
  void byte(unsigned char b) {
    if (pos_ < room_) out_[pos_++] = b;
    else overflow_ = true;
  }
  void bytes(const void* p, size_t n) {
    // pos_ never passes room_, so the subtraction cannot wrap. A run that does not fit is left out
    // whole, not cut.
    if (n > room_ - pos_ || overflow_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_ + pos_, p, n);
    pos_ += n;
  }
  void text(const std::string& s) { bytes(s.data(), s.size()); }
  void decimal(uint64_t v) { text(std::to_string(v)); }
  size_t size() const { return pos_; }
  bool overflow() const { return overflow_; }

 private:
  unsigned char* out_;
  size_t room_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

bool isMemoType(char t) { return t == 'M' || t == 'P' || t == 'W' || t == 'G'; }

// SMT memo files (memo type 3) keep a 10-byte binary reference in the record: type (2
// bytes), length and block (4 bytes each), all least significant first; blank or of length 0
// when the field holds no value.
constexpr int kMemoTypeSmt = 3;

// Tells whether a memo field refers to a block, for three layouts: 4 binary bytes, the 10-byte SMT
// reference, or the block number as digits.
bool hasMemoBlock(const unsigned char* p, int len, bool smt) {
  if (len == 4) return (p[0] | p[1] | p[2] | p[3]) != 0;
  if (smt && len >= 10) {
    const unsigned type = p[0] | (p[1] << 8);
    // 0x2020 is two spaces, the type bytes of a blank field; the length after it must be nonzero
    // too.
    return type != 0x2020 && getLe32(p + 2) != 0;
  }
  uint64_t block = 0;
  // Characters other than digits are skipped, so "        12" gives block 12 and an all-blank
  // field gives 0.
  for (int i = 0; i < len && i < 10; ++i)
    if (p[i] >= '0' && p[i] <= '9') block = block * 10 + static_cast<unsigned>(p[i] - '0');
  return block != 0;
}

// Drops trailing spaces and puts the remaining length in front: "AB" in a field of width 10
// becomes 2, 'A', 'B'.
void writeCharacter(BoundedWriter& w, const unsigned char* p, int len) {
  size_t n = static_cast<size_t>(len);
  while (n > 0 && p[n - 1] == ' ') --n;
  // The form of the prefix depends on the declared width, not on the trimmed length, so a reader
  // can choose it from the field structure alone. Wider fields send a count byte k and then the
  // length in k bytes.
  if (len <= 255) {
    w.byte(static_cast<unsigned char>(n));
  } else {
    unsigned char num[4];
    const int k = orva_n2b(num, static_cast<uint32_t>(n));
    w.byte(static_cast<unsigned char>(k));
    w.bytes(num, static_cast<size_t>(k));
  }
  w.bytes(p, n);
}

// Sends the number as text without leading spaces: "   12.50" becomes 5 and "12.50". A value of
// only zeros and points shrinks to a single 0 byte. A blank field keeps its last space and goes
// out as 1 and ' ', so it stays distinct from zero.
void writeNumeric(BoundedWriter& w, const unsigned char* p, int len) {
  int start = 0;
  while (start < len - 1 && p[start] == ' ') ++start;
  bool zero = true;
  for (int i = start; i < len; ++i)
    if (p[i] != '0' && p[i] != '.') zero = false;
  if (zero) {
    w.byte(0);
    return;
  }
  w.byte(static_cast<unsigned char>(len - start));
  w.bytes(p + start, static_cast<size_t>(len - start));
}

// Fields of up to 4 bytes are copied raw; wider ones are read through the driver and sent with a
// type letter in front.
void writeVariant(BoundedWriter& w, rdd::WorkArea& wa, int field, const unsigned char* p, int len) {
  if (len <= 4) {
    w.bytes(p, static_cast<size_t>(len));
    return;
  }
  xbase::Value v;
  wa.getField(field, v);
  if (v.isLogical()) {
    w.byte('L');
    w.byte(v.asLogical() ? 'T' : 'F');
  } else if (v.type() == xbase::Type::Date) {
    w.byte('D');
    w.text(xbase::dtos(v.julian()));
  } else if (v.isString()) {
    const std::string_view s = v.str();
    // The letter and two length bytes take 3 bytes, so this test keeps the inline form within the
    // field width: with len 6, 3 characters go inline, while 4 are replaced by '!'.
    if (s.size() + 2 < static_cast<size_t>(len)) {
      w.byte('C');
      w.byte(static_cast<unsigned char>(s.size()));
      w.byte(static_cast<unsigned char>(s.size() >> 8));
      w.bytes(s.data(), s.size());
    } else {
      w.byte('!');
    }
  } else if (v.isNumeric()) {
    std::string t = xbase::formatNumber(v, -1, -1);
    const size_t first = t.find_first_not_of(" \t\r\n");
    w.byte('N');
    w.text(first == std::string::npos ? std::string() : t.substr(first));
    // The number has no length prefix, so a zero byte ends it.
    w.byte(0);
  } else {
    w.byte('U');
  }
}

void writeField(BoundedWriter& w, rdd::WorkArea& wa, int field, const unsigned char* record, bool smt) {
  const rdd::FieldInfo f = wa.fieldInfo(field);
  const unsigned char* p = record + wa.fieldOffset(field);
  const int len = f.len;
  switch (f.type) {
    case 'C': writeCharacter(w, p, len); break;
    case 'L': w.byte(p[0]); break;
    case 'D':
      if (len == 8) {
        // A blank date is sent as one 0 byte instead of 8 characters.
        if (p[0] <= ' ') w.byte(0);
        else w.bytes(p, 8);
      } else {
        w.bytes(p, static_cast<size_t>(len));
      }
      break;
    case 'N':
    case 'F': writeNumeric(w, p, len); break;
    // These types are copied at full width without a prefix; the reader must take the width from
    // the field structure.
    case 'I': case '2': case '4': case 'B': case '8': case 'T': case '@': case '=': case '^': case '+': case 'Y':
      w.bytes(p, static_cast<size_t>(len));
      break;
    case 'V': writeVariant(w, wa, field, p, len); break;
    default:
      // Memo contents do not travel here, just a mark that there is something to fetch.
      if (isMemoType(f.type)) w.byte(hasMemoBlock(p, len, smt) ? '!' : 0);
      break;  // Q and unknown types travel with nothing
  }
}

// Anything that is not a positive number counts as 0.
uint64_t orderNumber(rdd::WorkArea& wa, int code) {
  const xbase::Value v = wa.orderInfo(code);
  return v.isNumeric() && v.asInteger() > 0 ? static_cast<uint64_t>(v.asInteger()) : 0;
}

}  // namespace

// Adds slack to the raw record for field prefixes, length head, flags, separators and counters:
// 100 bytes and 5 fields give 100 + 15 + 60 = 175.
size_t orva_recLen(rdd::WorkArea& wa) {
  return wa.recordLength() + 3 * static_cast<size_t>(wa.fieldCount()) + 60;
}

size_t orva_rec(UserRecord& user, AreaRecord* area, rdd::WorkArea* wa, unsigned char* out, size_t size) {
  if (area == nullptr || wa == nullptr || out == nullptr || size <= 4) {
    orva_wUsLog(nullptr, "ERROR! orva_rec!\r\n", 0);
    return 0;
  }
  unsigned char* content = out + 3;
  size_t room = size - 3;
  if (bCryptTraf) {
    // The buffer grows when needed and is kept for later records of the connection.
    if (user.ulCryptBufLen < size) {
      user.pCryptBuf.reset(new unsigned char[size]);
      user.ulCryptBufLen = static_cast<uint32_t>(size);
    }
    content = user.pCryptBuf.get();
    room = size;
  }
  BoundedWriter w(content, room);
  try {
    xbase::Value first;
    wa->getField(1, first);  // loads the current record
    const int fields = wa->fieldCount();
    const rdd::RecNo recNo = wa->recno();
    const bool deleted = wa->deleted();
    const uint32_t count = wa->lastRec();
    const int lock = orva_IsRecLocked(area, recNo);
    // The bits add up: a deleted record that was just found gives 0x40 + 0x08 + 0x10 = 0x58.
    unsigned char flags = 0x40;
    if (wa->bof()) flags |= 0x01;
    if (wa->eof()) flags |= 0x02;
    if (lock == 1) flags |= 0x04;
    if (deleted) flags |= 0x08;
    if (wa->found()) flags |= 0x10;
    w.byte(flags);
    w.decimal(recNo);
    w.byte(';');
    const bool atEof = wa->eof();
    const unsigned char* record = wa->recordBuffer();
    const xbase::Value memoType = wa->info(rdd::DBI_MEMOTYPE);
    const bool smt = memoType.isNumeric() && memoType.asInteger() == kMemoTypeSmt;
    for (int i = 1; i <= fields; ++i) {
      // At end of file every field is a single 0 byte whatever its type, so a reader must test
      // flag 0x02 before applying field widths.
      if (atEof) w.byte(0);
      else writeField(w, *wa, i, record, smt);
    }
    w.byte(';');
    w.decimal(count);
    w.byte(';');
    if (orva_CheckClientVer(user, kKeyInfoVersion)) {
      // A number that was not asked for is sent as 0, which keeps both places in the text.
      w.decimal(user.bSendKeyPos ? orderNumber(*wa, rdd::DBOI_POSITION) : 0);
      w.byte(';');
      w.decimal(user.bSendKeyCount ? orderNumber(*wa, rdd::DBOI_KEYCOUNT) : 0);
      w.byte(';');
    }
  } catch (const std::exception&) {
    return 0;  // the driver refused the record
  }
  if (w.overflow()) {
    orva_wUsLog(&user, "!ERROR! orva_rec! record text does not fit\r\n", 0);
    return 0;
  }
  size_t n = w.size();
  if (bCryptTraf) {
    // Checked before enciphering, because the result is written straight into the caller's buffer
    // behind the 3 length bytes.
    if (orva_cryptLen(n) + 1 > size - 3) return 0;
    size_t enciphered = 0;
    if (!orva_encrypt(content, n, out + 3, &enciphered, szCryptKey)) return 0;
    n = enciphered;
  }
  // Three bytes hold the length, lowest first: 300 is sent as 44, 1, 0. With encryption on it
  // counts the enciphered bytes.
  if (n > 0xFFFFFF) return 0;
  out[0] = static_cast<unsigned char>(n);
  out[1] = static_cast<unsigned char>(n >> 8);
  out[2] = static_cast<unsigned char>(n >> 16);
  // Reached only with a complete text, so a failed attempt leaves the area's last-seen time and
  // write sequence unchanged.
  orva_TimeStamp(area->lastSeenDay, area->lastSeenMs);
  if (area->table != nullptr) area->seenSeq = area->table->writeSeq;
  return n + 3;
}

size_t orva_rec_prefix(unsigned char* buf, size_t m) {
  // The length includes the '+': for m = 300 it is 301, stored as 45, 1, 0, and the result is 305.
  const size_t l = m + 1;
  buf[0] = 3;
  buf[1] = static_cast<unsigned char>(l);
  buf[2] = static_cast<unsigned char>(l >> 8);
  buf[3] = static_cast<unsigned char>(l >> 16);
  buf[4] = '+';
  return m + 5;
}

std::unique_ptr<unsigned char[]> orva_recWithAlloc(rdd::WorkArea* wa, UserRecord& user, AreaRecord* area,
                                                   size_t& outLen) {
  outLen = 0;
  if (wa == nullptr || area == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_recWithAlloc!\r\n", 0);
    return nullptr;
  }
  const size_t size = orva_recLen(*wa) + 5;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  // The text is written 5 bytes in, so the head can be filled in afterwards, once n is known,
  // without moving anything.
  const size_t n = orva_rec(user, area, wa, buf.get() + 5, size - 5);
  if (n == 0) return nullptr;
  outLen = orva_rec_prefix(buf.get(), n);
  return buf;
}

std::string ORVA_REC(int userIndex) {
  UserRecord* user = userIndex >= 0 && userIndex < uiUsersAlloc ? s_users.at(static_cast<size_t>(userIndex)) : nullptr;
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (user == nullptr || user->pCurArea == nullptr || wa == nullptr) {
    orva_wUsLog(nullptr, "ERROR! ORVA_REC!\r\n", 0);
    return {};
  }
  const size_t size = orva_recLen(*wa);
  std::string out(size, '\0');
  const size_t n = orva_rec(*user, user->pCurArea, wa, reinterpret_cast<unsigned char*>(out.data()), size);
  // Cuts the string from its upper bound to the bytes written; after a failure n is 0 and the
  // result is empty.
  out.resize(n);
  return out;
}

}  // namespace orva
