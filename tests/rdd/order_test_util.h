// Helpers of the order tests: manifest keys as values, walks, settings guards.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "rdd/order_set.h"
#include "test_util.h"
#include "xbase/date.h"
#include "xbase/settings.h"

namespace orva::rdd::test {

inline std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// A typed manifest key ({"t":"C","v"|"hex"}, N, D as YYYYMMDD, L) as a runtime value.
inline xbase::Value manifestKey(const nlohmann::json& k) {
  std::string t = k.at("t");
  if (t == "C") return xbase::Value::string(k.contains("hex") ? unhex(k["hex"]) : k["v"].get<std::string>());
  if (t == "N") {
    if (k["v"].is_number_integer()) return xbase::Value::integer(k["v"].get<int64_t>());
    double d = k["v"].get<double>();
    return xbase::Value::numberDec(d, 2);
  }
  if (t == "D") {
    std::string s = k["v"];
    return xbase::Value::date(s.find_first_not_of(' ') == std::string::npos
                                  ? 0
                                  : xbase::julianFromCivil(std::stoi(s.substr(0, 4)), std::stoi(s.substr(4, 2)),
                                                           std::stoi(s.substr(6, 2))));
  }
  if (t == "L") return xbase::Value::logical(k["v"].get<bool>());
  return xbase::Value();
}

// Adds one order per field, tagged and keyed by the field's name, to the table's orders.
inline void addFieldOrders(OrderSet& orders, std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    OrderCreateRequest r;
    r.tag = field;
    r.keyExpr = field;
    r.conditions.additive = true;
    orders.create(r);
  }
}

// Record numbers met walking the order in focus from top to bottom.
inline std::vector<uint32_t> walk(WorkArea& wa) {
  std::vector<uint32_t> out;
  wa.goTop();
  for (size_t guard = 0; !wa.eof() && guard < 10000000; ++guard) {
    out.push_back(wa.recno());
    wa.skip(1);
  }
  return out;
}

inline std::vector<uint32_t> walkBack(WorkArea& wa) {
  std::vector<uint32_t> out;
  wa.goBottom();
  for (size_t guard = 0; !wa.eof() && !wa.bof() && guard < 10000000; ++guard) {
    out.push_back(wa.recno());
    wa.skip(-1);
  }
  return out;
}

class ExactOn {
 public:
  explicit ExactOn(bool on) : old_(xbase::threadSettings().exact) { xbase::threadSettings().exact = on; }
  ~ExactOn() { xbase::threadSettings().exact = old_; }

 private:
  bool old_;
};

class DeletedOn {
 public:
  explicit DeletedOn(bool on) : old_(xbase::threadSettings().deleted) { xbase::threadSettings().deleted = on; }
  ~DeletedOn() { xbase::threadSettings().deleted = old_; }

 private:
  bool old_;
};

}  // namespace orva::rdd::test
