// The DBF header (32 bytes) and field descriptor array: parsing with validation, and
// building the bytes a new or restructured table is written with.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rdd/field.h"

namespace orva::rdd {

enum class MemoKind { None = 0, Dbt = 1, Fpt = 2, Smt = 3 };

// Header bytes 0-31. Invariant after parse: headerLen >= 32 + 32 * fields + 1 and
// recordLen == 1 + sum of field lengths.
struct DbfHeader {
  uint8_t version = 0x03;
  std::array<uint8_t, 3> lastUpdate{};  // year - 1900, month, day
  uint32_t recCount = 0;
  uint16_t headerLen = 0;
  uint16_t recordLen = 0;
  uint8_t transaction = 0;  // byte 14
  uint8_t encrypted = 0;    // byte 15
  uint8_t tableFlags = 0;   // byte 28: 0x01 structural index, 0x02 memo (VFP)
  uint8_t codepage = 0;     // byte 29
  std::array<uint8_t, 32> raw{};
};

constexpr uint8_t kTableFlagStructuralIndex = 0x01;
constexpr uint8_t kTableFlagMemo = 0x02;

struct DbfLayout {
  DbfHeader header;
  std::vector<FieldDesc> fields;    // every stored descriptor, hidden ones included
  std::vector<uint8_t> headerBytes; // bytes 0 .. headerLen-1 as read or built
  MemoKind memoKind = MemoKind::None;
  bool vfp = false;                 // version 0x30..0x32
  int nullFlagsField = -1;          // index of _NullFlags in fields, -1 = none
};

// Header bytes 0..31 only: version check and the lengths needed to read the rest.
DbfHeader parseHeaderStart(std::span<const uint8_t> bytes, const std::string& fileName);

// The whole header region (headerLen bytes). Throws DbError EG_CORRUPTION/EDBF_CORRUPT for
// anything inconsistent; never reads outside the span.
DbfLayout parseLayout(std::span<const uint8_t> bytes, const std::string& fileName);

// Header bytes for a new table: fields get offsets, _NullFlags is added when a field
// needs a null or length bit, the version byte follows the memo kind.
DbfLayout buildLayout(std::vector<FieldDesc> fields, MemoKind memoKind);

// Writes the mutable header facts (version, date, count, flags, codepage) into bytes 0-31
// of layout.headerBytes, and each field's counters into its descriptor.
void refreshHeaderBytes(DbfLayout& layout);

uint8_t versionByteFor(MemoKind kind);

}  // namespace orva::rdd
