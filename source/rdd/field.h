// Field descriptors of a DBF table and the rules for each field type the drivers create.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orva::rdd {

// Field flags (descriptor byte 18).
enum FieldFlag : uint8_t {
  kFieldSystem = 0x01,    // hidden system column (_NullFlags)
  kFieldNullable = 0x02,
  kFieldBinary = 0x04,    // no codepage translation
  kFieldAutoInc = 0x08,
};

// What a field holds, independent of its type letter's dialect.
enum class FieldKind {
  Character,   // C
  Numeric,     // N, F: ASCII number
  Date,        // D (8 ASCII digits, or 3/4-byte binary day number)
  Logical,     // L
  Memo,        // M, W, P, G: reference into the memo file
  Integer,     // I, 2, 4: little-endian signed, scaled by 10^dec; Y (currency)
  Double,      // B, 8: IEEE double
  Timestamp,   // @, T(8), =: day number + milliseconds
  Time,        // T(4): milliseconds of the day
  AutoInc,     // +
  RowVersion,  // ^
  Variant,     // V (SIX variant)
  VarLength,   // Q: varchar/varbinary, length in the last byte when short
  NullFlags,   // 0: hidden bit field
};

struct FieldDesc {
  std::string name;       // upper case as stored, at most 10 characters
  char type = 'C';        // stored type letter
  uint32_t len = 0;       // bytes in the record (C: len byte + 256 * dec byte)
  uint8_t dec = 0;        // decimals (0 for C fields longer than 255)
  uint8_t flags = 0;      // FieldFlag bits
  uint32_t offset = 0;    // offset in the record buffer; the deletion flag is at 0
  uint32_t autoIncNext = 0;  // descriptor bytes 19-22
  uint8_t autoIncStep = 0;   // descriptor byte 23
  uint64_t counter = 0;      // descriptor bytes 24-31 (row version / long counter)
  std::array<uint8_t, 32> raw{};  // the descriptor as stored
  int nullBit = -1;       // bit in _NullFlags that marks a null value, -1 = none
  int lengthBit = -1;     // bit in _NullFlags that marks a short Q value, -1 = none
  bool vfpVarchar = false;  // V in a Visual FoxPro table: varchar, not a SIX variant

  FieldKind kind() const;
  bool hidden() const { return type == '0' || (flags & kFieldSystem); }
  // Harbour keeps the length of a C field in bytes 16-17; DBSTRUCT() shows dec 0 for them.
  uint8_t structDec() const { return type == 'C' ? 0 : dec; }
};

// One row of a structure given to create a table ({name, type, len, dec}).
struct FieldSpec {
  std::string name;
  std::string type;
  uint32_t len = 0;
  uint32_t dec = 0;
};

// Turns a requested field into the descriptor the reference drivers write (Y becomes
// I(8,4), T(8) becomes @, defaults for types with a fixed width). Throws DbError
// (EG_CREATE/EDBF_DATAWIDTH or EDBF_DATATYPE) for an impossible field.
FieldDesc normalizeFieldSpec(const FieldSpec& spec, const std::string& tableName);

// True for the field types whose value lives in the memo file (or may, for V of 6+ bytes).
bool usesMemoFile(const FieldDesc& field);

}  // namespace orva::rdd
