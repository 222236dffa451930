// A loaded function module: the .hrb file's symbols linked against the module's own functions,
// the interpreter's intrinsics and the one function registry, every function decoded and
// verified, and the module's file-wide statics.
//
//   auto m = Module::load(bytes, "orvaudf.hrb");   // throws xbase::RuntimeError when refused
//   m->runInit();                                  // statics, then INIT procedures
//   Value r = m->call("UDF_SUM", args, area);      // see machine.h for errors
//
// A module is refused at load when its layout is corrupt, an external function is unknown
// (6101, as the reference loader does), or any function fails verification (9999 with the
// function and the fault in the description).
//
// Thread-safety: the code is immutable after load and may run on many threads at once; the
// statics are shared by every thread, as in the reference runtime.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vm/code.h"
#include "vm/hrb_file.h"
#include "xbase/function_registry.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva::vm {

enum class Intrinsic : uint8_t;

// What a symbol calls.
struct Callee {
  enum class Kind : uint8_t { None, Module, Native, Intrinsic, Deferred } kind = Kind::None;
  int function = -1;                             // Kind::Module: index into functions()
  const xbase::FunctionEntry* native = nullptr;  // Kind::Native
  Intrinsic intrinsic{};                         // Kind::Intrinsic
};

struct ModuleFunction {
  std::string name;  // upper case, as compiled
  uint8_t scope = 0;
  Code code;
};

class Module : public std::enable_shared_from_this<Module> {
 public:
  static std::shared_ptr<Module> load(std::string_view data, std::string name,
                                      const xbase::FunctionRegistry& registry = xbase::FunctionRegistry::global());
  // Reads the file (6102 when it cannot be read) and loads it.
  static std::shared_ptr<Module> loadFile(const std::string& path,
                                          const xbase::FunctionRegistry& registry = xbase::FunctionRegistry::global());

  const std::string& name() const noexcept { return name_; }
  const std::vector<HrbSymbol>& symbols() const noexcept { return symbols_; }
  const std::vector<Callee>& callees() const noexcept { return callees_; }
  const std::vector<ModuleFunction>& functions() const noexcept { return functions_; }
  const xbase::FunctionRegistry& registry() const noexcept { return *registry_; }
  // Index of a function by name (case-insensitive), -1 when absent.
  int findFunction(std::string_view name) const noexcept;
  // Number of file-wide statics, and their storage (an array value shared by every call).
  int staticCount() const noexcept { return staticCount_; }
  const xbase::Value& statics() const noexcept { return statics_; }

  // Fills the statics and calls the INIT procedures (once); runExit calls the EXIT procedures.
  void runInit(xbase::RecordSource* area = nullptr);
  void runExit(xbase::RecordSource* area = nullptr);

  // Calls a module function by name with `args` on `area`. Unknown names raise EG_NOFUNC 1001.
  xbase::Value call(std::string_view function, xbase::Args args, xbase::RecordSource* area = nullptr);

 private:
  Module() = default;
  std::string name_;
  std::vector<HrbSymbol> symbols_;
  std::vector<Callee> callees_;
  std::vector<ModuleFunction> functions_;
  const xbase::FunctionRegistry* registry_ = nullptr;
  int staticCount_ = 0;
  xbase::Value statics_;
  bool initDone_ = false;
};

// Decodes and verifies one function body; throws xbase::RuntimeError (9999) naming the fault.
// `symbolCount` and `staticCount` bound the operands.
Code decodeFunction(std::string_view pcode, size_t symbolCount, int staticCount);

}  // namespace orva::vm
