/*
 * Builds a text listing of a parsed module for reading, without decoding or running it through the
 * Machine. dumpModule writes the version, the symbol table and the function headers, and dumpCode
 * walks the pcode by encodedLength, calling itself for codeblock bodies. Damaged code still gives
 * a listing, since bad lengths and symbol indexes are checked before use.
 */
#include "vm/module_dump.h"

#include <cstdio>

#include "vm/opcodes.h"

namespace orva::vm {

namespace {

void dumpCode(std::string& out, const uint8_t* code, size_t size, size_t origin, int indent,
              const std::vector<HrbSymbol>& syms) {
  size_t pos = 0;
  char line[96];
  while (pos < size) {
    const size_t len = encodedLength(code + pos, size - pos);
    out.append(size_t(indent) * 2, ' ');
    // An instruction that cannot be measured ends this level, as the start of the next one is
    // unknown. Inside a block, the caller still carries on after the block.
    if (len == 0) {
      std::snprintf(line, sizeof line, "%06zu  ?? opcode %u (undecodable)\n", origin + pos, unsigned(code[pos]));
      out += line;
      return;
    }
    std::snprintf(line, sizeof line, "%06zu  %-18s", origin + pos, std::string(opName(code[pos])).c_str());
    out += line;
    const uint8_t op = code[pos];
    const bool block = op == OP_PUSHBLOCK || op == OP_PUSHBLOCKSHORT || op == OP_PUSHBLOCKLARGE;
    // Shows at most 23 operand bytes, so long strings are cut in the listing; pos still moves by
    // the full length.
    for (size_t i = 1; i < len && i < 24; ++i) {
      std::snprintf(line, sizeof line, " %02x", code[pos + i]);
      out += line;
    }
    const bool symOp = op == OP_PUSHFUNCSYM || op == OP_PUSHSYM || op == OP_MESSAGE || op == OP_PUSHMEMVAR ||
                       op == OP_POPMEMVAR || op == OP_PUSHMEMVARREF || op == OP_PUSHVARIABLE || op == OP_POPVARIABLE ||
                       op == OP_PUSHFIELD || op == OP_POPFIELD;
    if (symOp && len >= 3) {
      // The index is low byte first: 02 01 means symbol 258. An index past the table gets no name.
      const size_t idx = code[pos + 1] | size_t(code[pos + 2]) << 8;
      if (idx < syms.size()) out += "  ; " + syms[idx].name;
    } else if (op == OP_PUSHSYMNEAR && len >= 2 && code[pos + 1] < syms.size()) {
      out += "  ; " + syms[code[pos + 1]].name;
    }
    out += '\n';
    if (block) {
      // The size field counts header and body together. A PUSHBLOCKSHORT at 4 with size 10 has a
      // 2-byte header, 8 body bytes from 6, and is followed by the instruction at 14.
      size_t total = op == OP_PUSHBLOCKSHORT ? code[pos + 1]
                     : op == OP_PUSHBLOCK    ? (code[pos + 1] | size_t(code[pos + 2]) << 8)
                                             : (code[pos + 1] | size_t(code[pos + 2]) << 8 | size_t(code[pos + 3]) << 16);
      // An impossible size is cut to the header alone, so the body is empty and pos still advances
      // by at least len.
      if (total < len || total > size - pos) total = len;
      dumpCode(out, code + pos + len, total - len, origin + pos + len, indent + 1, syms);
      pos += total;
      continue;
    }
    pos += len;
  }
}

// Joins the names in table order, for example "INIT|EXIT"; bits outside the table are not shown.
std::string scopeText(uint8_t scope) {
  static const std::pair<uint8_t, const char*> kBits[] = {
      {kScopePublic, "PUBLIC"}, {kScopeStatic, "STATIC"}, {kScopeFirst, "FIRST"}, {kScopeInit, "INIT"},
      {kScopeExit, "EXIT"}, {kScopeMessage, "MESSAGE"}, {kScopeMemvar, "MEMVAR"}};
  std::string s;
  for (auto [bit, name] : kBits)
    if (scope & bit) s += s.empty() ? name : std::string("|") + name;
  return s.empty() ? "-" : s;
}

}  // namespace

std::string dumpModule(const HrbFile& file) {
  static const char* kLinks[] = {"-", "FUNC", "EXTERN", "DEFERRED"};
  std::string out = "version " + std::to_string(file.version) + "\n";
  out += "symbols " + std::to_string(file.symbols.size()) + "\n";
  for (size_t i = 0; i < file.symbols.size(); ++i) {
    const HrbSymbol& s = file.symbols[i];
    char line[64];
    // The mask keeps the index within the four link names. The symbol name is added outside the
    // fixed buffer so a long one is not cut.
    std::snprintf(line, sizeof line, "  %4zu  %-8s %-22s ", i, kLinks[uint8_t(s.link) & 3], scopeText(s.scope).c_str());
    out += line + s.name + "\n";
  }
  out += "functions " + std::to_string(file.functions.size()) + "\n";
  for (const HrbFunction& f : file.functions) {
    out += "function " + f.name + " (" + std::to_string(f.pcode.size()) + " bytes)\n";
    dumpCode(out, reinterpret_cast<const uint8_t*>(f.pcode.data()), f.pcode.size(), 0, 1, file.symbols);
  }
  return out;
}

}  // namespace orva::vm
