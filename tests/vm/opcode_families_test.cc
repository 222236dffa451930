// The instruction families the fixture modules do not contain, run from modules written by
// hand: variadic parameters and array expansion, hidden strings, macro index lists, aliased
// macros, WITH OBJECT, instance variable references and macro sends (on error objects); the
// instruction runs the decoder fuses; and the codeblock cycles the machine frees.
#include <gtest/gtest.h>

#include "hrb_builder.h"
#include "vm/machine.h"
#include "vm/module.h"
#include "vm/opcodes.h"
#include "xbase/error.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/serialize.h"

namespace orva::vm {
namespace {

using xbase::Value;
using Symbols = std::vector<std::tuple<std::string, uint8_t, uint8_t>>;

constexpr uint8_t kExternal = 2, kMessage = 0x20;

// Runs TEST of the module; the result, or the run-time error's subcode as a number.
struct Outcome {
  std::string bytes;  // serialized result
  int error = 0;
};

Outcome run(const std::string& module, std::vector<Value> args) {
  Outcome o;
  try {
    auto m = Module::load(module, "t.hrb");
    o.bytes = xbase::serialize(m->call("TEST", args));
  } catch (const xbase::RuntimeError& e) {
    o.error = e.subCode;
  }
  xbase::clearMemvars();
  return o;
}

Value arr(std::initializer_list<Value> items) { return Value::array(items); }
Value num(int64_t n) { return Value::integer(n); }
Value str(const char* s) { return Value::string(s); }

// TEST(args) of a module: its serialized result, or the run-time error it stops with.
struct ModuleCase {
  const char* what;
  std::string module;
  std::vector<Value> args;
  Value expected;
  int error;  // 0: the call answers `expected`
};

template <size_t N>
void expectOutcomes(const ModuleCase (&cases)[N]) {
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.module, c.args);
    EXPECT_EQ(o.error, c.error);
    if (c.error == 0) {
      EXPECT_EQ(o.bytes, xbase::serialize(c.expected));
    }
  }
}

std::string hidden(const char* s) {
  std::string out;
  for (const char* p = s; *p; ++p) out.push_back(char(uint8_t(*p) ^ 0xF3));
  return out;
}

TEST(OpcodeFamilies, RunAsTheCompilerMeansThem) {
  const int F = OP_FRAME, E = OP_ENDPROC, RET = OP_RETVALUE;
  const Symbols maxSym = {{"MAX", 0x01, kExternal}};
  const Symbols errSyms = {{"ERRORNEW", 0x01, kExternal}, {"_DESCRIPTION", kMessage, 0}, {"DESCRIPTION", kMessage, 0}};
  const std::string h = hidden("abc");
  const ModuleCase cases[] = {
      {"{...} of TEST(x, ...)",
       moduleWith(code({OP_VFRAME, 0, 1, OP_PUSHVPARAMS, OP_MACROARRAYGEN, 1, 0, RET, E})),
       {num(1), str("a"), Value::logical(true)}, arr({str("a"), Value::logical(true)}), 0},
      {"{...} without extra arguments",
       moduleWith(code({OP_VFRAME, 0, 1, OP_PUSHVPARAMS, OP_MACROARRAYGEN, 1, 0, RET, E})), {num(1)}, arr({}), 0},
      {"{0, ...} beside a local",
       moduleWith(code({OP_VFRAME, 1, 0, OP_ZERO, OP_ONE, OP_PUSHVPARAMS, OP_MACROARRAYGEN, 2, 0, RET, E})),
       {num(5), num(6)}, arr({num(0), num(5), num(6)}), 0},
      {"Max(a...)",
       moduleWith(code({F, 0, 1, OP_PUSHFUNCSYM, 1, 0, OP_PUSHLOCALNEAR, 1, OP_PUSHAPARAMS, OP_MACROFUNC, 1, 0, RET, E}), maxSym),
       {arr({num(3), num(7)})}, num(7), 0},
      {"a... of a number",
       moduleWith(code({F, 0, 1, OP_PUSHFUNCSYM, 1, 0, OP_PUSHLOCALNEAR, 1, OP_PUSHAPARAMS, OP_MACROFUNC, 1, 0, RET, E}), maxSym),
       {num(3)}, Value(), 1068},
      {"hidden string, XOR scheme",
       moduleWith(code({F, 0, 0, OP_PUSHSTRHIDDEN, 1, 3, 0, h[0], h[1], h[2], RET, E})), {}, str("abc"), 0},
      {"hidden string, plain scheme",
       moduleWith(code({F, 0, 0, OP_PUSHSTRHIDDEN, 0, 2, 0, 'x', 'y', RET, E})), {}, str("xy"), 0},
      {"a[&list] with two indexes",
       moduleWith(code({F, 0, 1, OP_PUSHLOCALNEAR, 1, OP_PUSHBYTE, 2, OP_ONE, OP_PUSHBYTE, 2, OP_MACROPUSHINDEX, OP_ARRAYPUSH, RET, E})),
       {arr({arr({num(1), num(2)}), arr({num(3), num(4)})})}, num(3), 0},
      {"a[&list] := 9",
       moduleWith(code({F, 0, 1, OP_PUSHBYTE, 9, OP_PUSHLOCALNEAR, 1, OP_PUSHBYTE, 2, OP_PUSHBYTE, 2, OP_PUSHBYTE, 2,
                        OP_MACROPUSHINDEX, OP_ARRAYPOP, OP_PUSHLOCALNEAR, 1, RET, E})),
       {arr({arr({num(1), num(2)}), arr({num(3), num(4)})})}, arr({arr({num(1), num(2)}), arr({num(3), num(9)})}), 0},
      {"a[&list] past the end",
       moduleWith(code({F, 0, 1, OP_PUSHLOCALNEAR, 1, OP_PUSHBYTE, 5, OP_ONE, OP_PUSHBYTE, 2, OP_MACROPUSHINDEX, OP_ARRAYPUSH, RET, E})),
       {arr({arr({num(1)})})}, Value(), 1132},
      {"M->&name := 5, then read back",
       moduleWith(code({F, 0, 0, OP_PUSHBYTE, 5, OP_PUSHSTRSHORT, 2, 'M', 0, OP_PUSHSTRSHORT, 5, 'n', 'V', 'a', 'l', 0,
                        OP_MACROPOPALIASED, 0, OP_PUSHSTRSHORT, 2, 'M', 0, OP_PUSHSTRSHORT, 5, 'N', 'V', 'A', 'L', 0,
                        OP_MACROPUSHALIASED, 0, RET, E})),
       {}, num(5), 0},
      {"M->&name that is no name",
       moduleWith(code({F, 0, 0, OP_PUSHSTRSHORT, 2, 'M', 0, OP_PUSHSTRSHORT, 3, '1', 'x', 0, OP_MACROPUSHALIASED, 0, RET, E})),
       {}, Value(), 1449},
      {"WITH OBJECT ErrorNew(): :description := 'x', :description",
       moduleWith(code({F, 2, 0, OP_PUSHFUNCSYM, 1, 0, OP_FUNCTIONSHORT, 0, OP_POPLOCALNEAR, 1,
                        OP_PUSHLOCALNEAR, 1, OP_WITHOBJECTSTART,
                        OP_WITHOBJECTMESSAGE, 2, 0, OP_PUSHSTRSHORT, 2, 'x', 0, OP_SENDSHORT, 1, OP_POP,
                        OP_WITHOBJECTMESSAGE, 3, 0, OP_SENDSHORT, 0, OP_POPLOCALNEAR, 2,
                        OP_WITHOBJECTEND, OP_PUSHLOCALNEAR, 2, RET, E}), errSyms),
       {}, str("x"), 0},
      {"o:_description(&list)",
       moduleWith(code({F, 1, 0, OP_PUSHFUNCSYM, 1, 0, OP_FUNCTIONSHORT, 0, OP_POPLOCALNEAR, 1,
                        OP_MESSAGE, 2, 0, OP_PUSHLOCALNEAR, 1, OP_PUSHSTRSHORT, 2, 'y', 0, OP_ONE, OP_MACROSEND, 1, 0, OP_POP,
                        OP_MESSAGE, 3, 0, OP_PUSHLOCALNEAR, 1, OP_SENDSHORT, 0, RET, E}), errSyms),
       {}, str("y"), 0},
      {"o:_description(...)",
       moduleWith(code({OP_VFRAME, 1, 0, OP_PUSHFUNCSYM, 1, 0, OP_FUNCTIONSHORT, 0, OP_POPLOCALNEAR, 1,
                        OP_MESSAGE, 2, 0, OP_PUSHLOCALNEAR, 1, OP_PUSHVPARAMS, OP_MACROSEND, 1, 0, OP_POP,
                        OP_MESSAGE, 3, 0, OP_PUSHLOCALNEAR, 1, OP_SENDSHORT, 0, RET, E}), errSyms),
       {str("z")}, str("z"), 0},
      {"@nil:cargo",
       moduleWith(code({F, 0, 0, OP_MESSAGE, 1, 0, OP_PUSHNIL, OP_PUSHOVARREF, OP_POP, E}), {{"CARGO", kMessage, 0}}),
       {}, Value(), 1005},
  };
  expectOutcomes(cases);
}

// The decoder runs common instruction runs as one (a local array's element, a comparison and
// its jump, a compound assignment on a local): their results and errors are those of the
// instructions they stand for, whatever the operands.
TEST(FusedRuns, AnswerAsTheInstructionsTheyStandFor) {
  const int F = OP_FRAME, E = OP_ENDPROC, RET = OP_RETVALUE, L = OP_PUSHLOCALNEAR;
  const std::string index = moduleWith(code({F, 0, 2, L, 1, L, 2, OP_ARRAYPUSH, RET, E}));
  // IF x < y; RETURN .T.; ENDIF; RETURN .F.
  const std::string less = moduleWith(code({F, 0, 2, L, 1, L, 2, OP_LESS, OP_JUMPFALSENEAR, 5, OP_TRUE, RET, E, OP_FALSE, RET, E}));
  Value hash = Value::hash();
  hash.hashData()->set(str("k"), num(5));
  const ModuleCase cases[] = {
      {"a[i]", index, {arr({num(10), num(20)}), num(2)}, num(20), 0},
      {"a[i] past the end", index, {arr({num(10), num(20)}), num(3)}, Value(), 1132},
      {"a[i] with a double index", index, {arr({num(10), num(20)}), Value::number(1.0)}, num(10), 0},
      {"h[k] of a hash", index, {hash, str("k")}, num(5), 0},
      {"x[i] of a number", index, {num(1), num(1)}, Value(), 1068},
      {"1 < 2", less, {num(1), num(2)}, Value::logical(true), 0},
      {"2 < 1", less, {num(2), num(1)}, Value::logical(false), 0},
      {"'a' < 'b'", less, {str("a"), str("b")}, Value::logical(true), 0},
      {"1.5 < 2", less, {Value::number(1.5), num(2)}, Value::logical(true), 0},
      {"1 < 'x'", less, {num(1), str("x")}, Value(), 1073},
  };
  expectOutcomes(cases);
}

TEST(FusedRuns, CompoundAssignmentsOnLocalsKeepSharedValuesApart) {
  const int F = OP_FRAME, E = OP_ENDPROC, RET = OP_RETVALUE;
  struct Case {
    const char* what;
    std::string module;
    Value expected;
  } cases[] = {
      // c := "a"; d := c; c += "b"; RETURN d + c
      {"the appended string is not the one shared",
       moduleWith(code({F, 2, 0, OP_PUSHSTRSHORT, 2, 'a', 0, OP_POPLOCALNEAR, 1, OP_PUSHLOCALNEAR, 1, OP_POPLOCALNEAR, 2,
                        OP_PUSHLOCALREF, 1, 0, OP_PUSHSTRSHORT, 2, 'b', 0, OP_PLUSEQPOP,
                        OP_PUSHLOCALNEAR, 2, OP_PUSHLOCALNEAR, 1, OP_PLUS, RET, E})),
       str("aab")},
      // c := "a"; b := {|| c}; c += "b"; RETURN Eval(b)
      {"a local a block captured",
       moduleWith(code({F, 2, 0, OP_PUSHSTRSHORT, 2, 'a', 0, OP_POPLOCALNEAR, 1,
                        OP_PUSHBLOCK, 12, 0, 0, 0, 1, 0, 1, 0, OP_PUSHLOCALNEAR, 0xFF, OP_ENDBLOCK, OP_POPLOCALNEAR, 2,
                        OP_PUSHLOCALREF, 1, 0, OP_PUSHSTRSHORT, 2, 'b', 0, OP_PLUSEQPOP,
                        OP_MESSAGE, 1, 0, OP_PUSHLOCALNEAR, 2, OP_SENDSHORT, 0, RET, E}), {{"EVAL", kMessage, 0}}),
       str("ab")},
      // n := 9223372036854775807; n += 1 -- the integer overflows into a double
      {"an integer sum past 64 bits",
       moduleWith(code({F, 1, 0, OP_PUSHLONGLONG, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, OP_POPLOCALNEAR, 1,
                        OP_PUSHLOCALREF, 1, 0, OP_ONE, OP_PLUSEQPOP, OP_PUSHLOCALNEAR, 1, RET, E})),
       Value::numberDec(9223372036854775808.0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.module, {});
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.bytes, xbase::serialize(c.expected));
  }
}

TEST(OpcodeFamilies, AnInstanceVariableReferenceWritesTheObject) {
  // SETP(@o:cargo) with SETP(p): p := 7; then RETURN o:cargo
  HrbBuilder b;
  b.syms = {{"TEST", 0x05, 1}, {"ERRORNEW", 0x01, kExternal}, {"SETP", 0x01, 1}, {"CARGO", kMessage, 0}};
  b.funcs.push_back({"TEST", code({OP_FRAME, 1, 0, OP_PUSHFUNCSYM, 1, 0, OP_FUNCTIONSHORT, 0, OP_POPLOCALNEAR, 1,
                                   OP_PUSHFUNCSYM, 2, 0, OP_MESSAGE, 3, 0, OP_PUSHLOCALNEAR, 1, OP_PUSHOVARREF, OP_DOSHORT, 1,
                                   OP_MESSAGE, 3, 0, OP_PUSHLOCALNEAR, 1, OP_SENDSHORT, 0, OP_RETVALUE, OP_ENDPROC})});
  b.funcs.push_back({"SETP", code({OP_FRAME, 0, 1, OP_PUSHBYTE, 7, OP_POPLOCALNEAR, 1, OP_ENDPROC})});
  const Outcome o = run(b.bytes(), {});
  EXPECT_EQ(o.error, 0);
  EXPECT_EQ(o.bytes, xbase::serialize(num(7)));
}

// FUNCTION TEST(a): LOCAL b := {|| a, b} [stored as the case says]; RETURN the case's value.
// The block captures a (the caller's array) and b; b's cell holds the block (or an array or a
// hash holding it): a cycle.
std::string cycleModule(std::initializer_list<int> store) {
  std::string body = code({OP_FRAME, 1, 1, OP_PUSHBLOCK, 17, 0, 0, 0, 2, 0, 1, 0, 2, 0,
                           OP_PUSHLOCALNEAR, 0xFF, OP_POP, OP_PUSHLOCALNEAR, 0xFE, OP_ENDBLOCK});
  return moduleWith(body + code(store));
}

TEST(BlockCycles, AreFreedWhenTheCallEnds) {
  const int POPB = OP_POPLOCALNEAR, RET = OP_RETVALUE, E = OP_ENDPROC;
  struct Case {
    const char* what;
    std::string module;
  } cases[] = {
      {"b := {|| b}", cycleModule({POPB, 2, OP_PUSHNIL, RET, E})},
      {"b := {{|| b}}", cycleModule({OP_ARRAYGEN, 1, 0, POPB, 2, OP_PUSHNIL, RET, E})},
      {"b := {'k' => {|| b}}", cycleModule({OP_PUSHSTRSHORT, 2, 'k', 0, OP_SWAP, 0, OP_HASHGEN, 1, 0, POPB, 2, OP_PUSHNIL, RET, E})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value a = Value::array({num(1)});
    const uint32_t before = a.arrayData()->useCount();
    const Outcome o = run(c.module, {a});
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(a.arrayData()->useCount(), before) << "the block, its cells and the caller's array it holds are freed";
  }
}

// FUNCTION TEST(a) with locals x, y: the body builds a cycle of arrays or hashes that holds
// the caller's array; RETURN NIL.
std::string containerCycleModule(const std::string& body) {
  HrbBuilder b;
  b.syms = {{"TEST", 0x05, 1}, {"AADD", 0x01, kExternal}};
  b.funcs.push_back({"TEST", code({OP_FRAME, 2, 1}) + body + code({OP_PUSHNIL, OP_RETVALUE, OP_ENDPROC})});
  return b.bytes();
}

TEST(BlockCycles, ArrayAndHashCyclesAreFreedToo) {
  const int L = OP_PUSHLOCALNEAR, P = OP_POPLOCALNEAR, NIL = OP_PUSHNIL, SET = OP_ARRAYPOP;
  const std::string xTwoIsA = code({L, 1, L, 2, OP_PUSHBYTE, 2, SET});  // x[2] := a
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"AAdd(x, x)", code({OP_ARRAYGEN, 0, 0, P, 2, OP_PUSHFUNCSYM, 1, 0, L, 2, L, 2, OP_DOSHORT, 2,
                           OP_PUSHFUNCSYM, 1, 0, L, 2, NIL, OP_DOSHORT, 2}) + xTwoIsA},
      {"x[1] := x", code({NIL, NIL, OP_ARRAYGEN, 2, 0, P, 2, L, 2, L, 2, OP_ONE, SET}) + xTwoIsA},
      {"x[1] := {x}", code({NIL, NIL, OP_ARRAYGEN, 2, 0, P, 2, L, 2, OP_ARRAYGEN, 1, 0, P, 3, L, 3, L, 2, OP_ONE, SET}) + xTwoIsA},
      {"h['k'] := h", code({OP_HASHGEN, 0, 0, P, 2, L, 2, L, 2, OP_PUSHSTRSHORT, 2, 'k', 0, SET,
                            L, 1, L, 2, OP_PUSHSTRSHORT, 2, 'a', 0, SET})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value a = Value::array({num(1)});
    const uint32_t before = a.arrayData()->useCount();
    const Outcome o = run(containerCycleModule(c.body), {a});
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(a.arrayData()->useCount(), before) << "the cycle and the caller's array it held are let go";
  }
}

TEST(BlockCycles, ABlockStillInUseKeepsItsCells) {
  // b := {|| a, b}; RETURN b -- the result is a live cycle: evaluating it gives the block again.
  auto m = Module::load(cycleModule({OP_POPLOCALNEAR, 2, OP_PUSHLOCALNEAR, 2, OP_RETVALUE, OP_ENDPROC}), "t.hrb");
  Value a = Value::array({num(1)});
  Value b = m->call("TEST", std::vector<Value>{a});
  ASSERT_TRUE(b.isBlock());
  for (int i = 0; i < 3; ++i) {
    const Value again = xbase::evalBlock(b, {}, nullptr);
    ASSERT_TRUE(again.isBlock());
    EXPECT_EQ(again.blockData(), b.blockData());
  }
  EXPECT_GT(a.arrayData()->useCount(), 1u) << "the block still holds the caller's array";
  b = Value();
  (void)m->call("TEST", std::vector<Value>{Value()});  // the next call's end collects the dropped cycle
  EXPECT_EQ(a.arrayData()->useCount(), 1u);
}

}  // namespace
}  // namespace orva::vm
