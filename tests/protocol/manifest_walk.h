// Reading the golden tables' manifests and walking a table over the protocol, for the
// protocol tests of orders, scopes and filters.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {

inline nlohmann::json manifest(const std::string& name) {
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/tables/" + name);
  return nlohmann::json::parse(in);
}

// The record numbers of a walk from the top in `order`, with read-ahead.
inline std::vector<uint32_t> walk(client::Table& t, const std::string& order, bool deleted = false) {
  std::vector<uint32_t> out;
  EXPECT_TRUE(t.goTo(-1, order, deleted)) << t.lastReply();
  client::Record last = t.current();
  std::vector<client::Record> batch;
  while (!last.eof()) {
    out.push_back(last.recNo);
    if (!t.skip(1, batch, order, deleted, 100, last.recNo)) {
      ADD_FAILURE() << t.lastReply();
      break;
    }
    for (size_t i = 0; i + 1 < batch.size(); ++i) out.push_back(batch[i].recNo);
    last = batch.back();
  }
  return out;
}

inline std::string openBag(client::Connection& c, const client::Table& t, const std::string& bag) {
  std::string reply;
  EXPECT_TRUE(c.request("open_i;" + std::to_string(t.areaId()) + ";" + bag + ";", reply));
  return reply;
}

// The key of a manifest seek or scope in its text form.
inline std::string keyText(const nlohmann::json& k) {
  const std::string type = k["t"].get<std::string>();
  if (type == "L") return k["v"].get<bool>() ? "T" : "F";
  if (type == "N") {
    const double v = k["v"].get<double>();
    char buf[64];
    if (v == static_cast<double>(static_cast<long long>(v))) std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    else std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  }
  if (k.contains("hex")) return fromHex(k["hex"].get<std::string>());
  return k["v"].get<std::string>();
}

}  // namespace orva::testing
