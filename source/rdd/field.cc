/*
 * Gives each field type letter its meaning and turns a requested column into the descriptor to be
 * stored. normalizeFieldSpec works on requests and folds several letters into one, while kind()
 * also understands the letters it folds away, so descriptors holding them can still be classified.
 * Other code should branch on kind() and not on the letter, because T and V change meaning with
 * length or table dialect.
 */
#include "rdd/field.h"

#include <algorithm>
#include <cctype>

#include "common/ascii.h"
#include "rdd/db_error.h"

namespace orva::rdd {

FieldKind FieldDesc::kind() const {
  switch (type) {
    case 'C': return FieldKind::Character;
    case 'N':
    case 'F': return FieldKind::Numeric;
    case 'D': return FieldKind::Date;
    case 'L': return FieldKind::Logical;
    case 'M':
    case 'W':
    case 'P':
    case 'G': return FieldKind::Memo;
    case 'I':
    case '2':
    case '4':
    case 'Y': return FieldKind::Integer;
    case 'B':
    case '8': return FieldKind::Double;
    case '@':
    case '=': return FieldKind::Timestamp;
    case 'T': return len == 4 ? FieldKind::Time : FieldKind::Timestamp;
    case '+': return FieldKind::AutoInc;
    case '^': return FieldKind::RowVersion;
    case 'V': return vfpVarchar ? FieldKind::VarLength : FieldKind::Variant;
    case 'Q': return FieldKind::VarLength;
    case '0': return FieldKind::NullFlags;
    // An unknown letter is treated as plain text rather than refused.
    default: return FieldKind::Character;
  }
}

bool usesMemoFile(const FieldDesc& field) {
  if (field.kind() == FieldKind::Memo) return true;
  // Shorter variants fit in the record. A V marked vfpVarchar has kind VarLength, so it does not
  // get here as a Variant.
  return field.kind() == FieldKind::Variant && field.len >= 6;
}

namespace {

// Reports the request as given, before defaults are applied. Since it does not return, the checks
// below need no else branch.
[[noreturn]] void badField(const std::string& table, const FieldSpec& def, int subCode) {
  throw DbError(xbase::EG_CREATE, subCode,
                "Invalid field " + def.name + " " + def.type + "(" + std::to_string(def.len) +
                    "," + std::to_string(def.dec) + ")",
                table);
}

}  // namespace

FieldDesc normalizeFieldSpec(const FieldSpec& def, const std::string& tableName) {
  // Offset and null or length bits keep their defaults here; they depend on the whole record
  // layout.
  FieldDesc f;
  std::string name = asciiUpper(def.name);
  if (name.empty() || name.size() > 10) badField(tableName, def, kEdbfDataType);
  f.name = name;
  char t = def.type.empty() ? 'C' : asciiUpper(def.type[0]);
  uint32_t len = def.len;
  uint32_t dec = def.dec;
  // Leaves dec at 0, so types with decimals must set it themselves.
  auto setFixed = [&](char letter, uint32_t size, uint8_t flags) {
    f.type = letter;
    f.len = size;
    f.flags = flags;
  };
  switch (t) {
    case 'C':
      if (len == 0 || len > 0xFFFF) badField(tableName, def, kEdbfDataWidth);
      f.type = 'C';
      f.len = len;
      f.dec = 0;
      break;
    case 'N':
    case 'F':
      // Decimals need room for the point and at least one digit before it: N(5,3) passes since 4 <
      // 5, N(4,3) fails since 4 >= 4.
      if (len == 0 || len > 255 || dec > 255 || (dec > 0 && dec + 1 >= len))
        badField(tableName, def, kEdbfDataWidth);
      f.type = t;
      f.len = len;
      f.dec = static_cast<uint8_t>(dec);
      break;
    case 'D':
      // Any width other than 3 or 4 becomes the 8-digit text form.
      setFixed('D', (len == 3 || len == 4) ? len : 8, (len == 3 || len == 4) ? kFieldBinary : 0);
      break;
    case 'L': setFixed('L', 1, 0); break;
    case 'M':
    case 'W':
    case 'P':
    case 'G':
      setFixed(t, len == 4 ? 4 : 10, t == 'M' ? 0 : kFieldBinary);
      break;
    case 'I':
    case '2':
    case '4':
      // These two letters fix the width whatever was asked, and all three are stored as I.
      if (t == '2') len = 2;
      if (t == '4') len = 4;
      if (len == 0) len = 4;
      if (len > 8) badField(tableName, def, kEdbfDataWidth);
      setFixed('I', len, kFieldBinary);
      f.dec = static_cast<uint8_t>(std::min<uint32_t>(dec, 255));
      break;
    case 'Y':
      setFixed('I', 8, kFieldBinary);  // currency: a scaled 64-bit integer with 4 decimals
      f.dec = 4;
      break;
    case 'B':
    case '8':
      setFixed('B', 8, kFieldBinary);
      f.dec = static_cast<uint8_t>(std::min<uint32_t>(dec, 255));
      break;
    case 'T':
      if (len == 4) setFixed('T', 4, kFieldBinary);
      else setFixed('@', 8, kFieldBinary);
      break;
    case '@': setFixed('@', 8, kFieldBinary); break;
    case '=': setFixed('=', 8, kFieldBinary); break;
    case '^': setFixed('^', 8, kFieldBinary); break;
    case '+':
      setFixed('+', 4, kFieldBinary);
      f.autoIncNext = 1;
      f.autoIncStep = 1;
      break;
    case 'V':
      if (len == 0) len = 6;
      // Accepts 3, 4 and 6 to 255. The default of 6 is also the shortest width that may use the
      // memo file.
      if (len == 5 || len < 3 || len > 255) badField(tableName, def, kEdbfDataWidth);
      setFixed('V', len, 0);
      break;
    case 'Q':
      // The limit keeps the length of a short value, at most 254, within its single byte.
      if (len == 0 || len > 255) badField(tableName, def, kEdbfDataWidth);
      setFixed('Q', len, 0);
      break;
    // Also refuses '0', so the hidden null-flags column cannot be requested.
    default: badField(tableName, def, kEdbfDataType);
  }
  return f;
}

}  // namespace orva::rdd
