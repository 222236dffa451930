/*
 * Expands the opcode list into a name table and a length table, both indexed by opcode number, and
 * measures instructions with them. encodedLength takes fixed lengths from the table and works out
 * the others from size fields or terminated names in the operands.
 */
#include "vm/opcodes.h"

namespace orva::vm {

namespace {
constexpr std::string_view kNames[] = {
#define X(name, len) #name,
    ORVA_VM_OPCODES
#undef X
};
constexpr uint8_t kLengths[] = {
#define X(name, len) len,
    ORVA_VM_OPCODES
#undef X
};
static_assert(sizeof kLengths == kOpCount);

// Reads low byte first without a bounds check; callers test the available bytes beforehand.
size_t u16(const uint8_t* p) { return size_t(p[0]) | size_t(p[1]) << 8; }
size_t u24(const uint8_t* p) { return u16(p) | size_t(p[2]) << 16; }

// Length of a NUL-terminated name starting at code[from], the NUL included; 0 when unterminated.
size_t zlen(const uint8_t* code, size_t from, size_t avail) {
  for (size_t i = from; i < avail; ++i)
    if (code[i] == 0) return i + 1 - from;
  return 0;
}
}  // namespace

std::string_view opName(int op) noexcept { return op >= 0 && op < kOpCount ? kNames[op] : "?"; }

size_t encodedLength(const uint8_t* code, size_t avail) noexcept {
  if (avail == 0 || code[0] >= kOpCount) return 0;
  size_t len = kLengths[code[0]];
  if (len == 0) {
    // Guards the reads of size fields; whether the whole instruction fits is tested at the end.
    auto need = [&](size_t n) { return avail >= n; };
    switch (code[0]) {
      case OP_PUSHSTRSHORT: len = need(2) ? 2 + code[1] : 0; break;
      case OP_PUSHSTR: case OP_MPUSHSTR: len = need(3) ? 3 + u16(code + 1) : 0; break;
      case OP_PUSHSTRLARGE: case OP_MPUSHSTRLARGE: len = need(4) ? 4 + u24(code + 1) : 0; break;
      case OP_PUSHSTRHIDDEN: len = need(4) ? 4 + u16(code + 2) : 0; break;
      case OP_PUSHBLOCKSHORT: len = 2; break;
      // The header grows by two bytes per counted entry: a count of 3 gives 7 + 6 = 13.
      case OP_PUSHBLOCK: len = need(7) ? 7 + 2 * u16(code + 5) : 0; break;
      case OP_PUSHBLOCKLARGE: len = need(8) ? 8 + 2 * u16(code + 6) : 0; break;
      case OP_LOCALNAME: { size_t z = need(3) ? zlen(code, 3, avail) : 0; len = z ? 3 + z : 0; break; }
      case OP_MODULENAME: { size_t z = zlen(code, 1, avail); len = z ? 1 + z : 0; break; }
      case OP_STATICNAME: { size_t z = need(4) ? zlen(code, 4, avail) : 0; len = z ? 4 + z : 0; break; }
      case OP_THREADSTATICS: len = need(3) ? 3 + 2 * u16(code + 1) : 0; break;
      default: len = 0; break;  // macro-compiler forms never occur in modules
    }
  }
  // A string may have its size field present but its text cut off; that counts as not fitting.
  return len <= avail ? len : 0;
}

}  // namespace orva::vm
