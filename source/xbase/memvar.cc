#include "xbase/memvar.h"

#include <algorithm>
#include <unordered_map>

namespace orva::xbase {

namespace {
std::unordered_map<std::string, Value>& table() {
  thread_local std::unordered_map<std::string, Value> t;
  return t;
}
std::string key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return k;
}
}  // namespace

Value* findMemvar(std::string_view name) {
  auto& t = table();
  if (t.empty()) return nullptr;
  auto it = t.find(key(name));
  return it == t.end() ? nullptr : &it->second;
}

void assignMemvar(std::string_view name, Value value) {
  value.own();
  table()[key(name)] = std::move(value);
}

bool releaseMemvar(std::string_view name) { return table().erase(key(name)) > 0; }

void clearMemvars() { table().clear(); }

std::vector<std::string> memvarNames() {
  std::vector<std::string> out;
  for (const auto& [k, v] : table()) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orva::xbase
