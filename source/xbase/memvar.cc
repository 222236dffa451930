/*
 * Keeps each thread's variables as a name table plus an undo stack. `visible` answers look-ups;
 * each PRIVATE pushes the cell it displaced onto `privates`, and releasePrivates() puts those
 * cells back down to a height taken earlier with privateMark().
 */
#include "xbase/memvar.h"

#include <algorithm>
#include <unordered_map>

namespace orva::xbase {

namespace {

struct PrivateEntry {
  std::string key;
  std::shared_ptr<Value> cell;
  std::shared_ptr<Value> hidden;  // the variable of that name it hides (nullptr when none)
};

struct Memvars {
  std::unordered_map<std::string, std::shared_ptr<Value>> visible;  // name -> innermost cell
  std::unordered_map<std::string, std::shared_ptr<Value>> publics;
  std::vector<PrivateEntry> privates;
};

Memvars& vars() {
  thread_local Memvars m;
  return m;
}

std::string key(std::string_view name) {
  std::string k(name);
  for (char& c : k)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return k;
}

}  // namespace

std::shared_ptr<Value> findMemvarCell(std::string_view name) {
  auto& m = vars();
  if (m.visible.empty()) return nullptr;
  auto it = m.visible.find(key(name));
  return it == m.visible.end() ? nullptr : it->second;
}

// The plain pointer does not keep the cell alive; findMemvarCell() does.
Value* findMemvar(std::string_view name) {
  auto& m = vars();
  if (m.visible.empty()) return nullptr;
  auto it = m.visible.find(key(name));
  return it == m.visible.end() ? nullptr : it->second.get();
}

Value& declarePrivate(std::string_view name, Value value) {
  auto& m = vars();
  value.own();
  std::string k = key(name);
  auto cell = std::make_shared<Value>(std::move(value));
  auto& slot = m.visible[k];
  // Must run before `slot` is overwritten: it saves the older cell, or nullptr if operator[] just
  // created the slot.
  m.privates.push_back({k, cell, slot});
  slot = cell;
  return *cell;
}

Value& declarePublic(std::string_view name) {
  auto& m = vars();
  std::string k = key(name);
  auto it = m.visible.find(k);
  // This may be a PRIVATE, which is then returned unchanged.
  if (it != m.visible.end()) return *it->second;
  auto cell = std::make_shared<Value>(Value::logical(false));
  m.publics[k] = cell;
  m.visible[k] = cell;
  return *cell;
}

void assignMemvar(std::string_view name, Value value) {
  if (Value* v = findMemvar(name)) {
    value.own();
    *v = std::move(value);
    return;
  }
  declarePrivate(name, std::move(value));
}

size_t privateMark() { return vars().privates.size(); }

void releasePrivates(size_t mark) {
  auto& m = vars();
  // Newest first: after X=1 and a hiding X=2, the first pop restores 1 and the second erases X.
  while (m.privates.size() > mark) {
    PrivateEntry& e = m.privates.back();
    if (e.hidden) m.visible[e.key] = std::move(e.hidden);
    else m.visible.erase(e.key);
    m.privates.pop_back();
  }
}

bool releaseMemvar(std::string_view name) {
  auto& m = vars();
  const std::string k = key(name);
  // The `privates` entry remains, so a variable this one hid returns when the stack is unwound.
  if (m.visible.erase(k) == 0) return false;
  m.publics.erase(k);
  return true;
}

void clearMemvars() {
  auto& m = vars();
  // Marks taken earlier now exceed the height, so releasing to them does nothing.
  m.privates.clear();
  m.publics.clear();
  m.visible.clear();
}

std::vector<std::string> memvarNames() {
  std::vector<std::string> out;
  for (const auto& [k, v] : vars().visible) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orva::xbase
