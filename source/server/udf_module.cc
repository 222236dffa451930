#include "server/udf_module.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "server/log.h"
#include "server/registry/user_log.h"
#include "server/startup.h"
#include "vm/machine.h"
#include "vm/module.h"
#include "xbase/error.h"

namespace orva {

namespace {

constexpr const char* kModuleFile = "orvaudf.hrb";

// The loaded module and the exclusion between calls and reloads.
struct UdfState {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<vm::Module> module;  // REQUIRES: mutex
  int running = 0;                     // calls inside the module; REQUIRES: mutex
  bool reloading = false;              // REQUIRES: mutex
  std::set<vm::Machine*> machines;     // machines of the running calls; REQUIRES: mutex
  std::set<std::string> routed;        // names the registry routes to the module; REQUIRES: mutex
};

UdfState& state() {
  static UdfState* s = new UdfState();  // outlives every connection thread
  return *s;
}

// A call's share of the module: nested calls on one thread (a module function reached from a
// filter inside a module function) share the outer call's hold.
thread_local int tl_depth = 0;

class CallHold {
 public:
  CallHold() {
    if (tl_depth++ > 0) return;
    UdfState& s = state();
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.reloading; });
    ++s.running;
    s.machines.insert(&vm::Machine::current());
    outer_ = true;
  }
  ~CallHold() {
    --tl_depth;
    if (!outer_) return;
    UdfState& s = state();
    std::lock_guard lock(s.mutex);
    --s.running;
    s.machines.erase(&vm::Machine::current());
    s.changed.notify_all();
  }
  CallHold(const CallHold&) = delete;
  CallHold& operator=(const CallHold&) = delete;

 private:
  bool outer_ = false;
};

std::shared_ptr<vm::Module> current() {
  std::lock_guard lock(state().mutex);
  return state().module;
}

// Waits until no call runs; after the drain time asks the running calls to stop.
// REQUIRES: lock holds state().mutex, reloading set.
void drain(std::unique_lock<std::mutex>& lock) {
  UdfState& s = state();
  if (tl_depth > 0) return;  // a module function reloading its own module: do not wait for itself
  if (!s.changed.wait_for(lock, std::chrono::seconds(kUdfDrainSeconds), [&] { return s.running == 0; })) {
    WRLOG("orvaudf.hrb: stopping functions that still run");
    for (vm::Machine* m : s.machines) m->requestStop();
    s.changed.wait(lock, [&] { return s.running == 0; });
  }
}

void callHook(const std::shared_ptr<vm::Module>& m, const char* hook) {
  if (m->findFunction(hook) < 0) return;
  try {
    CallHold hold;
    m->call(hook, std::vector<xbase::Value>{}, nullptr);
  } catch (const xbase::RuntimeError& e) {
    WRLOG(std::string(hook) + ": " + xbase::errorMessage(e));
  }
}

// Public module functions become known to the runtime by name unless a function of that name
// exists already (the loader's default bind mode): the registry entry calls the current module.
void routeFunctions(const vm::Module& m) {
  xbase::FunctionRegistry& r = xbase::FunctionRegistry::global();
  UdfState& s = state();
  for (const vm::ModuleFunction& f : m.functions()) {
    if (!(f.scope & vm::kScopePublic) || (f.scope & (vm::kScopeInit | vm::kScopeExit))) continue;
    {
      std::lock_guard lock(s.mutex);
      if (s.routed.count(f.name)) continue;
    }
    if (r.contains(f.name)) continue;
    const std::string name = f.name;
    r.add(name, [name](xbase::CallContext& c, xbase::Args a) { return orva_UdfCall(name, a, c.area()); });
    std::lock_guard lock(s.mutex);
    s.routed.insert(name);
  }
}

}  // namespace

void ORVA_HRBLOAD() {
  const std::string path = programDirectory() + kModuleFile;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::shared_ptr<vm::Module> m;
  try {
    m = vm::Module::loadFile(path);
    m->runInit(nullptr);
  } catch (const xbase::RuntimeError& e) {
    WRLOG(path + " has not been loaded: " + xbase::errorMessage(e));
    return;
  }
  {
    std::lock_guard lock(state().mutex);
    state().module = m;
  }
  routeFunctions(*m);
  WRLOG(path + " has been loaded.");
  callHook(m, "UDF_INIT");
}

void HS_UDFRELOAD() {
  UdfState& s = state();
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.reloading; });
    s.reloading = true;
    drain(lock);
    const bool had = s.module != nullptr;
    s.module.reset();
    if (had) WRLOG(std::string(kModuleFile) + " has been unloaded.");
  }
  {
    // UDF_Init belongs to the reload: it runs while other calls still wait.
    ++tl_depth;
    struct Undo { ~Undo() { --tl_depth; } } undo;
    ORVA_HRBLOAD();
  }
  std::lock_guard lock(s.mutex);
  s.reloading = false;
  s.changed.notify_all();
}

void orva_UdfExit() {
  UdfState& s = state();
  std::shared_ptr<vm::Module> m;
  {
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return !s.reloading; });
    s.reloading = true;
    drain(lock);
    m = s.module;
    s.reloading = false;
    s.changed.notify_all();
  }
  if (m) {
    callHook(m, "UDF_EXIT");
    try {
      m->runExit(nullptr);
    } catch (const xbase::RuntimeError& e) {
      WRLOG(std::string(kModuleFile) + ": " + xbase::errorMessage(e));
    }
  }
}

bool orva_UdfHasFunction(std::string_view name) {
  const auto m = current();
  return m && m->findFunction(name) >= 0;
}

bool orva_UdfIsRouted(std::string_view name) {
  std::string up(name);
  for (char& c : up) if (c >= 'a' && c <= 'z') c = char(c - 32);
  std::lock_guard lock(state().mutex);
  return state().routed.count(up) > 0;
}

xbase::Value orva_UdfCall(std::string_view name, xbase::Args args, xbase::RecordSource* area) {
  CallHold hold;
  const auto m = current();
  if (!m || m->findFunction(name) < 0) {
    xbase::RuntimeError e(xbase::EG_NOFUNC, 1001, name);
    e.canSubstitute = true;
    return xbase::raiseSubst(std::move(e));
  }
  return m->call(name, args, area);
}

void registerUdfFunctions(xbase::FunctionRegistry& r) {
  r.add("ORVA_HRBLOAD", [](xbase::CallContext&, xbase::Args) { ORVA_HRBLOAD(); return xbase::Value(); });
  r.add("HS_UDFRELOAD", [](xbase::CallContext&, xbase::Args) { HS_UDFRELOAD(); return xbase::Value(); });
}

}  // namespace orva
