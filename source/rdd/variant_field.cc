/*
 * Converts variant fields between their record bytes and FieldValue. The field length selects the
 * form: 3 bytes hold a packed date, 4 a little-endian integer, and 6 or more end in a two-byte
 * word that is either a string length or a type code. Long strings and doubles continue in the
 * memo file, with the block number in the four bytes before that word. Decoding follows the block;
 * encoding notes the block of the old value, stores the new one, and releases the old block last.
 */
#include "rdd/variant_field.h"

#include <cmath>
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"
#include "xbase/date.h"

namespace orva::rdd {

namespace {

// Words up to this value are string lengths, and the codes above it name other types. It bounds
// the whole string, including any part in the memo file.
constexpr uint16_t kMaxInlineWord = 64000;
constexpr uint16_t kWordDate = 64001;
constexpr uint16_t kWordInteger = 64002;
constexpr uint16_t kWordLogical = 64003;
constexpr uint16_t kWordDouble = 64004;
constexpr uint8_t kItemDouble = 3;
constexpr uint32_t kDoubleItemSize = 11;  // tag, width, decimals, 8-byte double

// Packed date: year << 9 | month << 5 | day, three bytes big-endian; 0 = blank.
int32_t unpackDate(const uint8_t* p) {
  // Example: 2024-03-15 is 2024 * 512 + 3 * 32 + 15 = 1036399, stored as 0F D0 6F.
  uint32_t v = (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
  if (v == 0) return 0;
  return xbase::julianFromCivil(static_cast<int>(v >> 9), static_cast<int>((v >> 5) & 0x0F), static_cast<int>(v & 0x1F));
}

void packDate(uint8_t* p, int32_t julian) {
  uint32_t v = 0;
  // A day number of 0 or less is stored as the blank date, which unpackDate turns back into 0.
  if (julian > 0) {
    auto c = xbase::civilFromJulian(julian);
    v = (static_cast<uint32_t>(c.year) << 9) | (static_cast<uint32_t>(c.month) << 5) | static_cast<uint32_t>(c.day);
  }
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}

[[noreturn]] void typeError(const FieldDesc& f, const std::string& fileName) {
  throw DbError(xbase::EG_DATATYPE, kEdbfDataType, "Data type error in field " + f.name, fileName);
}

// Called only where a value really lies in the memo file, so short strings, dates, integers and
// logicals work without one.
MemoFile* needMemo(MemoFile* memo, const std::string& fileName) {
  if (memo == nullptr) throw DbError(xbase::EG_CORRUPTION, kEdbfCorrupt, "Variant field without a memo file", fileName);
  return memo;
}

// The memo data the stored value owns (block, bytes), or block 0.
void ownedMemo(const FieldDesc& f, const uint8_t* p, uint32_t* block, uint32_t* length) {
  *block = 0;
  *length = 0;
  if (f.len < 6) return;
  uint16_t word = getLe16(p + f.len - 2);
  // The length has to match what encodeVariant wrote, as it is later passed to freeRaw. In a
  // 10-byte field a string of 20 has 4 bytes in the record and 16 in the memo file; one of 8 or
  // less owns no block.
  if (word <= kMaxInlineWord && word > f.len - 2) {
    *block = getLe32(p + f.len - 6);
    *length = word - (f.len - 6);
  } else if (word == kWordDouble) {
    *block = getLe32(p + f.len - 6);
    *length = kDoubleItemSize;
  }
}

}  // namespace

FieldValue decodeVariant(const FieldDesc& f, const uint8_t* p, MemoFile* memo, const std::string& fileName) {
  if (f.len == 3) return FieldValue::ofDate(unpackDate(p));
  if (f.len == 4) return FieldValue::ofInteger(static_cast<int32_t>(getLe32(p)), 10);
  // Six bytes is the least that holds a block number and the word.
  if (f.len < 6) typeError(f, fileName);
  uint16_t word = getLe16(p + f.len - 2);
  if (word <= kMaxInlineWord) {
    if (word <= f.len - 2) return FieldValue::ofString(std::string(reinterpret_cast<const char*>(p), word));
    // The first len-6 bytes stay in the record, the rest is in the memo file.
    uint32_t prefix = f.len - 6;
    uint32_t block = getLe32(p + f.len - 6);
    std::string s(reinterpret_cast<const char*>(p), prefix);
    s += needMemo(memo, fileName)->readRaw(block, word - prefix);
    return FieldValue::ofString(std::move(s));
  }
  switch (word) {
    case kWordDate: return FieldValue::ofDate(unpackDate(p));
    case kWordInteger: return FieldValue::ofInteger(static_cast<int32_t>(getLe32(p)), 10);
    case kWordLogical: return FieldValue::ofLogical(p[0] != 0);
    case kWordDouble: {
      std::string item = needMemo(memo, fileName)->readRaw(getLe32(p + f.len - 6), kDoubleItemSize);
      const auto* b = reinterpret_cast<const uint8_t*>(item.data());
      // The tag is checked before the width and decimals behind it are used.
      if (b[0] != kItemDouble) throwCorrupt(fileName, "variant double in field " + f.name);
      int dec = b[2];
      // The stored width includes the point and decimals: 14 with 3 decimals gives 14 - 4 = 10. A
      // width not above the decimals falls back to 10.
      int width = b[1] > dec ? b[1] - (dec ? dec + 1 : 0) : 10;
      return FieldValue::ofDouble(getLeDouble(b + 3), width, dec);
    }
    default:
      throw DbError(xbase::EG_DATATYPE, kEdbfMemoType, "Unsupported variant type in field " + f.name, fileName);
  }
}

// For fields of 6 bytes or more the new value is built in `out` and copied at the end, so an error
// on the way leaves the record bytes as they were.
void encodeVariant(const FieldDesc& f, uint8_t* p, const FieldValue& v, MemoFile* memo, const std::string& fileName) {
  using T = FieldValue::Type;
  if (f.len == 3) {
    if (v.type != T::Date && v.type != T::Timestamp) typeError(f, fileName);
    packDate(p, v.julian);
    return;
  }
  if (f.len == 4) {
    if (v.type != T::Number) typeError(f, fileName);
    // llround takes halves away from zero: 2.5 is stored as 3.
    putLe32(p, static_cast<uint32_t>(static_cast<int32_t>(v.isInteger ? v.integer : std::llround(v.number))));
    return;
  }
  if (f.len < 6) typeError(f, fileName);
  uint32_t oldBlock, oldLength;
  // Must run before the record bytes are overwritten, since they are the only note here of the old
  // block.
  ownedMemo(f, p, &oldBlock, &oldLength);

  std::vector<uint8_t> out(f.len, 0);
  uint16_t word = 0;
  switch (v.type) {
    // Nil leaves the word at 0, which decodes as an empty string.
    case T::Nil: break;
    case T::String: {
      // A longer length would collide with the type codes: 64001 would read back as a date.
      if (v.bytes.size() > kMaxInlineWord)
        throw DbError(xbase::EG_DATAWIDTH, kEdbfDataWidth, "Value too long for variant field " + f.name, fileName);
      word = static_cast<uint16_t>(v.bytes.size());
      if (v.bytes.size() <= f.len - 2) {
        std::memcpy(out.data(), v.bytes.data(), v.bytes.size());
      } else {
        std::memcpy(out.data(), v.bytes.data(), f.len - 6);
        std::string_view rest(v.bytes.data() + (f.len - 6), v.bytes.size() - (f.len - 6));
        putLe32(out.data() + f.len - 6, needMemo(memo, fileName)->writeRaw(rest));
      }
      break;
    }
    case T::Date:
    // Only the day of a timestamp is kept.
    case T::Timestamp:
      packDate(out.data(), v.julian);
      word = kWordDate;
      break;
    case T::Logical:
      out[0] = v.logical ? 1 : 0;
      word = kWordLogical;
      break;
    case T::Number: {
      double d = v.asDouble();
      // A number with decimals goes to the memo file even when whole, so 3.00 keeps its two
      // decimals. So does 3000000000, which exceeds 32 bits.
      bool fitsInt = v.isInteger ? (v.integer >= INT32_MIN && v.integer <= INT32_MAX)
                                 : (v.decimals == 0 && d == std::floor(d) && d >= INT32_MIN && d <= INT32_MAX);
      if (fitsInt) {
        putLe32(out.data(), static_cast<uint32_t>(static_cast<int32_t>(v.isInteger ? v.integer : static_cast<int64_t>(d))));
        word = kWordInteger;
      } else {
        uint8_t item[kDoubleItemSize];
        int dec = v.decimals;
        item[0] = kItemDouble;
        // The inverse of the width rule in decodeVariant: width 10 with 3 decimals is stored as
        // 14.
        item[1] = static_cast<uint8_t>((v.width > 0 ? v.width : 10) + (dec ? dec + 1 : 0));
        item[2] = static_cast<uint8_t>(dec);
        putLeDouble(item + 3, d);
        putLe32(out.data() + f.len - 6,
                needMemo(memo, fileName)->writeRaw(std::string_view(reinterpret_cast<char*>(item), sizeof item)));
        word = kWordDouble;
      }
      break;
    }
  }
  putLe16(out.data() + f.len - 2, word);
  std::memcpy(p, out.data(), f.len);
  // Freed last, when the record no longer points to it; had the new write failed, the old value
  // would still be whole.
  if (oldBlock != 0 && memo != nullptr) memo->freeRaw(oldBlock, oldLength);
}

}  // namespace orva::rdd
