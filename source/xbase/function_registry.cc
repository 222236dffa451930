/*
 * Resolves upper-cased names to native functions and runs them. call() gets an entry from find(),
 * wraps area and arguments in a CallContext and invokes the function after find() has dropped the
 * lock, so a running function may itself look up or add functions. byName_ points at the latest
 * entry for a name, while entries_ owns them all. The default RecordSource look-ups also live
 * here.
 */
#include "xbase/function_registry.h"

#include <algorithm>
#include <mutex>

#include "common/ascii.h"
#include "xbase/error.h"
#include "xbase/record_source.h"

namespace orva::xbase {

namespace {
// CallContext::arg() returns a reference, so an absent argument needs a Nil that outlives the
// call.
const Value& nilValue() {
  static const Value v;
  return v;
}
}  // namespace

// ---- RecordSource defaults (here to keep record_source.h header-only in spirit) -------------

int RecordSource::fieldIndex(std::string_view name) const {
  const int n = fieldCount();
  for (int i = 1; i <= n; ++i) {
    const std::string_view f = fieldName(i);
    if (f.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < f.size() && same; ++k) {
      char a = f[k], b = name[k];
      // Only ASCII letters are folded; other bytes must match exactly.
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      same = a == b;
    }
    // With duplicate field names the lowest number wins.
    if (same) return i;
  }
  return 0;
}

RecordSource* RecordSource::areaByAlias(std::string_view name) {
  const std::string_view a = alias();
  if (a.size() != name.size()) return nullptr;
  for (size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = name[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return nullptr;
  }
  return this;
}

RecordSource* RecordSource::areaByNumber(int number) { return number == areaNumber() ? this : nullptr; }

// ---- CallContext ------------------------------------------------------------------------------

std::string_view CallContext::name() const noexcept { return entry_ ? std::string_view(entry_->name) : std::string_view(); }

const Value& CallContext::arg(size_t i) const noexcept { return i < args_.size() ? args_[i] : nilValue(); }

Value CallContext::argError(int subCode) const {
  // The leading :: is needed because this member hides the free argError().
  return raiseSubst(::orva::xbase::argError(subCode, name(), std::vector<Value>(args_.begin(), args_.end())));
}

// ---- FunctionRegistry -------------------------------------------------------------------------

FunctionRegistry& FunctionRegistry::global() {
  // The pointer is never deleted, so the registry stays usable while other statics are destroyed
  // at exit.
  static FunctionRegistry* registry = [] {
    auto* r = new FunctionRegistry();
    registerRuntimeFunctions(*r);
    return r;
  }();
  return *registry;
}

const FunctionEntry* FunctionRegistry::add(std::string_view name, NativeFunction fn) {
  auto entry = std::make_unique<FunctionEntry>();
  entry->name = asciiUpper(name);
  entry->fn = std::move(fn);
  const FunctionEntry* raw = entry.get();
  std::unique_lock lock(mutex_);
  entries_.push_back(std::move(entry));
  // Replaces only the pointer; an older entry of that name stays in entries_.
  byName_[raw->name] = raw;
  return raw;
}

const FunctionEntry* FunctionRegistry::find(std::string_view name) const {
  char buf[64];
  std::string heap;
  std::string_view key;
  // Names up to 64 bytes are folded on the stack. `heap` is declared outside the branch because
  // `key` may view it until the look-up.
  if (name.size() <= sizeof buf) {
    for (size_t i = 0; i < name.size(); ++i) buf[i] = asciiUpper(name[i]);
    key = std::string_view(buf, name.size());
  } else {
    heap = asciiUpper(name);
    key = heap;
  }
  std::shared_lock lock(mutex_);
  auto it = byName_.find(std::string(key));
  return it == byName_.end() ? nullptr : it->second;
}

std::vector<std::string> FunctionRegistry::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(byName_.size());
  for (const auto& [k, v] : byName_) out.push_back(k);
  // The hash map has no defined order.
  std::sort(out.begin(), out.end());
  return out;
}

Value FunctionRegistry::call(std::string_view name, Args args, RecordSource* area) const {
  const FunctionEntry* e = find(name);
  if (!e) {
    RuntimeError err(EG_NOFUNC, 1001, asciiUpper(name));
    err.canSubstitute = true;
    // The arguments are copied because the error object may outlive the caller's span.
    if (!args.empty()) err.withArgs(std::vector<Value>(args.begin(), args.end()));
    return raiseSubst(std::move(err));
  }
  CallContext ctx(area, e, args);
  return e->fn(ctx, args);
}

}  // namespace orva::xbase

