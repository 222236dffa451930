// Corrupt, truncated and hostile modules are refused at load with the loader's error codes;
// code that recurses or loops without end stops with a run-time error and leaves the machine
// usable.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "hrb_builder.h"
#include "vm/area_functions.h"
#include "vm/machine.h"
#include "vm/module.h"
#include "vm/opcodes.h"
#include "xbase/error.h"

namespace orva::vm {
namespace {

using xbase::Value;

// Gives the subcode a refused load carries, or 0 when the load succeeds; the loaded module is
// dropped at once. Only a RuntimeError is turned into a number, so an exception of another type
// escapes and fails the calling test.
int loadError(const std::string& bytes, const xbase::FunctionRegistry& registry = xbase::FunctionRegistry::global()) {
  try {
    Module::load(bytes, "t.hrb", registry);
  } catch (const xbase::RuntimeError& e) {
    return e.subCode;
  }
  return 0;
}

// Near jumps count from the jump's own first byte, as a signed byte. In "jump into an instruction"
// the jump sits at 3 and offset 3 lands on 6, an operand of the PUSHINT at 5; 0xF0 is -16, so
// "jump backwards out" aims at -13. In "paths meet with different depths" the taken jump reaches
// ENDPROC with an empty stack, the fall-through with one NIL. The cut at 30 keeps exactly the
// headers: 17 bytes up to the last symbol, 4 for the function count, 5 for the name and 4 for the
// body length.
TEST(HostileModules, AreRefusedAtLoad) {
  const int F = OP_FRAME, E = OP_ENDPROC, POP = OP_POP, NIL = OP_PUSHNIL, RET = OP_RETVALUE;
  struct Case {
    const char* what;
    std::string bytes;
    int subCode;
  } cases[] = {
      {"bad signature", std::string("\xC0HRX\x02\x00\x01\x00\x00\x00", 10), 9995},
      {"version 0", std::string("\xC0HRB\x00\x00\x01\x00\x00\x00", 10), 9995},
      {"no symbols", std::string("\xC0HRB\x02\x00\x00\x00\x00\x00", 10), 9996},
      {"symbol count beyond the data", std::string("\xC0HRB\x02\x00\xff\xff\xff\x00", 10) + "A", 9997},
      {"function body beyond the data", moduleWith(code({F, 0, 0, E})).substr(0, 30), 9998},
      {"unknown opcode", moduleWith(code({F, 0, 0, 0xF0, E})), 9999},
      {"macro-compiler opcode", moduleWith(code({F, 0, 0, OP_MPUSHFIELD, 0, 0, 0, 0, 0, 0, 0, 0, E})), 9999},
      {"jump out of the function", moduleWith(code({F, 0, 0, OP_JUMPNEAR, 100, E})), 9999},
      {"jump backwards out", moduleWith(code({F, 0, 0, OP_JUMPNEAR, 0xF0, E})), 9999},
      {"jump into an instruction", moduleWith(code({F, 0, 0, OP_JUMPNEAR, 3, OP_PUSHINT, 1, 0, OP_POP, E})), 9999},
      {"stack underflow", moduleWith(code({F, 0, 0, POP, E})), 9999},
      {"call with too many arguments", moduleWith(code({F, 0, 0, OP_DOSHORT, 5, E})), 9999},
      {"paths meet with different depths", moduleWith(code({F, 0, 0, OP_TRUE, OP_JUMPTRUENEAR, 3, NIL, E})), 9999},
      {"local out of range", moduleWith(code({F, 1, 0, OP_PUSHLOCALNEAR, 2, POP, E})), 9999},
      {"symbol out of range", moduleWith(code({F, 0, 0, OP_PUSHSYMNEAR, 9, POP, E})), 9999},
      {"static without statics", moduleWith(code({F, 0, 0, OP_PUSHSTATIC, 1, 0, POP, E})), 9999},
      {"runs off the end", moduleWith(code({F, 0, 0, NIL, RET})), 9999},
      {"frame inside the body", moduleWith(code({F, 0, 0, F, 0, 0, E})), 9999},
      {"codeblock larger than the function", moduleWith(code({F, 0, 0, OP_PUSHBLOCKSHORT, 90, NIL, OP_ENDBLOCK, POP, E})), 9999},
      {"codeblock capturing a missing local", moduleWith(code({F, 0, 0, OP_PUSHBLOCK, 12, 0, 0, 0, 1, 0, 3, 0, NIL, OP_ENDBLOCK, POP, E})), 9999},
      {"ENDPROC inside a codeblock", moduleWith(code({F, 0, 0, OP_PUSHBLOCKSHORT, 4, E, OP_ENDBLOCK, POP, E})), 9999},
      {"hidden string of an unknown scheme", moduleWith(code({F, 0, 0, OP_PUSHSTRHIDDEN, 2, 1, 0, 'a', POP, E})), 9999},
      {"index list of unknown length", moduleWith(code({F, 1, 0, NIL, NIL, OP_PUSHLOCALNEAR, 1, OP_MACROPUSHINDEX, OP_ARRAYPUSH, POP, E})), 9999},
      {"WITH OBJECT without an object", moduleWith(code({F, 0, 0, OP_WITHOBJECTSTART, OP_WITHOBJECTEND, E})), 9999},
      {"unresolved external", moduleWith(code({F, 0, 0, OP_PUSHFUNCSYM, 1, 0, OP_DOSHORT, 0, E}), {{"NO_SUCH_FUNC_XYZ", 0, 2}}), 6101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loadError(c.bytes), c.subCode);
  }
  // Uses the same builder as the refused bodies, so a fault in the builder itself would show here
  // instead of passing as a refusal.
  EXPECT_EQ(loadError(moduleWith(code({F, 0, 0, NIL, RET, E}))), 0) << "the well-formed control case loads";
}

TEST(HostileModules, EveryTruncationOfARealModuleIsRefused) {
  // Binary mode keeps the module's bytes from being translated.
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/hrb/orvaudf.hrb", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // A file that cannot be opened reads as an empty string, and the loop over prefixes would then
  // check nothing.
  ASSERT_GT(whole.size(), 1000u);
  // The server's functions, as stand-ins, so that the whole module links.
  xbase::FunctionRegistry registry;
  xbase::registerRuntimeFunctions(registry);
  registerAreaFunctions(registry);
  // Only external ORVA_ names that are not registered yet get a function answering NIL. Any other
  // unresolved name still makes the full load below fail.
  for (const HrbSymbol& s : parseHrb(whole).symbols)
    if (s.link == SymbolLink::External && !registry.contains(s.name) && s.name.rfind("ORVA_", 0) == 0)
      registry.add(s.name, [](xbase::CallContext&, xbase::Args) { return Value(); });
  // Must hold before the loop means anything: if the whole module did not link, its prefixes could
  // be refused for that reason alone.
  EXPECT_EQ(loadError(whole, registry), 0);
  // Covers each proper prefix, from no bytes to all but the last. Any nonzero code will do, since
  // the cut falls in a different part of the module each time.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(loadError(whole.substr(0, n), registry), 0);
  }
}

// FUNCTION TEST(): RETURN TEST() + 1 -- recursion without end.
std::string endlessRecursion() {
  // Symbol 0 is TEST itself, so the call re-enters the body before ONE and PLUS are reached.
  return moduleWith(code({OP_FRAME, 0, 0, OP_PUSHFUNCSYM, 0, 0, OP_FUNCTIONSHORT, 0, OP_ONE, OP_PLUS, OP_RETVALUE, OP_ENDPROC}));
}
// FUNCTION TEST(): DO WHILE .T.; ENDDO
std::string endlessLoop() { return moduleWith(code({OP_FRAME, 0, 0, OP_JUMPNEAR, 0, OP_ENDPROC})); }

// Takes the module by reference so that one loaded module can be run again after an error; 0 means
// the call returned.
int runError(Module& m) {
  try {
    m.call("TEST", std::vector<Value>{});
  } catch (const xbase::RuntimeError& e) {
    return e.subCode;
  }
  return 0;
}

TEST(HostileModules, RecursionAndEndlessLoopsStopWithARunTimeError) {
  auto deep = Module::load(endlessRecursion(), "deep.hrb");
  EXPECT_EQ(runError(*deep), 1301);
  EXPECT_EQ(runError(*deep), 1301) << "the machine is usable after the overflow";

  auto loop = Module::load(endlessLoop(), "loop.hrb");
  Machine::current().setStepLimit(100000);
  EXPECT_EQ(runError(*loop), 1302);
  // Lifts the budget again. Left in place it would also end the next run with 1302, and the stop
  // request would go untested.
  Machine::current().setStepLimit(0);

  // A stop request from another thread ends a loop that has no budget.
  Machine& vm = Machine::current();
  // The machine is captured by reference from the running thread, so the request reaches that one.
  // The delay gives the call below time to enter its loop.
  std::thread stopper([&vm] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vm.requestStop();
  });
  EXPECT_EQ(runError(*loop), 1302);
  // A std::thread destroyed while still joinable terminates the process. runError turns the
  // run-time error into a number, so control gets here.
  stopper.join();
}

}  // namespace
}  // namespace orva::vm
