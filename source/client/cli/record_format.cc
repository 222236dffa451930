/*
 * Turns raw field values into readable text and sets records out as a table. displayValue()
 * chooses the form by the field's type letter; formatRecords() calls it for each cell. The table
 * takes two passes, because a column's width is known only after its last value has been
 * formatted: the first fills and measures the cells, the second pads and joins them.
 */
#include "client/cli/record_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orva::cli {

namespace {

// Limits the values but not the headings; a field name sets the least width of its column.
constexpr size_t kMaxWidth = 40;

// Puts the first byte lowest: FE FF becomes 0xFFFE and, since the top bit of its last byte is set,
// is extended to -2. Eight bytes are left out of the extension because they fill the result
// already and a shift by 64 is undefined.
int64_t littleEndian(const std::string& v) {
  uint64_t n = 0;
  for (size_t i = 0; i < v.size() && i < 8; ++i) n |= static_cast<uint64_t>(static_cast<unsigned char>(v[i])) << (8 * i);
  // Sign-extend values shorter than 8 bytes.
  if (!v.empty() && v.size() < 8 && (static_cast<unsigned char>(v.back()) & 0x80)) n |= ~uint64_t{0} << (8 * v.size());
  return static_cast<int64_t>(n);
}

std::string hex(const std::string& v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Only widens; a string already at or over the width comes back whole.
std::string pad(const std::string& s, size_t width, bool right) {
  if (s.size() >= width) return s;
  return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

// Decides alignment alone. A type listed here may still be shown in hex, as "Y" is.
bool numeric(const client::FieldDesc& f) {
  return std::strchr("NFIB248Y+^", f.type) != nullptr;
}

}  // namespace

std::string displayValue(const client::FieldDesc& field, const std::string& value) {
  switch (field.type) {
    case 'C':
    case 'N':
    case 'F':
    case 'L':
      return value;
    case 'D':
      // "20240131" becomes "2024-01-31"; a value of another length is shown in hex.
      if (value.size() == 8) return value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2);
      return value.empty() ? "" : hex(value);
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return value == "!" ? "<memo>" : "";
    case 'I':
    case '2':
    case '4':
    case '+':
    case '^':
      if (value.size() >= 1 && value.size() <= 8) return std::to_string(littleEndian(value));
      return hex(value);
    case 'B':
    case '8':
      if (value.size() == 8) {
        double d;
        uint64_t bits = static_cast<uint64_t>(littleEndian(value));
        // Copies the bit pattern instead of converting the number. littleEndian() builds it by
        // shifts, so the result does not depend on the byte order of the machine.
        std::memcpy(&d, &bits, sizeof d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", field.dec, d);
        return buf;
      }
      return hex(value);
    default:
      return hex(value);
  }
}

std::string formatRecords(const std::vector<client::FieldDesc>& fields, const std::vector<client::Record>& records) {
  // Column 0 is the record number; column i + 1 is field i.
  std::vector<size_t> width{6};
  for (const auto& f : fields) width.push_back(f.name.size());
  std::vector<std::vector<std::string>> cells;
  for (const auto& r : records) {
    std::vector<std::string> row;
    row.push_back(std::to_string(r.recNo) + (r.deleted() ? "*" : ""));
    for (size_t i = 0; i < fields.size(); ++i) {
      // A record may carry fewer values than the table has fields; the rest of its cells stay
      // blank.
      std::string v = i < r.values.size() ? displayValue(fields[i], r.values[i]) : "";
      // Line ends and tabs inside a value would break the row, so control characters become
      // blanks.
      for (char& c : v)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
      // Keeps 39 characters and adds "~", which makes exactly 40.
      if (v.size() > kMaxWidth) v = v.substr(0, kMaxWidth - 1) + "~";
      row.push_back(std::move(v));
    }
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    cells.push_back(std::move(row));
  }
  std::string out = pad("RECNO", width[0], true);
  for (size_t i = 0; i < fields.size(); ++i) out += " " + pad(fields[i].name, width[i + 1], numeric(fields[i]));
  out += "\n";
  size_t total = width[0];
  // Each column after the first has a blank before it: widths of 6, 10 and 5 give a rule of 6 + 11
  // + 6 = 23 dashes.
  for (size_t i = 1; i < width.size(); ++i) total += width[i] + 1;
  out += std::string(total, '-') + "\n";
  for (const auto& row : cells) {
    out += pad(row[0], width[0], true);
    for (size_t i = 0; i < fields.size(); ++i) out += " " + pad(row[i + 1], width[i + 1], numeric(fields[i]));
    out += "\n";
  }
  return out;
}

}  // namespace orva::cli
