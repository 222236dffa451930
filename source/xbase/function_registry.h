// The one registry of named functions: the runtime functions of expressions (UPPER, STR, ...)
// and, added by the server, its ORVA_* and HS_* functions. Expressions, `orva_runFunc` and the
// module interpreter all look functions up here.
//
// Names are case-insensitive (stored upper case). Registering a name again replaces the
// function for later look-ups; entries are never freed, so a compiled expression that resolved
// an entry keeps a valid pointer. Thread-safety: look-ups from any number of threads may run
// concurrently with each other and with registration (a shared mutex guards the table).
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xbase/value.h"

namespace orva::xbase {

class RecordSource;
struct FunctionEntry;

using Args = std::span<const Value>;

// What a native function gets besides its arguments.
class CallContext {
 public:
  CallContext(RecordSource* area, const FunctionEntry* entry, Args args) noexcept
      : area_(area), entry_(entry), args_(args) {}

  // The current work area (nullptr when the expression runs without one).
  RecordSource* area() const noexcept { return area_; }
  // The function's registered name (upper case).
  std::string_view name() const noexcept;
  Args args() const noexcept { return args_; }
  size_t argCount() const noexcept { return args_.size(); }
  // Argument i (0-based); Nil when absent.
  const Value& arg(size_t i) const noexcept;

  // Evaluates a codeblock value with the given parameters on the same work area.
  Value evalBlock(const Value& block, Args params) const;

  // Raises the function's argument error (EG_ARG, `subCode`, operation = the function's name,
  // arguments = all arguments; substitutable) and returns the substitute; throws on Break.
  Value argError(int subCode) const;

 private:
  RecordSource* area_;
  const FunctionEntry* entry_;
  Args args_;
};

using NativeFunction = std::function<Value(CallContext&, Args)>;

struct FunctionEntry {
  std::string name;  // upper case
  NativeFunction fn;
};

class FunctionRegistry {
 public:
  FunctionRegistry() = default;
  FunctionRegistry(const FunctionRegistry&) = delete;
  FunctionRegistry& operator=(const FunctionRegistry&) = delete;

  // The process-wide registry, filled with the runtime functions on first use.
  static FunctionRegistry& global();

  // Adds or replaces `name`; returns the new entry.
  const FunctionEntry* add(std::string_view name, NativeFunction fn);
  // nullptr when unknown.
  const FunctionEntry* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::vector<std::string> names() const;

  // Calls `name` with `args` (EG_NOFUNC 12/1001 when unknown, as the runtime raises it).
  Value call(std::string_view name, Args args, RecordSource* area = nullptr) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, const FunctionEntry*> byName_;  // REQUIRES: mutex_
  std::vector<std::unique_ptr<FunctionEntry>> entries_;           // every entry ever added
};

// Registers the runtime function library (string, numeric, date, conversion, work-area
// functions ...) in `registry`. FunctionRegistry::global() does this once by itself.
void registerRuntimeFunctions(FunctionRegistry& registry);

}  // namespace orva::xbase
