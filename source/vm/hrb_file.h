// The .hrb container: symbols and per-function pcode, as the reference compiler writes it
// (signature C0 'H' 'R' 'B', u16 version, u32 symbol count, symbols, u32 function count,
// functions). Parsing checks the layout only; module.h links and verifies the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::vm {

// Scope bits of a symbol (the low byte the file keeps).
constexpr uint8_t kScopePublic = 0x01;
constexpr uint8_t kScopeStatic = 0x02;
constexpr uint8_t kScopeFirst = 0x04;
constexpr uint8_t kScopeInit = 0x08;
constexpr uint8_t kScopeExit = 0x10;
constexpr uint8_t kScopeMessage = 0x20;
constexpr uint8_t kScopeMemvar = 0x80;

// Link type of a symbol.
enum class SymbolLink : uint8_t { None = 0, Local = 1, External = 2, Deferred = 3 };

struct HrbSymbol {
  std::string name;
  uint8_t scope = 0;
  SymbolLink link = SymbolLink::None;
};

struct HrbFunction {
  std::string name;
  std::string pcode;
};

struct HrbFile {
  uint16_t version = 0;
  std::vector<HrbSymbol> symbols;
  std::vector<HrbFunction> functions;
};

// Largest symbol and function counts accepted (the reference refuses more than 0xFFFFFF
// symbols; real modules hold a few thousand).
constexpr uint32_t kMaxSymbols = 0x00FFFFFF;

// Parses `data`; throws xbase::RuntimeError (subsystem "BASE", 9995 bad signature or version,
// 9996 no symbols, 9997 truncated symbol table, 9998 truncated function table).
HrbFile parseHrb(std::string_view data);

}  // namespace orva::vm
