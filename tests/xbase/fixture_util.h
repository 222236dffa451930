// Helpers for the fixture-driven tests: loading JSON, hex, and comparing values with the
// fixtures' canonical form.
#pragma once

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "xbase/date.h"
#include "xbase/value.h"

namespace orva::xbase::testing {

inline std::string fixturePath(const std::string& rel) { return std::string(ORVA_FIXTURES_DIR) + "/" + rel; }

inline nlohmann::json loadJson(const std::string& rel) {
  std::ifstream in(fixturePath(rel), std::ios::binary);
  if (!in) return nlohmann::json();
  return nlohmann::json::parse(in);
}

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
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Compares a value with a canonical JSON value; returns "" when equal, else a description.
inline std::string compareCanonical(const nlohmann::json& j, const Value& v, bool checkSizes = true) {
  const std::string t = j.value("type", "");
  auto fail = [&](const std::string& why) { return why + ": expected " + j.dump() + " got type " + v.typeLetter(); };
  if (t == "U") return v.isNil() ? "" : fail("type");
  if (t == "L") return (v.isLogical() && v.asLogical() == j["value"].get<bool>()) ? "" : fail("logical");
  if (t == "N") {
    if (!v.isNumeric()) return fail("type");
    const bool isInt = j.value("int", false);
    if (isInt != v.isInteger()) return fail("int/double");
    const auto& val = j["value"];
    if (val.is_string()) {
      const std::string s = val.get<std::string>();
      const double d = v.asDouble();
      if (s == "inf" && !(std::isinf(d) && d > 0)) return fail("inf");
      if (s == "-inf" && !(std::isinf(d) && d < 0)) return fail("-inf");
      if (s == "nan" && !std::isnan(d)) return fail("nan");
    } else if (isInt) {
      if (val.get<int64_t>() != v.asInteger()) return fail("int value");
    } else if (val.get<double>() != v.asDouble()) {
      return fail("double value");
    }
    if (checkSizes && j.contains("width") && j["width"].get<int>() != v.width()) return fail("width " + std::to_string(v.width()));
    if (checkSizes && j.contains("dec") && j["dec"].get<int>() != v.decimals()) return fail("dec " + std::to_string(v.decimals()));
    return "";
  }
  if (t == "C" || t == "M") {
    if (!v.isString()) return fail("type");
    std::string expected = j.contains("hex") ? fromHex(j["hex"].get<std::string>()) : j.value("value", std::string());
    return expected == v.str() ? "" : fail("string '" + std::string(v.str()) + "'");
  }
  if (t == "D") {
    if (!v.isDate()) return fail("type");
    return j["julian"].get<int64_t>() == v.julian() ? "" : fail("julian");
  }
  if (t == "T") {
    if (!v.isTimestamp()) return fail("type");
    return (j["julian"].get<int64_t>() == v.julian() && j["ms"].get<int64_t>() == v.millis()) ? "" : fail("ts");
  }
  if (t == "A") {
    if (!v.isArray()) return fail("type");
    const auto& items = v.arrayData()->items;
    if (items.size() != j["value"].size()) return fail("array size");
    for (size_t i = 0; i < items.size(); ++i) {
      std::string r = compareCanonical(j["value"][i], items[i], checkSizes);
      if (!r.empty()) return "[" + std::to_string(i) + "] " + r;
    }
    return "";
  }
  if (t == "H") {
    if (!v.isHash()) return fail("type");
    const auto& pairs = v.hashData()->pairs();
    if (pairs.size() != j["value"].size()) return fail("hash size");
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::string r = compareCanonical(j["value"][i][0], pairs[i].first, checkSizes);
      if (r.empty()) r = compareCanonical(j["value"][i][1], pairs[i].second, checkSizes);
      if (!r.empty()) return "{" + std::to_string(i) + "} " + r;
    }
    return "";
  }
  if (t == "B") return v.isBlock() ? "" : fail("type");
  return fail("unknown canonical type");
}

}  // namespace orva::xbase::testing
