/*
 * Builds one JSON text from an open table: header facts, field descriptors, the visible structure,
 * memo file facts and, when asked, the records. dumpTableJson owns the output string and passes
 * one JsonWriter to the helpers, which add their keys to whatever object is open, so the order of
 * calls is the order of the output. Header facts come from the header bytes kept in the layout,
 * plus a second opening of the file for its size and end byte. Field values are read from the
 * current record, so goTo has to come before writeFieldValue, and the table ends up on the last
 * record dumped.
 */
#include "rdd/table_dump.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/coding.h"
#include "rdd/field_codec.h"
#include "rdd/json_writer.h"

namespace orva::rdd {

namespace {

// Keeps the directory out of the dump: "/data/a.dbf" gives "a.dbf", and a path without a slash is
// returned whole.
std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool printable(const std::string& s) {
  // The loop variable is unsigned so that bytes from 0x80 up compare as large values, not negative
  // ones. An empty string counts as printable.
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The key tells the reader which form follows. One byte outside printable ASCII turns the whole
// value into hex: the bytes 41 E9 come out as "hex": "41E9", with no codepage conversion.
void textOrHex(JsonWriter& w, const std::string& s) {
  if (printable(s)) w.key("v").string(s);
  else w.key("hex").string(hexBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// A number as the manifests print it: integers exactly, others with their decimals.
std::string numberText(const FieldValue& v) {
  // Integers skip the double, which could not hold every value above 2^53 exactly.
  if (v.isInteger) return std::to_string(v.integer);
  // JSON has no NaN or infinity; the text goes out through literal(), so this becomes a JSON null.
  if (!std::isfinite(v.number)) return "null";
  // The largest double has 309 digits before the point, so 400 bytes also leave room for a sign,
  // the point and some 88 decimals.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", v.decimals, v.number);
  if (v.decimals == 0 && std::strchr(buf, '.') == nullptr) return buf;
  return buf;
}

// Writes one field of the current record as an object: the type letter, the decoded value, and the
// stored bytes where they add something. Both `raw` and getValue depend on the record the table
// stands on.
void writeFieldValue(JsonWriter& w, DbfTable& t, size_t index, const DumpOptions& options) {
  const FieldDesc& f = t.layout().fields[index];
  const uint8_t* raw = t.recordBuffer() + f.offset;
  std::string type(1, f.type);
  w.beginObject();
  w.key("t").string(type);
  FieldValue v = t.getValue(index);
  switch (f.kind()) {
    case FieldKind::Character:
    case FieldKind::VarLength: textOrHex(w, v.bytes); break;
    case FieldKind::Numeric: {
      // "s" is the value formatted again at the field's width and decimals. "stored" appears only
      // when the record's own text differs from that, so a reader can tell a normal number from an
      // unusually written one.
      std::string s = formatNumber(v.asDouble(), f.len, f.dec);
      w.key("s").string(s);
      w.key("v").literal(numberText(v));
      std::string stored(reinterpret_cast<const char*>(raw), f.len);
      if (stored != s) w.key("stored").string(stored);
      break;
    }
    case FieldKind::Date: w.key("v").string(dtos(v.julian)); break;
    case FieldKind::Logical:
      w.key("v").boolean(v.logical);
      // Bytes other than 'T' and 'F' are shown as well, since the boolean alone would hide whether
      // the field held, say, a blank or a 'Y'.
      if (raw[0] != 'T' && raw[0] != 'F') w.key("stored").string(std::string(1, static_cast<char>(raw[0])));
      break;
    case FieldKind::Timestamp: w.key("v").string(timestampText(v.julian, v.millis)); break;
    case FieldKind::Time: w.key("v").string(v.millis == 0 ? "" : timeText(v.millis)); break;
    case FieldKind::Integer:
    case FieldKind::AutoInc:
    case FieldKind::RowVersion: w.key("v").literal(numberText(v)); break;
    case FieldKind::Double:
      w.key("v").literal(numberText(v));
      // With the raw option the common line after the switch writes this key, so the test keeps it
      // from appearing twice in the object.
      if (!options.raw) w.key("raw").string(hexBytes(raw, f.len));
      break;
    case FieldKind::Memo:
      // Memo contents are written as hex even when they are plain text; "len" counts bytes, half
      // the number of hex digits.
      w.key("len").number(static_cast<int64_t>(v.bytes.size()));
      w.key("hex").string(hexBytes(reinterpret_cast<const uint8_t*>(v.bytes.data()), v.bytes.size()));
      break;
    case FieldKind::Variant:
      // A variant's type belongs to the value, not the field, so the letter is written per record
      // and a second switch picks the form.
      w.key("vt").string(std::string(1, v.xbaseType()));
      switch (v.type) {
        case FieldValue::Type::String: textOrHex(w, v.bytes); break;
        case FieldValue::Type::Number: w.key("v").literal(numberText(v)); break;
        case FieldValue::Type::Date: w.key("v").string(dtos(v.julian)); break;
        case FieldValue::Type::Logical: w.key("v").boolean(v.logical); break;
        case FieldValue::Type::Timestamp: w.key("v").string(timestampText(v.julian, v.millis)); break;
        case FieldValue::Type::Nil: w.key("v").null(); break;
      }
      break;
    case FieldKind::NullFlags: break;
  }
  if (options.raw) w.key("raw").string(hexBytes(raw, f.len));
  w.endObject();
}

void writeHeader(JsonWriter& w, DbfTable& t) {
  const DbfLayout& l = t.layout();
  const auto& hb = l.headerBytes;
  const DbfHeader& h = l.header;
  // Both stay 0 when the file cannot be opened, which makes "file_size" 0 and "eof_marker" false.
  uint64_t fileSize = 0;
  uint8_t eof = 0;
  {
    PosixFile f;
    if (f.open(t.path(), true) == 0) {
      fileSize = f.size();
      // The cast keeps the product in 64 bits: 5,000,000 records of 1000 bytes take 5,000,000,000
      // bytes, more than 32 bits hold.
      uint64_t dataEnd = h.headerLen + static_cast<uint64_t>(h.recordLen) * h.recCount;
      f.readAt(dataEnd, &eof, 1);
    }
  }
  char date[32];
  w.key("header").beginObject();
  w.key("version").number(hb[0]);
  char vh[4];
  std::snprintf(vh, sizeof vh, "%02X", hb[0]);
  w.key("version_hex").string(vh);
  w.key("last_update_bytes").beginArray().number(hb[1]).number(hb[2]).number(hb[3]).endArray();
  // The year byte counts from 1900, so the bytes 124, 3, 7 give "2024-03-07" here and "20240307"
  // below. The remainder keeps month and day to two digits for any byte value; "last_update_bytes"
  // has them unreduced.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1900 + hb[1], hb[2] % 100, hb[3] % 100);
  w.key("last_update").string(date);
  std::snprintf(date, sizeof date, "%04d%02d%02d", 1900 + hb[1], hb[2] % 100, hb[3] % 100);
  w.key("lupdate").string(date);
  // This is the count in the header bytes; "lastrec" below is the table's own answer, and the two
  // are reported separately.
  w.key("reccount").unsignedNumber(getLe32(&hb[4]));
  w.key("header_len").number(getLe16(&hb[8]));
  w.key("record_len").number(getLe16(&hb[10]));
  w.key("incomplete_tx").number(hb[14]);
  w.key("encrypted").number(hb[15]);
  w.key("table_flags").number(hb[28]);
  w.key("codepage_byte").number(hb[29]);
  w.key("bytes_12_13_hex").string(hexBytes(&hb[12], 2));
  w.key("bytes_16_27_hex").string(hexBytes(&hb[16], 12));
  w.key("bytes_30_31_hex").string(hexBytes(&hb[30], 2));
  w.key("header_hex").string(hexBytes(hb.data(), hb.size()));
  w.key("file_size").unsignedNumber(fileSize);
  uint64_t dataEnd = h.headerLen + static_cast<uint64_t>(h.recordLen) * getLe32(&hb[4]);
  w.key("data_end").unsignedNumber(dataEnd);
  // The size test makes sure a byte exists past the data. With a 66-byte header and 3 records of
  // 10 bytes the data ends at 96, so the file needs at least 97 bytes and 0x1A at offset 96.
  w.key("eof_marker").boolean(fileSize > dataEnd && eof == 0x1A);
  w.key("lastrec").unsignedNumber(t.recCount());
  w.endObject();
}

void writeMemo(JsonWriter& w, DbfTable& t) {
  MemoFile* m = t.memo();
  w.key("memo");
  if (m == nullptr) {
    w.null();
    return;
  }
  // Zeroed first, so bytes that a read does not fill show as 00 instead of being indeterminate.
  uint8_t head[32] = {};
  uint8_t flex[10] = {};
  m->file().readAt(0, head, sizeof head);
  m->file().readAt(512, flex, sizeof flex);
  // Indexed by the numeric value of MemoKind, so the order here has to follow that enum.
  static const char* names[] = {"", "DBT", "FPT", "SMT"};
  // FPT headers are big-endian, the other kinds are read as little-endian: the bytes 00 00 00 08
  // mean 8 in one and 134217728 in the other.
  bool be = m->kind() == MemoKind::Fpt;
  w.beginObject();
  w.key("file").string(baseName(m->path()));
  w.key("memo_type").number(static_cast<int>(m->kind()));
  w.key("memo_type_name").string(names[static_cast<int>(m->kind())]);
  w.key("block_size").number(m->blockSize());
  w.key("memo_version").number(m->version());
  w.key("file_size").unsignedNumber(m->fileSize());
  w.key("hdr_next_block").unsignedNumber(be ? getBe32(head) : getLe32(head));
  w.key("hdr_block_size").unsignedNumber(be ? getBe32(head + 4) : getLe32(head + 4));
  w.key("hdr_first32_hex").string(hexBytes(head, sizeof head));
  w.key("flexfile_signature_at_512").boolean(std::memcmp(flex, "FlexFile3\x03", 10) == 0);
  w.endObject();
}

}  // namespace

std::string hexBytes(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  // Sized up front, two digits a byte, high half first: 0xAF becomes "AF". With n of 0 the result
  // is empty and p is not read.
  std::string s(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    s[2 * i] = digits[p[i] >> 4];
    s[2 * i + 1] = digits[p[i] & 15];
  }
  return s;
}

std::string dumpTableJson(DbfTable& t, const DumpOptions& options) {
  std::string out;
  JsonWriter w(out);
  const DbfLayout& l = t.layout();
  w.beginObject();
  w.key("file").string(baseName(t.path()));
  w.key("driver").string(driverName(t.driver()));
  writeHeader(w, t);
  size_t visible = 0;
  // Counts the fields that the "struct" array below lists, so "fcount" equals its length.
  for (const auto& f : l.fields) visible += f.hidden() ? 0 : 1;
  w.key("table_info").beginObject();
  w.key("table_type").number(1);
  w.key("lock_scheme").number(t.lockScheme().id());
  w.key("codepage").string(std::string(t.codepage().id()));
  w.key("fcount").number(static_cast<int64_t>(visible));
  w.key("lastrec").unsignedNumber(t.recCount());
  w.key("header_size").number(l.header.headerLen);
  w.key("record_size").number(l.header.recordLen);
  w.endObject();

  w.key("fields_raw").beginArray();
  // Hidden fields are included here. "len_byte" and "dec_byte" are the descriptor's own bytes,
  // while "size" is the length the layout works with.
  for (const auto& f : l.fields) {
    const uint8_t* d = f.raw.data();
    w.beginObject();
    w.key("name").string(f.name);
    w.key("type").string(std::string(1, f.type));
    w.key("len_byte").number(d[16]);
    w.key("dec_byte").number(d[17]);
    w.key("size").number(f.len);
    w.key("offset").number(f.offset);
    w.key("flags").number(d[18]);
    w.key("bytes_12_15_hex").string(hexBytes(d + 12, 4));
    w.key("autoinc_next").unsignedNumber(getLe32(d + 19));
    w.key("autoinc_step").number(d[23]);
    w.key("bytes_24_31_hex").string(hexBytes(d + 24, 8));
    w.endObject();
  }
  w.endArray();

  w.key("struct").beginArray();
  for (const auto& f : l.fields) {
    if (f.hidden()) continue;
    w.beginArray().string(f.name).string(std::string(1, f.type)).number(f.len).number(f.structDec()).endArray();
  }
  w.endArray();
  writeMemo(w, t);

  if (options.records) {
    w.key("records").beginArray();
    uint32_t count = t.recCount();
    for (uint32_t n = 1; n <= count; ++n) {
      // Record numbers start at 1. The move must come first: deleted(), recordBuffer() and
      // getValue() all answer for the current record.
      t.goTo(n);
      w.beginObject();
      w.key("recno").unsignedNumber(n);
      w.key("del").boolean(t.deleted());
      // The deletion mark is the first byte of the record buffer.
      if (options.raw) w.key("del_byte").string(hexBytes(t.recordBuffer(), 1));
      w.key("f").beginArray();
      for (size_t i = 0; i < l.fields.size(); ++i) {
        const FieldDesc& f = l.fields[i];
        // A hidden field appears only with the raw option, as its name and bytes without a decoded
        // value.
        if (f.hidden()) {
          if (options.raw) {
            w.beginObject();
            w.key("hidden").string(f.name);
            w.key("raw").string(hexBytes(t.recordBuffer() + f.offset, f.len));
            w.endObject();
          }
          continue;
        }
        writeFieldValue(w, t, i, options);
      }
      w.endArray();
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
  return out;
}

}  // namespace orva::rdd
