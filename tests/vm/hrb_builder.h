// Test helper: writes .hrb modules byte by byte (signature, version 2, symbols, functions), so
// that tests can hand the loader exactly the instructions they are about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orva::vm {

// Symbols (name, scope, link) and functions (name, pcode).
struct HrbBuilder {
  std::vector<std::tuple<std::string, uint8_t, uint8_t>> syms;
  std::vector<std::pair<std::string, std::string>> funcs;
  static void u32(std::string& o, uint32_t v) { for (int i = 0; i < 4; ++i) o.push_back(char(v >> (8 * i))); }
  std::string bytes() const {
    std::string o("\xC0HRB\x02\x00", 6);
    u32(o, uint32_t(syms.size()));
    for (const auto& [n, scope, link] : syms) { o += n; o.push_back('\0'); o.push_back(char(scope)); o.push_back(char(link)); }
    u32(o, uint32_t(funcs.size()));
    for (const auto& [n, code] : funcs) { o += n; o.push_back('\0'); u32(o, uint32_t(code.size())); o += code; }
    return o;
  }
};

inline std::string code(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(char(x));
  return s;
}

// One function TEST with `body`, plus extra symbols (TEST is symbol 0).
inline std::string moduleWith(const std::string& body, std::vector<std::tuple<std::string, uint8_t, uint8_t>> more = {}) {
  HrbBuilder b;
  b.syms.push_back({"TEST", 0x05, 1});
  for (auto& s : more) b.syms.push_back(s);
  b.funcs.push_back({"TEST", body});
  return b.bytes();
}

}  // namespace orva::vm
