/*
 * Turns DBF header bytes into a DbfLayout and back. parseLayout starts with parseHeaderStart,
 * walks the field descriptors and accepts a table only if terminator, field lengths and record
 * length agree. buildLayout goes the other way, from a field list to finished bytes, and ends in
 * refreshHeaderBytes, which also brings the bytes up to date after later changes to the header or
 * the counters. Both directions number the null and length bits with assignBits.
 */
#include "rdd/dbf_header.h"

#include <algorithm>
#include <cstring>

#include "common/coding.h"
#include "rdd/db_error.h"

namespace orva::rdd {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kDescriptorSize = 32;
constexpr uint8_t kDescriptorEnd = 0x0D;

bool knownType(char t) {
  // strchr also matches the string's terminating NUL, so a zero type byte has to be excluded
  // separately.
  return std::strchr("CNFDLMWPGI24YB8@=T+^VQ0", t) != nullptr && t != '\0';
}

// One such type in a table shows that its writer knew the newer descriptor format; parseLayout
// then keeps descriptor bytes 18-31.
bool extendedType(char t) { return std::strchr("CNFDLM", t) == nullptr; }

// Bits are numbered in field order, a field's null bit before its length bit: a nullable VarLength
// field followed by a nullable field gets 0 and 1, then 2. It reads the flags, so they must be
// final before the call.
void assignBits(DbfLayout& layout) {
  int bits = 0;
  for (auto& f : layout.fields) {
    if (f.hidden()) continue;
    if (f.flags & kFieldNullable) f.nullBit = bits++;
    if (f.kind() == FieldKind::VarLength) f.lengthBit = bits++;
  }
}

}  // namespace

uint8_t versionByteFor(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return 0x83;
    case MemoKind::Fpt: return 0xF5;
    case MemoKind::Smt: return 0xE5;
    case MemoKind::None: break;
  }
  return 0x03;
}

DbfHeader parseHeaderStart(std::span<const uint8_t> bytes, const std::string& fileName) {
  if (bytes.size() < kHeaderSize) throwCorrupt(fileName, "header shorter than 32 bytes");
  DbfHeader h;
  std::copy_n(bytes.begin(), kHeaderSize, h.raw.begin());
  h.version = bytes[0];
  h.lastUpdate = {bytes[1], bytes[2], bytes[3]};
  h.recCount = getLe32(&bytes[4]);
  h.headerLen = getLe16(&bytes[8]);
  h.recordLen = getLe16(&bytes[10]);
  h.transaction = bytes[14];
  h.encrypted = bytes[15];
  h.tableFlags = bytes[28];
  h.codepage = bytes[29];
  switch (h.version) {
    case 0x03: case 0x07: case 0x83: case 0x87: case 0xF5: case 0xE5:
    case 0x30: case 0x31: case 0x32:
      break;
    case 0x06: case 0x86: case 0xE6: case 0xF6:
      throw DbError(xbase::EG_UNSUPPORTED, kEdbfUnsupported, "Encrypted tables are not supported", fileName);
    default:
      throwCorrupt(fileName, "unknown version byte");
  }
  // The smallest header is 65 bytes: 32 fixed, one 32-byte descriptor and the terminator.
  if (h.headerLen < kHeaderSize + kDescriptorSize + 1) throwCorrupt(fileName, "header length");
  // Byte 0 of a record is the deletion flag, so even a single one-byte field makes 2.
  if (h.recordLen < 2) throwCorrupt(fileName, "record length");
  return h;
}

DbfLayout parseLayout(std::span<const uint8_t> bytes, const std::string& fileName) {
  DbfLayout layout;
  layout.header = parseHeaderStart(bytes, fileName);
  const DbfHeader& h = layout.header;
  // This check keeps the descriptor loop inside the span, as the loop is bounded by headerLen and
  // not by bytes.size().
  if (bytes.size() < h.headerLen) throwCorrupt(fileName, "header truncated");
  layout.headerBytes.assign(bytes.begin(), bytes.begin() + h.headerLen);
  layout.vfp = h.version >= 0x30 && h.version <= 0x32;

  switch (h.version) {
    case 0x83: case 0x87: layout.memoKind = MemoKind::Dbt; break;
    case 0xF5: layout.memoKind = MemoKind::Fpt; break;
    case 0xE5: layout.memoKind = MemoKind::Smt; break;
    case 0x30: case 0x31: case 0x32:
      // The version bytes 0x30 to 0x32 say nothing about a memo file; the table flags do.
      layout.memoKind = (h.tableFlags & kTableFlagMemo) ? MemoKind::Fpt : MemoKind::None;
      break;
    default: layout.memoKind = MemoKind::None;
  }

  uint32_t offset = 1;
  bool anyExtended = false;
  bool reservedClean = true;
  bool terminated = false;
  for (size_t pos = kHeaderSize; pos < h.headerLen; pos += kDescriptorSize) {
    // The terminator is tested before the length, because fewer than 32 bytes may follow it. With
    // one field and headerLen 65 it stands at 64, where the truncation check would otherwise
    // throw.
    if (bytes[pos] == kDescriptorEnd) {
      terminated = true;
      break;
    }
    if (pos + kDescriptorSize > h.headerLen) throwCorrupt(fileName, "field descriptor truncated");
    const uint8_t* d = &bytes[pos];
    FieldDesc f;
    std::copy_n(d, kDescriptorSize, f.raw.begin());
    size_t nameLen = 0;
    while (nameLen < 11 && d[nameLen] != 0) ++nameLen;
    f.name.assign(reinterpret_cast<const char*>(d), nameLen);
    f.type = static_cast<char>(d[11]);
    if (f.name.empty()) throwCorrupt(fileName, "empty field name");
    if (!knownType(f.type)) throwCorrupt(fileName, "unknown field type in " + f.name);
    f.len = d[16];
    f.dec = d[17];
    // Character fields use the decimals byte as the high byte of the length: 44 and 1 give 44 +
    // 256 = 300.
    if (f.type == 'C') {
      f.len = d[16] + 256u * d[17];
      f.dec = 0;
    }
    if (f.len == 0) throwCorrupt(fileName, "zero field length in " + f.name);
    f.flags = d[18];
    f.autoIncNext = getLe32(d + 19);
    f.autoIncStep = d[23];
    f.counter = getLe64(d + 24);
    f.vfpVarchar = layout.vfp && f.type == 'V';
    f.offset = offset;
    offset += f.len;
    // Testing after each field keeps offset from growing past 32 bits, however many descriptors
    // follow.
    if (offset > h.recordLen) throwCorrupt(fileName, "fields longer than the record");
    anyExtended = anyExtended || extendedType(f.type);
    for (int i = 18; i < 32; ++i) reservedClean = reservedClean && d[i] == 0;
    layout.fields.push_back(std::move(f));
  }
  if (!terminated) throwCorrupt(fileName, "field descriptors not terminated");
  if (layout.fields.empty()) throwCorrupt(fileName, "no fields");
  if (offset != h.recordLen) throwCorrupt(fileName, "record length does not match the fields");

  // Clipper leaves bytes 18-31 of a descriptor undefined; they mean something only in
  // tables whose writer knew about them.
  if (!layout.vfp && !anyExtended && !reservedClean) {
    // Only the decoded values are cleared; headerBytes and raw keep what was read. This has to
    // come before assignBits, which would otherwise hand out null bits for stray flags.
    for (auto& f : layout.fields) {
      f.flags = 0;
      f.autoIncNext = 0;
      f.autoIncStep = 0;
      f.counter = 0;
    }
  }
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    auto& f = layout.fields[i];
    if (f.type == '0') {
      f.flags |= kFieldSystem;
      if (f.name == "_NullFlags") layout.nullFlagsField = static_cast<int>(i);
    }
    // A block reference is stored in either 4 or 10 bytes; no other width is accepted.
    if (f.kind() == FieldKind::Memo && f.len != 4 && f.len != 10)
      throwCorrupt(fileName, "memo field length in " + f.name);
  }
  assignBits(layout);
  return layout;
}

DbfLayout buildLayout(std::vector<FieldDesc> fields, MemoKind memoKind) {
  DbfLayout layout;
  layout.memoKind = memoKind;
  layout.fields = std::move(fields);
  int bits = 0;
  for (auto& f : layout.fields) {
    if (f.flags & kFieldNullable) ++bits;
    if (f.kind() == FieldKind::VarLength) ++bits;
  }
  if (bits > 0) {
    FieldDesc nf;
    nf.name = "_NullFlags";
    nf.type = '0';
    // Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take (9 + 7) / 8 = 2.
    nf.len = static_cast<uint32_t>((bits + 7) / 8);
    nf.flags = kFieldSystem;
    layout.fields.push_back(nf);
  }
  uint32_t offset = 1;
  for (auto& f : layout.fields) {
    f.vfpVarchar = layout.vfp && f.type == 'V';
    f.offset = offset;
    offset += f.len;
  }
  for (size_t i = 0; i < layout.fields.size(); ++i)
    if (layout.fields[i].type == '0') layout.nullFlagsField = static_cast<int>(i);
  assignBits(layout);

  DbfHeader& h = layout.header;
  h.version = versionByteFor(memoKind);
  // The extra 2 bytes are the terminator and a zero after it: two fields give 32 + 64 + 2 = 98,
  // with the terminator at 96.
  h.headerLen = static_cast<uint16_t>(kHeaderSize + kDescriptorSize * layout.fields.size() + 2);
  h.recordLen = static_cast<uint16_t>(offset);
  layout.headerBytes.assign(h.headerLen, 0);
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    auto& f = layout.fields[i];
    uint8_t* d = &layout.headerBytes[kHeaderSize + kDescriptorSize * i];
    // Copying at most 10 bytes into the zero-filled header leaves the 11-byte name slot ending in
    // NUL.
    std::memcpy(d, f.name.data(), std::min<size_t>(f.name.size(), 10));
    d[11] = static_cast<uint8_t>(f.type);
    if (f.type == '0') putLe32(d + 12, f.offset);
    // Mirrors the split in parseLayout: length 300 is stored as 44 and 1.
    if (f.type == 'C') {
      d[16] = static_cast<uint8_t>(f.len & 0xFF);
      d[17] = static_cast<uint8_t>(f.len >> 8);
    } else {
      d[16] = static_cast<uint8_t>(f.len);
      d[17] = f.dec;
    }
    d[18] = f.flags;
    std::copy_n(d, kDescriptorSize, f.raw.begin());
  }
  layout.headerBytes[kHeaderSize + kDescriptorSize * layout.fields.size()] = kDescriptorEnd;
  refreshHeaderBytes(layout);
  return layout;
}

// Needs headerBytes to span every descriptor in fields. Counters are written only for fields that
// use them, so the other descriptors keep their bytes, including undefined ones from older
// writers.
void refreshHeaderBytes(DbfLayout& layout) {
  auto& b = layout.headerBytes;
  const DbfHeader& h = layout.header;
  b[0] = h.version;
  b[1] = h.lastUpdate[0];
  b[2] = h.lastUpdate[1];
  b[3] = h.lastUpdate[2];
  putLe32(&b[4], h.recCount);
  putLe16(&b[8], h.headerLen);
  putLe16(&b[10], h.recordLen);
  b[14] = h.transaction;
  b[15] = h.encrypted;
  b[28] = h.tableFlags;
  b[29] = h.codepage;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    auto& f = layout.fields[i];
    uint8_t* d = &b[kHeaderSize + kDescriptorSize * i];
    if (f.kind() == FieldKind::AutoInc || (f.flags & kFieldAutoInc)) {
      putLe32(d + 19, f.autoIncNext);
      d[23] = f.autoIncStep;
    }
    if (f.kind() == FieldKind::RowVersion || f.counter != 0) putLe64(d + 24, f.counter);
    std::copy_n(d, kDescriptorSize, f.raw.begin());
  }
  std::copy_n(b.begin(), kHeaderSize, layout.header.raw.begin());
}

}  // namespace orva::rdd
