// Helpers for the fixture-driven tests: loading JSON and hex (values are compared with the
// fixtures' canonical form by xbase/cases/case_check.h).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "xbase/date.h"
#include "xbase/value.h"

namespace orva::xbase::testing {

// ORVA_FIXTURES_DIR must be defined by the build as a string, without needing a trailing slash.
inline std::string fixturePath(const std::string& rel) { return std::string(ORVA_FIXTURES_DIR) + "/" + rel; }

// A file that cannot be opened gives a null value, which callers detect with is_object();
// malformed JSON throws from parse instead.
inline nlohmann::json loadJson(const std::string& rel) {
  std::ifstream in(fixturePath(rel), std::ios::binary);
  if (!in) return nlohmann::json();
  return nlohmann::json::parse(in);
}

// Reads digit pairs in either case: "c4" gives 12 * 16 + 4 = 196. An odd last digit is dropped and
// a non-hex character counts as 0.
inline std::string fromHex(std::string_view h) {
  std::string out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(nib(h[i]) * 16 + nib(h[i + 1])));
  return out;
}

inline std::string toHex(std::string_view s, bool upper = false) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  const char* d = upper ? up : lo;
  std::string out;
  // Iterating as unsigned char keeps c >> 4 within 0 to 15; a negative char would index before the
  // table.
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string lower(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace orva::xbase::testing
