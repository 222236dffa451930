// A small in-memory DBF (+ FPT memo) reader implementing RecordSource, for the expression
// fixtures (the real drivers live in source/rdd).
#pragma once

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/numeric.h"
#include "xbase/record_source.h"

namespace orva::xbase::testing {

// Keeps the whole DBF image in data_ and the memo file in memo_, and decodes fields on demand from
// the record that recno_ selects. load() must succeed before any field or record access, since it
// fills the field table and the offsets that record() relies on. Field numbers are 1-based
// throughout, and writes change the in-memory image only.
class TestTable : public RecordSource {
 public:
  struct FieldDef {
    std::string name;
    char type;
    int len, dec, offset;
  };

  // Returns false when the DBF image is shorter than the 32-byte header, which includes a file
  // that can't be opened. A missing memo file isn't an error: memo_ stays empty and memo fields
  // read as empty text.
  bool load(const std::string& dbf, const std::string& fpt, const std::string& alias) {
    alias_ = alias;
    data_ = readFile(dbf);
    memo_ = readFile(fpt);
    if (data_.size() < 32) return false;
    lastRec_ = u32(4);
    headerLen_ = u16(8);
    recordLen_ = u16(10);
    fields_.clear();
    // Byte 0 of each record is the deletion flag that deleted() tests, so the first field starts
    // at 1.
    int offset = 1;
    // Descriptors are 32 bytes each and end at a 0x0D byte; the bound also stops the scan if that
    // byte is absent.
    for (size_t i = 32; i + 32 <= data_.size() && data_[i] != '\x0d'; i += 32) {
      FieldDef f;
      f.name.assign(data_.data() + i, strnlen(data_.data() + i, 11));
      f.type = data_[i + 11];
      f.len = static_cast<uint8_t>(data_[i + 16]);
      f.dec = static_cast<uint8_t>(data_[i + 17]);
      f.offset = offset;
      offset += f.len;
      fields_.push_back(f);
    }
    goTo(1);
    return true;
  }

  // Any record number out of range lands on the phantom record one past the end: with 3 records,
  // both goTo(0) and goTo(9) give recno 4.
  void goTo(uint32_t recno) {
    recno_ = recno;
    phantom_ = recno < 1 || recno > lastRec_;
    if (phantom_) recno_ = lastRec_ + 1;
  }

  int fieldCount() const override { return static_cast<int>(fields_.size()); }
  std::string_view fieldName(int f) const override { return fields_[static_cast<size_t>(f - 1)].name; }
  char fieldType(int f) const override { return fields_[static_cast<size_t>(f - 1)].type; }
  int fieldLen(int f) const override { return fields_[static_cast<size_t>(f - 1)].len; }
  int fieldDec(int f) const override { return fields_[static_cast<size_t>(f - 1)].dec; }

  void getField(int f, Value& out) override {
    const FieldDef& d = fields_[static_cast<size_t>(f - 1)];
    // The phantom record reads as blanks of the field's width, so it decodes to spaces, zero,
    // false or an empty memo without touching data_.
    const std::string raw = phantom_ ? std::string(static_cast<size_t>(d.len), ' ') : std::string(record() + d.offset, static_cast<size_t>(d.len));
    switch (d.type) {
      case 'C': out = Value::string(raw); return;
      case 'N': {
        const bool blank = raw.find_first_not_of(' ') == std::string::npos;
        if (d.dec == 0) {
          out = Value::integer(blank ? 0 : std::stoll(raw), d.len);
        } else {
          // The width passed on covers the integer part only, so the point and decimals are taken
          // off: length 8 with 2 decimals gives 5.
          out = Value::number(blank ? 0.0 : std::stod(raw), d.len - d.dec - 1, d.dec);
        }
        return;
      }
      case 'D': out = Value::date(::orva::xbase::stod(raw)); return;
      case 'L': out = Value::logical(raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y'); return;
      case 'M': {
        // Strips leading blanks from the block number; an all-blank field becomes block 0, meaning
        // no memo.
        const std::string t = raw.substr(raw.find_first_not_of(' ') == std::string::npos ? raw.size() : raw.find_first_not_of(' '));
        const uint32_t block = t.empty() ? 0 : static_cast<uint32_t>(std::stoul(t));
        std::string text;
        if (block && memo_.size() >= 8) {
          // The block size is big-endian, unlike the DBF header numbers. With 64-byte blocks,
          // block 8 starts at 512, its length is at 516 and its text at 520.
          const uint32_t blockSize = (static_cast<uint8_t>(memo_[6]) << 8) | static_cast<uint8_t>(memo_[7]);
          const size_t at = size_t(block) * blockSize;
          if (at + 8 <= memo_.size()) {
            const uint32_t n = be32(at + 4);
            // substr() cuts the length off at the end of memo_, so a truncated memo yields what is
            // there.
            text = memo_.substr(at + 8, n);
          }
        }
        out = Value::memo(text);
        return;
      }
      default: out = Value::string(raw);
    }
  }

  // A write on the phantom record is dropped before any type check. Otherwise a mismatched type
  // throws before a byte of the record changes, and types without a case, memos included, are
  // ignored.
  void putField(int f, const Value& v) override {
    const FieldDef& d = fields_[static_cast<size_t>(f - 1)];
    if (phantom_) return;
    std::string text;
    switch (d.type) {
      case 'C':
        if (!v.isString()) throw RuntimeError(EG_DATATYPE, 1020, d.name);
        text = std::string(v.str()).substr(0, static_cast<size_t>(d.len));
        // Pads to the full field width, because the copy below takes exactly d.len bytes.
        text.resize(static_cast<size_t>(d.len), ' ');
        break;
      case 'N':
        if (!v.isNumeric()) throw RuntimeError(EG_DATATYPE, 1020, d.name);
        text = formatNumber(v, d.len, d.dec);
        break;
      case 'D':
        if (!v.isDate()) throw RuntimeError(EG_DATATYPE, 1020, d.name);
        text = dtos(v.julian());
        break;
      case 'L':
        if (!v.isLogical()) throw RuntimeError(EG_DATATYPE, 1020, d.name);
        text = v.asLogical() ? "T" : "F";
        break;
      default: return;
    }
    std::memcpy(record() + d.offset, text.data(), static_cast<size_t>(d.len));
  }

  uint32_t recno() const override { return recno_; }
  uint32_t lastRec() const override { return lastRec_; }
  bool deleted() const override { return !phantom_ && const_cast<TestTable*>(this)->record()[0] == '*'; }
  bool eof() const override { return phantom_; }
  bool bof() const override { return phantom_; }
  std::string_view alias() const override { return alias_; }
  int headerSize() const override { return headerLen_; }
  int recordSize() const override { return recordLen_; }

 private:
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Little-endian, built from the highest byte down: 05 01 00 00 gives 261. The uint8_t cast keeps
  // bytes above 127 from sign-extending.
  uint32_t u32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(data_[at + static_cast<size_t>(i)]);
    return v;
  }
  uint16_t u16(size_t at) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(data_[at]) | (static_cast<uint8_t>(data_[at + 1]) << 8));
  }
  uint32_t be32(size_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(memo_[at + static_cast<size_t>(i)]);
    return v;
  }
  // Records are numbered from 1: with a 97-byte header and 20-byte records, record 3 starts at
  // 137. Callers check phantom_ first, as the phantom record has no bytes here.
  char* record() { return data_.data() + headerLen_ + size_t(recno_ - 1) * recordLen_; }

  std::string data_, memo_, alias_;
  std::vector<FieldDef> fields_;
  uint32_t lastRec_ = 0, recno_ = 1;
  uint16_t headerLen_ = 0, recordLen_ = 0;
  bool phantom_ = false;
};

}  // namespace orva::xbase::testing
