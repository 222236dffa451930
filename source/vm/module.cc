/*
 * Turns a .hrb image into a callable module and runs its functions by name. load parses the bytes,
 * sizes the statics, decodes the function bodies and then links the symbols; decoding needs the
 * symbol and statics counts, and linking looks up functions already stored. loadFile reads a file
 * into memory and hands it to load. load does not call runInit, so until the host does, the
 * statics hold default values. Execution goes through the calling thread's Machine, by function
 * index.
 */
#include "vm/module.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "vm/area_functions.h"
#include "vm/intrinsics.h"
#include "vm/machine.h"
#include "vm/opcodes.h"
#include "xbase/error.h"

namespace orva::vm {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return out;
}

// The statics count a module declares (its statics initializer starts with STATICS sym count).
int declaredStatics(const std::vector<HrbFunction>& functions) {
  int count = 0;
  for (const HrbFunction& f : functions) {
    const auto* p = reinterpret_cast<const uint8_t*>(f.pcode.data());
    size_t pos = 0;
    while (pos < f.pcode.size()) {
      const size_t len = encodedLength(p + pos, f.pcode.size() - pos);
      if (len == 0) break;
      // The count sits low byte first at offsets 3 and 4, so 2C 01 gives 300; a nonzero len has
      // already shown that all five bytes are present.
      if (p[pos] == OP_STATICS) count = std::max(count, int(p[pos + 3] | p[pos + 4] << 8));
      if (p[pos] == OP_PUSHBLOCK || p[pos] == OP_PUSHBLOCKSHORT || p[pos] == OP_PUSHBLOCKLARGE) {
        pos += len;  // block bodies cannot declare statics; walk into them as code anyway
        continue;
      }
      pos += len;
    }
  }
  return count;
}

}  // namespace

std::shared_ptr<Module> Module::load(std::string_view data, std::string name, const xbase::FunctionRegistry& registry) {
  // Must come before linking, which looks names up in the registry.
  if (&registry == &xbase::FunctionRegistry::global()) registerAreaFunctionsOnce();
  HrbFile file = parseHrb(data);
  std::shared_ptr<Module> m(new Module());
  m->name_ = std::move(name);
  // Kept as a plain pointer, as are the native callees, so the registry must outlive the module.
  m->registry_ = &registry;
  m->staticCount_ = declaredStatics(file.functions);
  m->statics_ = xbase::Value::array(std::vector<xbase::Value>(size_t(m->staticCount_)));
  for (HrbFunction& f : file.functions) {
    ModuleFunction mf;
    mf.name = upper(f.name);
    try {
      mf.code = decodeFunction(f.pcode, file.symbols.size(), m->staticCount_);
    } catch (xbase::RuntimeError& e) {
      e.description += " in " + mf.name;
      throw;
    }
    m->functions_.push_back(std::move(mf));
  }
  // Moved only after decoding, because the loop above passes file.symbols.size() as the operand
  // limit.
  m->symbols_ = std::move(file.symbols);
  m->callees_.resize(m->symbols_.size());
  for (size_t i = 0; i < m->symbols_.size(); ++i) {
    const HrbSymbol& s = m->symbols_[i];
    Callee& c = m->callees_[i];
    if (s.link == SymbolLink::None) continue;
    if (s.link == SymbolLink::Local) {
      // A Local symbol with no matching function falls through to the intrinsic and registry
      // lookups below.
      const int fi = m->findFunction(s.name);
      if (fi >= 0) {
        m->functions_[size_t(fi)].scope = s.scope;
        c.kind = Callee::Kind::Module;
        c.function = fi;
        continue;
      }
    }
    if (s.link == SymbolLink::Deferred) { c.kind = Callee::Kind::Deferred; continue; }
    Intrinsic in;
    // Tried before the registry, so an intrinsic hides a registry entry of the same name.
    if (findIntrinsic(s.name, in)) { c.kind = Callee::Kind::Intrinsic; c.intrinsic = in; continue; }
    if (const xbase::FunctionEntry* e = registry.find(s.name)) { c.kind = Callee::Kind::Native; c.native = e; continue; }
    xbase::RuntimeError e(xbase::EG_NOFUNC, 6101, s.name);
    e.description = "Unknown or unregistered function symbol";
    throw e;
  }
  return m;
}

std::shared_ptr<Module> Module::loadFile(const std::string& path, const xbase::FunctionRegistry& registry) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  if (ok) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) { ok = false; break; }
      if (n == 0) break;
      data.append(buf, size_t(n));
      // Exactly 67,108,864 bytes still pass; one more fails with the same 6102 as an unreadable
      // file.
      if (data.size() > (size_t(64) << 20)) { ok = false; break; }  // no real module is this big
    }
    ::close(fd);
  }
  if (!ok) {
    xbase::RuntimeError e(xbase::EG_OPEN, 6102, "HB_HRBLOAD");
    e.description = "Cannot open module file";
    e.filename = path;
    throw e;
  }
  return load(data, path, registry);
}

// Stored names are upper case already, so only the argument is folded: "udf_sum" finds "UDF_SUM".
// With duplicate names the first function wins.
int Module::findFunction(std::string_view name) const noexcept {
  for (size_t i = 0; i < functions_.size(); ++i) {
    const std::string& n = functions_[i].name;
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = char(c - 32);
      same = c == n[k];
    }
    if (same) return int(i);
  }
  return -1;
}

void Module::runInit(xbase::RecordSource* area) {
  if (initDone_) return;
  // Set before the calls, so an INIT procedure that gets back here returns at once; it also stays
  // set when one throws.
  initDone_ = true;
  Machine& vm = Machine::current();
  auto runScope = [&](bool statics) {
    // Goes from the last symbol to the first; testing before the decrement ends the unsigned loop
    // at 0 and copes with an empty table.
    for (size_t i = symbols_.size(); i-- > 0;) {
      const uint8_t sc = symbols_[i].scope;
      const bool isStatics = (sc & kScopeInit) && (sc & kScopeExit);
      const bool isInit = (sc & kScopeInit) && !(sc & kScopeExit);
      if ((statics ? isStatics : isInit) && callees_[i].kind == Callee::Kind::Module)
        vm.call(*this, callees_[i].function, {}, area);
    }
  };
  runScope(true);
  runScope(false);
}

void Module::runExit(xbase::RecordSource* area) {
  Machine& vm = Machine::current();
  // Goes first to last, the reverse of runInit, and keeps no done flag: a second runExit calls the
  // procedures again.
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const uint8_t sc = symbols_[i].scope;
    if ((sc & kScopeExit) && !(sc & kScopeInit) && callees_[i].kind == Callee::Kind::Module)
      vm.call(*this, callees_[i].function, {}, area);
  }
}

xbase::Value Module::call(std::string_view function, xbase::Args args, xbase::RecordSource* area) {
  const int fi = findFunction(function);
  if (fi < 0) {
    xbase::RuntimeError e(xbase::EG_NOFUNC, 1001, upper(function));
    throw e;
  }
  return Machine::current().call(*this, fi, args, area);
}

}  // namespace orva::vm
