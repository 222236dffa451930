/*
 * Turns table operations into ';'-separated command texts for one work area and decodes the
 * replies into records. Opening a table comes first: it fills in the area number that prefix()
 * puts into later commands, and the field list by which values are encoded and decoded. Requests
 * made through a table pass through ask(), which leaves the answer in reply_ until the next call
 * overwrites it. Successful moves replace current_, which is also the default starting point of
 * skip. The item functions send nothing; they build texts that transactionRequest packs into one
 * message.
 */
#include "client/table_client.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/coding.h"
#include "common/crypt_text.h"
#include "common/wire_codec.h"

namespace orva::client {

namespace {

// Splits the next ';'-ended item off `s`; false when no ';' follows.
bool item(std::string_view& s, std::string& out) {
  // On failure both arguments stay untouched. An empty item is valid: ";x" gives an empty string
  // and leaves "x".
  const size_t semi = s.find(';');
  if (semi == std::string_view::npos) return false;
  out.assign(s.substr(0, semi));
  s.remove_prefix(semi + 1);
  return true;
}

// Text that is not a number reads as 0 and still succeeds; false means that the ';' is missing.
bool numberItem(std::string_view& s, long& out) {
  std::string t;
  if (!item(s, t)) return false;
  out = std::strtol(t.c_str(), nullptr, 10);
  return true;
}

// Types whose value is sent as exactly the field's length in raw bytes, with no length in front.
bool isBinaryType(char t) {
  return std::strchr("I248BT@=^+Y", t) != nullptr;
}

bool okReply(const std::string& reply) { return reply.size() >= 4 && reply.compare(0, 4, "++++") == 0; }

}  // namespace

// For area 3, "goto" becomes "goto;3;".
std::string Table::prefix(const char* command) const { return std::string(command) + ";" + std::to_string(areaId_) + ";"; }

// False means the exchange itself failed. A refusal by the server still returns true, so callers
// must look at reply_. With retryBusy, a bare "-001" is sent again up to busyRetries_ times, after
// yielding the processor.
bool Table::ask(const std::string& command, bool counted, bool retryBusy) {
  for (int attempt = 0;; ++attempt) {
    reply_.clear();
    const bool sent = counted ? conn_->requestCounted(command, reply_) : conn_->request(command, reply_);
    if (!sent || !retryBusy || attempt >= busyRetries_ || reply_ != "-001\r\n") return sent;
    std::this_thread::yield();
  }
}

// Returns the number of bytes used, or 0 if the text is malformed. The layout is a 3-byte length,
// a flag byte, the record number, the field values, an empty item, the record count and optionally
// two key numbers. With one short 'C' field holding "ab", record 7 of 12 has 1 + 2 + 3 + 1 + 3 =
// 10 bytes after the length, so 13 is returned.
size_t Table::decodeRecordText(std::string_view text, Record& out) const {
  if (text.size() < 3) return 0;
  const size_t n = getLeN(reinterpret_cast<const uint8_t*>(text.data()), 3);
  if (text.size() < 3 + n) return 0;
  // n counts the bytes as sent, encrypted or not. The return value is built from it, so a caller
  // finds the next record even if decryption changes the size.
  std::string plain(text.substr(3, n));
  if (!key_.empty()) {
    std::optional<std::string> clear = decryptText(plain, key_);
    if (!clear) return 0;
    plain = *clear;
  }
  std::string_view s = plain;
  if (s.empty()) return 0;
  out = Record{};
  out.flags = static_cast<uint8_t>(s[0]);
  s.remove_prefix(1);
  long recNo = 0;
  if (!numberItem(s, recNo)) return 0;
  out.recNo = static_cast<uint32_t>(recNo);
  auto take = [&](size_t k, std::string& v) {
    if (s.size() < k) return false;
    v.assign(s.substr(0, k));
    s.remove_prefix(k);
    return true;
  };
  for (const FieldDesc& f : fields_) {
    std::string v;
    // At end of file a field takes up one byte whatever its type. An empty value is stored for it,
    // so that values still lines up with fields_.
    if (out.eof()) {
      if (!take(1, v)) return 0;
      out.values.emplace_back();
      continue;
    }
    std::string len;
    switch (f.type) {
      case 'C': {
        size_t l = 0;
        // Lengths up to 255 fit in one byte. Wider fields send a byte telling how many bytes the
        // length has, then the length, then the text.
        if (f.len <= 255) {
          if (!take(1, len)) return 0;
          l = static_cast<unsigned char>(len[0]);
        } else {
          if (!take(1, len)) return 0;
          std::string num;
          if (!take(static_cast<unsigned char>(len[0]), num)) return 0;
          l = b2nString(num);
        }
        if (!take(l, v)) return 0;
        break;
      }
      case 'L':
        if (!take(1, v)) return 0;
        break;
      case 'D':
        // An 8-character date has no length: a single zero byte means empty, otherwise eight
        // characters follow. Other widths are taken as they are.
        if (f.len != 8) {
          if (!take(static_cast<size_t>(f.len), v)) return 0;
        } else {
          if (s.empty()) return 0;
          if (s[0] == 0) s.remove_prefix(1);
          else if (!take(8, v)) return 0;
        }
        break;
      case 'N':
      case 'F': {
        if (!take(1, len)) return 0;
        if (!take(static_cast<unsigned char>(len[0]), v)) return 0;
        break;
      }
      // The record holds one byte for these types, not the contents, and a zero byte becomes an
      // empty value. The contents are asked for with memoGet.
      case 'M': case 'P': case 'W': case 'G':
        if (!take(1, v)) return 0;
        if (v[0] == 0) v.clear();
        break;
      case 'V':
        // Up to 4 bytes the value has a fixed width. Longer fields begin with a type letter that
        // decides how the rest is measured: one byte for L, eight for D, a 2-byte length for C,
        // and text up to a zero byte for N. The letter stays at the front of the stored value; the
        // zero byte is dropped.
        if (f.len <= 4) {
          if (!take(static_cast<size_t>(f.len), v)) return 0;
        } else {
          if (!take(1, len)) return 0;
          v = len;
          std::string rest;
          if (len[0] == 'L') { if (!take(1, rest)) return 0; }
          else if (len[0] == 'D') { if (!take(8, rest)) return 0; }
          else if (len[0] == 'C') {
            std::string l2;
            if (!take(2, l2)) return 0;
            if (!take(b2nString(l2), rest)) return 0;
          } else if (len[0] == 'N') {
            const size_t zero = s.find('\0');
            if (zero == std::string_view::npos) return 0;
            rest.assign(s.substr(0, zero));
            s.remove_prefix(zero + 1);
          }
          v += rest;
        }
        break;
      default:
        // A type not handled here takes no bytes and yields an empty value.
        if (isBinaryType(f.type) && !take(static_cast<size_t>(f.len), v)) return 0;
        break;
    }
    out.values.push_back(std::move(v));
  }
  std::string none;
  // The empty item right after the last field checks the alignment: a field read with the wrong
  // width will usually fail here instead of giving a false record count.
  if (!item(s, none) || !none.empty()) return 0;
  long count = 0;
  if (!numberItem(s, count)) return 0;
  out.recCount = static_cast<uint32_t>(count);
  long pos = 0, keys = 0;
  // The key position and key count may be absent; the record then keeps its initial values for
  // them.
  if (!s.empty()) {
    if (!numberItem(s, pos) || !numberItem(s, keys)) return 0;
    out.keyPos = static_cast<uint32_t>(pos);
    out.keyCount = static_cast<uint32_t>(keys);
  }
  return 3 + n;
}

// The length l includes the '+' but not the 4 bytes before it: one record of 13 bytes gives l = 14
// and a reply of 18 bytes. Success means at least one record, which is why callers may use front()
// unchecked.
bool Table::decodeRecordReply(std::string_view reply, std::vector<Record>& out) const {
  out.clear();
  if (reply.size() < 5 || reply[0] != 3 || reply[4] != '+') return false;
  const size_t l = getLeN(reinterpret_cast<const uint8_t*>(reply.data()) + 1, 3);
  if (reply.size() != 4 + l) return false;
  std::string_view rest = reply.substr(5);
  while (!rest.empty()) {
    Record r;
    const size_t used = decodeRecordText(rest, r);
    if (used == 0) return false;
    out.push_back(std::move(r));
    rest.remove_prefix(used);
  }
  return !out.empty();
}

bool Table::parseOpenBody(std::string_view body, bool isCreate) {
  std::string t;
  if (body.empty() || body[0] != '+') return false;
  body.remove_prefix(1);
  long id = 0;
  if (!numberItem(body, id)) return false;
  areaId_ = static_cast<uint32_t>(id);
  if (!item(body, t)) return false;
  ntx_ = t == "1";
  // The answer to a create is read no further than this; create() gets fields, orders and the
  // first record by opening the table.
  if (isCreate) return true;
  memoInfo_.clear();
  for (int i = 0; i < 3; ++i) {
    if (!item(body, t)) return false;
    // The three items are kept as one text with their separators put back.
    memoInfo_ += t + ";";
  }
  if (!item(body, t)) return false;
  if (t.size() == 8 && !item(body, t)) return false;  // the last-update date of newer clients
  const long count = std::strtol(t.c_str(), nullptr, 10);
  fields_.clear();
  for (long i = 0; i < count; ++i) {
    FieldDesc f;
    std::string type;
    long len = 0, dec = 0;
    if (!item(body, f.name) || !item(body, type) || !numberItem(body, len) || !numberItem(body, dec)) return false;
    f.type = type.empty() ? 'C' : type[0];
    f.len = static_cast<int>(len);
    f.dec = static_cast<int>(dec);
    fields_.push_back(f);
  }
  long orders = 0;
  if (!numberItem(body, orders)) return false;
  orders_.clear();
  for (long i = 0; i < orders; ++i) {
    OrderDesc o;
    std::string type, flag1, flag2, flag3;
    long size = 0;
    // An order is nine items in this sequence. One missing item fails the whole open, since the
    // items after it could no longer be told apart.
    if (!item(body, o.bag) || !item(body, o.name) || !item(body, o.key) || !item(body, o.forCondition) ||
        !item(body, type) || !numberItem(body, size) || !item(body, flag1) || !item(body, flag2) || !item(body, flag3))
      return false;
    o.keyType = type.empty() ? 'C' : type[0];
    o.keySize = static_cast<int>(size);
    o.descending = flag1 == "T";
    o.unique = flag2 == "T";
    o.custom = flag3 == "T";
    orders_.push_back(o);
  }
  // The record must come last, because decoding it walks the field list filled above.
  return decodeRecordText(body, current_) > 0;
}

namespace {

// The body of a framed answer: k, the length in k bytes, the body.
std::optional<std::string_view> framedBody(std::string_view reply) {
  // The size must match exactly: with k = 1 and a 5-byte body the reply has 7 bytes. The returned
  // view points into the reply, so it is valid only while that string is unchanged.
  if (reply.empty()) return std::nullopt;
  const size_t k = static_cast<unsigned char>(reply[0]);
  if (k < 1 || k > 4 || reply.size() < 1 + k) return std::nullopt;
  const uint32_t len = b2nString(reply.substr(1, k));
  if (reply.size() != 1 + k + len) return std::nullopt;
  return reply.substr(1 + k);
}

}  // namespace

std::optional<Table> Table::open(Connection& c, const std::string& file, const std::string& alias, bool shared,
                                 bool readOnly, std::string* reply, const std::string& cipherKey) {
  Table t(c, cipherKey);
  // The first letter stands for shared and the second for read-only, so "TF" is shared and
  // writable.
  std::string mode = std::string(shared ? "T" : "F") + (readOnly ? "T" : "F");
  // A table that is open already is joined on its work area; while another connection holds
  // that longer than the server waits, the open answers a bare "-004" and is tried again.
  bool sent = false;
  for (int attempt = 0; attempt <= t.busyRetries_; ++attempt) {
    sent = t.ask("open;" + file + ";" + alias + ";" + mode + ";;", false, false);
    if (!sent || t.reply_ != "-004\r\n") break;
    std::this_thread::yield();
  }
  // Handed out before the checks, so that after a nullopt the caller can read the server's
  // refusal.
  if (reply) *reply = t.reply_;
  if (!sent) return std::nullopt;
  std::optional<std::string_view> body = framedBody(t.reply_);
  if (!body || !t.parseOpenBody(*body, false)) return std::nullopt;
  return t;
}

std::optional<Table> Table::create(Connection& c, const std::string& file, const std::string& alias,
                                   const std::vector<FieldDesc>& fields, std::string* reply,
                                   const std::string& cipherKey) {
  Table t(c, cipherKey);
  std::string cmd = "creat;" + file + ";" + alias + ";" + std::to_string(fields.size()) + ";";
  for (const FieldDesc& f : fields)
    cmd += f.name + ";" + std::string(1, f.type) + ";" + std::to_string(f.len) + ";" + std::to_string(f.dec) + ";";
  const bool sent = t.ask(cmd, false, false);
  if (reply) *reply = t.reply_;
  if (!sent) return std::nullopt;
  std::optional<std::string_view> body = framedBody(t.reply_);
  if (!body || !t.parseOpenBody(*body, true)) return std::nullopt;
  // The structure as the driver made it comes with an open: close and open again, shared.
  if (!t.close()) return std::nullopt;
  return open(c, file, alias, true, false, reply, cipherKey);
}

// The current record changes only after the reply has been decoded; a failed move leaves it as it
// was.
bool Table::goTo(long recNo, const std::string& order, bool deleted) {
  if (!ask(prefix("goto") + std::to_string(recNo) + ";" + order + ";" + (deleted ? "1" : "0") + ";")) return false;
  std::vector<Record> recs;
  if (!decodeRecordReply(reply_, recs)) return false;
  current_ = recs.front();
  return true;
}

// A from of 0 starts at the current record. With read-ahead the reply may hold several records
// while current_ becomes the first of them, so a caller that has used up the others passes the
// last one's number in from.
bool Table::skip(long n, std::vector<Record>& records, const std::string& order, bool deleted, int readAhead,
                 uint32_t from) {
  std::string cmd = prefix("skip") + std::to_string(n) + ";" + std::to_string(from != 0 ? from : current_.recNo) + ";" +
                    order + ";" +
                    (deleted ? "1" : "0") + ";";
  if (readAhead > 0) cmd += std::to_string(readAhead) + ";";
  if (!ask(cmd) || !decodeRecordReply(reply_, records)) return false;
  current_ = records.front();
  return true;
}

bool Table::seek(const std::string& order, std::string_view key, bool soft, bool last, bool deleted) {
  // With deleted and soft the byte is 1 + 16 + 64 = 81. As 64 is always set, it lies between 64
  // and 113 and cannot be mistaken for the ';' (59) that follows.
  const char flags = static_cast<char>((deleted ? 1 : 0) | (soft ? 16 : 0) | (last ? 32 : 0) | 64);
  std::string cmd = prefix("seek") + order + ";" + std::string(1, flags) + ";";
  // The key length goes into one byte, which covers keys of up to 255 bytes. The key may be
  // binary, hence the counted request.
  cmd += static_cast<char>(key.size());
  cmd += key;
  if (!ask(cmd, true)) return false;
  std::vector<Record> recs;
  if (!decodeRecordReply(reply_, recs)) return false;
  current_ = recs.front();
  return true;
}

// In these four commands "01" addresses a single record and "02" the whole table.
bool Table::lock(uint32_t recNo) { return ask(prefix("lock") + "01;" + std::to_string(recNo) + ";") && okReply(reply_); }
bool Table::lockTable() { return ask(prefix("lock") + "02;" + std::to_string(current_.recNo) + ";") && okReply(reply_); }
bool Table::unlock(uint32_t recNo) { return ask(prefix("unlock") + "01;" + std::to_string(recNo) + ";") && okReply(reply_); }
bool Table::unlockTable() { return ask(prefix("unlock") + "02;0;") && okReply(reply_); }

// An empty result means that the state is unknown: the exchange failed or the answer was neither T
// nor F.
std::optional<bool> Table::isLocked(uint32_t recNo) {
  if (!ask(prefix("islock") + std::to_string(recNo) + ";")) return std::nullopt;
  if (reply_.compare(0, 3, "+T;") == 0) return true;
  if (reply_.compare(0, 3, "+F;") == 0) return false;
  return std::nullopt;
}

// Writes field number, length where the type has one, and value, matching the forms
// decodeRecordText reads for text fields. With 256 or more fields the number takes two bytes, low
// byte first: field 300 is sent as 44, 1.
std::string Table::encodeValues(const std::vector<FieldValue>& values) const {
  std::string out;
  const bool wide = fields_.size() >= 256;
  for (const FieldValue& v : values) {
    out += static_cast<char>(v.field & 0xFF);
    if (wide) out += static_cast<char>(v.field >> 8);
    // Field numbers start at 1. A number outside the table is still encoded, as short text, and
    // left for the server to judge.
    const FieldDesc* f = v.field >= 1 && static_cast<size_t>(v.field) <= fields_.size() ? &fields_[v.field - 1] : nullptr;
    const char type = f ? f->type : 'C';
    if (type == 'C' && f && f->len >= 256) {
      const std::string n = n2bString(static_cast<uint32_t>(v.value.size()));
      out += static_cast<char>(n.size());
      out += n;
    } else if (type == 'C' || type == 'N' || type == 'F') {
      out += static_cast<char>(v.value.size());
    }
    // This type carries no length, so an empty date is filled up with eight blanks; otherwise the
    // next value would be read as part of it.
    if (type == 'D' && f && f->len == 8 && v.value.empty()) out += "        ";
    else out += v.value;
  }
  return out;
}

// One value for record 7 in area 3 with mark 0 gives "upd;3;7;1;0;" followed by the encoded value.
std::string Table::updateText(const char* command, uint32_t recNo, const std::vector<FieldValue>& values,
                              int mark) const {
  return prefix(command) + std::to_string(recNo) + ";" + std::to_string(values.size()) + ";" + std::to_string(mark) +
         ";" + encodeValues(values);
}

std::string Table::appendText(const char* command, const std::vector<FieldValue>& values, bool releaseLocks) const {
  return prefix(command) + (releaseLocks ? "1;" : "0;") + std::to_string(values.size()) + ";0;" + encodeValues(values);
}

std::string Table::updateItem(uint32_t recNo, const std::vector<FieldValue>& values, int mark) const {
  return updateText("upd", recNo, values, mark);
}

std::string Table::appendItem(const std::vector<FieldValue>& values) const { return appendText("add", values, false); }

// The value follows its own length (a byte k, then k bytes), so it may contain ';' or zero bytes.
std::string Table::memoItem(uint32_t recNo, int field, std::string_view value, bool append) const {
  const std::string n = n2bString(static_cast<uint32_t>(value.size()));
  std::string item = prefix("memo") + (append ? "add;" : "put;") + std::to_string(recNo) + ";" + std::to_string(field) + ";";
  item += static_cast<char>(n.size());
  item += n;
  item += value;
  return item;
}

// After "ta;" come the item count in four bytes, low byte first (3 items: 3, 0, 0, 0), the options
// byte, and the items with their lengths in front. The text holds binary data, so it belongs in a
// counted request.
std::string transactionRequest(const std::vector<std::string>& items, uint8_t options) {
  std::string out = "ta;";
  const uint32_t n = static_cast<uint32_t>(items.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += static_cast<char>(options);
  for (const std::string& item : items) {
    const std::string len = n2bString(static_cast<uint32_t>(item.size()));
    out += static_cast<char>(len.size());
    out += len;
    out += item;
  }
  return out;
}

// With commit a different command is sent, so the update and its commit take a single exchange.
bool Table::update(uint32_t recNo, const std::vector<FieldValue>& values, int mark, bool commit) {
  return ask(updateText(commit ? "cmtu" : "upd", recNo, values, mark), true) && okReply(reply_);
}

// Returns the new record's number, or 0 on failure. The number is read after the '+' up to the
// first character that is not a digit.
uint32_t Table::append(const std::vector<FieldValue>& values, bool releaseLocks, bool commit) {
  if (!ask(appendText(commit ? "cmta" : "add", values, releaseLocks), true) || reply_.size() < 2 || reply_[0] != '+') return 0;
  return static_cast<uint32_t>(std::strtoul(reply_.c_str() + 1, nullptr, 10));
}

std::optional<std::string> Table::memoGet(uint32_t recNo, int field) {
  if (!ask(prefix("memo") + "get;" + std::to_string(recNo) + ";" + std::to_string(field) + ";")) return std::nullopt;
  // The framed answer: k, L = m + 1 in k bytes, a skipped byte, m bytes.
  if (reply_.empty()) return std::nullopt;
  // For the memo "hi" with k = 1, L is 3, the reply has 5 bytes and the data starts at index 3.
  const size_t k = static_cast<unsigned char>(reply_[0]);
  if (k < 1 || k > 4 || reply_.size() < 2 + k) return std::nullopt;
  const uint32_t l = b2nString(std::string_view(reply_).substr(1, k));
  if (l == 0 || reply_.size() != 1 + k + l) return std::nullopt;
  std::string data = reply_.substr(2 + k);
  // An empty memo is returned as it is and not passed to the decryption.
  if (!key_.empty() && !data.empty()) {
    std::optional<std::string> clear = decryptText(data, key_);
    if (!clear) return std::nullopt;
    data = *clear;
  }
  return data;
}

bool Table::memoPut(uint32_t recNo, int field, std::string_view value) {
  return ask(memoItem(recNo, field, value), true) && okReply(reply_);
}

// Asks the server now, whereas the count inside a record dates from the reply that brought it.
std::optional<uint32_t> Table::recCount() {
  if (!ask(prefix("rcou")) || reply_.empty() || reply_[0] != '+') return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(reply_.c_str() + 1, nullptr, 10));
}

bool Table::flush() { return ask(prefix("flush")) && okReply(reply_); }
bool Table::pack() { return ask(prefix("pack")) && okReply(reply_); }
bool Table::zap() { return ask(prefix("zap")) && okReply(reply_); }
// Sent without the busy retry, so a "-001" answer makes it return false at once.
bool Table::close() { return ask("close;" + std::to_string(areaId_) + ";", false, false) && okReply(reply_); }

}  // namespace orva::client
