// The interpreter on loop-heavy module code (sums, string building, an insertion sort,
// recursive calls) beside the same work with the loop in C++ and the arithmetic in our
// expression engine (codeblocks evaluated per step), and in plain C++. Report the ratios of one
// run (bench/vm/README in the closing note).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "vm/module.h"
#include "vm/opcodes.h"
#include "xbase/expression.h"

namespace orva::vm {
namespace {

using xbase::Value;

// A small assembler for hand-written pcode: labels and 16-bit relative jumps.
class Asm {
 public:
  // Each emitter appends to the code and returns *this, so one chained expression reads as an
  // instruction followed by its operands.
  Asm& op(int o) { code_.push_back(char(o)); return *this; }
  Asm& b(int v) { code_.push_back(char(v)); return *this; }
  // Operands go low byte first: 7919 is 0x1EEF and is stored as EF 1E. Negative values keep their
  // two's complement low 16 bits.
  Asm& w(int v) { code_.push_back(char(v & 0xFF)); code_.push_back(char((v >> 8) & 0xFF)); return *this; }
  Asm& label(const std::string& l) { labels_[l] = int(code_.size()); return *this; }
  // Remembers the position of the opcode, not of its operand, and emits a zero placeholder. The
  // target label may therefore be defined later; done() fills in the distance.
  Asm& jump(int o, const std::string& l) {
    fix_.push_back({int(code_.size()), l});
    return op(o).w(0);
  }
  // The length byte counts the closing zero as well, so "x" becomes 2, 'x', 0. One byte holds that
  // length, which limits the text to 254 characters.
  Asm& str(const std::string& s) { op(OP_PUSHSTRSHORT).b(int(s.size()) + 1); code_ += s; return b(0); }
  // Patches every recorded jump with the distance from its own opcode to the label: a jump at 30
  // to a label at 10 stores -20, that is EC FF. A label that was never defined makes at() throw.
  // Distances must fit in 16 signed bits.
  std::string done() {
    for (auto [at, l] : fix_) {
      const int rel = labels_.at(l) - at;
      code_[size_t(at) + 1] = char(rel & 0xFF);
      code_[size_t(at) + 2] = char((rel >> 8) & 0xFF);
    }
    return code_;
  }

 private:
  std::string code_;
  std::map<std::string, int> labels_;
  std::vector<std::pair<int, std::string>> fix_;
};

// The values are indexes into the module's symbol table, used as operands of OP_PUSHFUNCSYM, so
// their order must match the names array in moduleBytes(). The functions defined in the module
// come before kLen; the ones it merely calls start there.
enum Sym { kSums, kStrb, kFibSym, kSort, kLen, kAadd, kSymCount };

// FOR i := 1 TO n; <body>; NEXT with locals n=1, acc=2, i=3.
Asm forLoop(void (*body)(Asm&), void (*init)(Asm&), void (*result)(Asm&)) {
  Asm a;
  // Two locals besides the one parameter: n takes slot 1, so acc and i are slots 2 and 3.
  a.op(OP_FRAME).b(2).b(1);
  init(a);
  a.op(OP_ONE).op(OP_POPLOCALNEAR).b(3);
  // The test comes before the body, so n = 0 runs it zero times and goes straight to the result.
  a.label("top").op(OP_PUSHLOCALNEAR).b(3).op(OP_PUSHLOCALNEAR).b(1).op(OP_GREATER).jump(OP_JUMPTRUE, "end");
  body(a);
  // The body must leave the evaluation stack as it found it, since the jump back repeats it n
  // times; result must push the one value that is returned.
  a.op(OP_LOCALINC).w(3).jump(OP_JUMP, "top");
  a.label("end");
  result(a);
  a.op(OP_RETVALUE).op(OP_ENDPROC);
  return a;
}

std::string moduleBytes() {
  const char* names[kSymCount] = {"SUMS", "STRB", "FIB", "SORT", "LEN", "AADD"};
  // The explicit length keeps the final zero byte, at which the string constructor would otherwise
  // stop.
  std::string o("\xC0HRB\x02\x00", 6);
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) o.push_back(char(v >> (8 * i))); };
  u32(kSymCount);
  // One entry is the name, a zero, a byte 1 and a last byte that is 1 for the four functions
  // defined below and 2 for LEN and AADD.
  for (int i = 0; i < kSymCount; ++i) { o += names[i]; o.push_back('\0'); o.push_back(1); o.push_back(i < kLen ? 1 : 2); }
  std::vector<std::pair<std::string, std::string>> funcs;
  // SUMS(n): s += i
  funcs.push_back({"SUMS", forLoop([](Asm& a) { a.op(OP_PUSHLOCALREF).w(2).op(OP_PUSHLOCALNEAR).b(3).op(OP_PLUSEQPOP); },
                                   [](Asm& a) { a.op(OP_ZERO).op(OP_POPLOCALNEAR).b(2); },
                                   [](Asm& a) { a.op(OP_PUSHLOCALNEAR).b(2); }).done()});
  // STRB(n): c += "x"; RETURN Len(c)
  funcs.push_back({"STRB", forLoop([](Asm& a) { a.op(OP_PUSHLOCALREF).w(2).str("x").op(OP_PLUSEQPOP); },
                                   [](Asm& a) { a.str("").op(OP_POPLOCALNEAR).b(2); },
                                   [](Asm& a) { a.op(OP_PUSHFUNCSYM).w(kLen).op(OP_PUSHLOCALNEAR).b(2).op(OP_FUNCTIONSHORT).b(1); }).done()});
  // FIB(n): IF n < 2; RETURN n; ENDIF; RETURN Fib(n - 1) + Fib(n - 2)
  {
    Asm a;
    a.op(OP_FRAME).b(0).b(1).op(OP_PUSHLOCALNEAR).b(1).op(OP_PUSHBYTE).b(2).op(OP_LESS).jump(OP_JUMPFALSE, "rec");
    a.op(OP_PUSHLOCALNEAR).b(1).op(OP_RETVALUE).op(OP_ENDPROC);
    // A call pushes the function symbol first, then the argument, then gives the argument count.
    // The first result stays on the stack while the second call runs, ready for OP_PLUS.
    a.label("rec").op(OP_PUSHFUNCSYM).w(kFibSym).op(OP_PUSHLOCALNEAR).b(1).op(OP_ONE).op(OP_MINUS).op(OP_FUNCTIONSHORT).b(1);
    a.op(OP_PUSHFUNCSYM).w(kFibSym).op(OP_PUSHLOCALNEAR).b(1).op(OP_PUSHBYTE).b(2).op(OP_MINUS).op(OP_FUNCTIONSHORT).b(1);
    a.op(OP_PLUS).op(OP_RETVALUE).op(OP_ENDPROC);
    funcs.push_back({"FIB", a.done()});
  }
  // SORT(n): a := {}; FOR i := 1 TO n; AAdd(a, (i * 7919) % n); NEXT; then an insertion sort;
  // RETURN a[1]. Locals: n=1 a=2 i=3 j=4 x=5.
  {
    Asm a;
    a.op(OP_FRAME).b(4).b(1).op(OP_ARRAYGEN).w(0).op(OP_POPLOCALNEAR).b(2);
    a.op(OP_ONE).op(OP_POPLOCALNEAR).b(3);
    a.label("fill").op(OP_PUSHLOCALNEAR).b(3).op(OP_PUSHLOCALNEAR).b(1).op(OP_GREATER).jump(OP_JUMPTRUE, "sort");
    // AADD is called with OP_DOSHORT because its result is not used. For n = 200 the first values
    // are 119, 38 and 157; as 7919 and 200 share no factor, each of 0 to 199 occurs once.
    a.op(OP_PUSHFUNCSYM).w(kAadd).op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(3).op(OP_PUSHINT).w(7919).op(OP_MULT);
    a.op(OP_PUSHLOCALNEAR).b(1).op(OP_MODULUS).op(OP_DOSHORT).b(2).op(OP_LOCALINC).w(3).jump(OP_JUMP, "fill");
    // Sorting starts at i = 2, because a single element is already in order.
    a.label("sort").op(OP_PUSHBYTE).b(2).op(OP_POPLOCALNEAR).b(3);
    a.label("outer").op(OP_PUSHLOCALNEAR).b(3).op(OP_PUSHLOCALNEAR).b(1).op(OP_GREATER).jump(OP_JUMPTRUE, "done");
    // x keeps a[i], whose slot the shifting below may overwrite.
    a.op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(3).op(OP_ARRAYPUSH).op(OP_POPLOCALNEAR).b(5);
    a.op(OP_PUSHLOCALNEAR).b(3).op(OP_ONE).op(OP_MINUS).op(OP_POPLOCALNEAR).b(4);
    // j < 1 is tested before a[j] is read, so index 0 is never used.
    a.label("inner").op(OP_PUSHLOCALNEAR).b(4).op(OP_ONE).op(OP_LESS).jump(OP_JUMPTRUE, "place");
    // Stopping on less-or-equal keeps equal elements in their order and avoids needless shifts.
    a.op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(4).op(OP_ARRAYPUSH).op(OP_PUSHLOCALNEAR).b(5).op(OP_LESSEQUAL)
        .jump(OP_JUMPTRUE, "place");
    // The value is left on the stack for the OP_ARRAYPOP that follows, which takes value, array
    // and index pushed in that order.
    a.op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(4).op(OP_ARRAYPUSH);  // a[j]
    a.op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(4).op(OP_ONE).op(OP_PLUS).op(OP_ARRAYPOP);  // a[j+1] := a[j]
    a.op(OP_LOCALDEC).w(4).jump(OP_JUMP, "inner");
    // Here j is 0 or a[j] <= x, so j + 1 is the free slot.
    a.label("place").op(OP_PUSHLOCALNEAR).b(5).op(OP_PUSHLOCALNEAR).b(2).op(OP_PUSHLOCALNEAR).b(4).op(OP_ONE).op(OP_PLUS)
        .op(OP_ARRAYPOP);
    a.op(OP_LOCALINC).w(3).jump(OP_JUMP, "outer");
    // Reading a[1] needs n to be at least 1. With the values above it returns 0.
    a.label("done").op(OP_PUSHLOCALNEAR).b(2).op(OP_ONE).op(OP_ARRAYPUSH).op(OP_RETVALUE).op(OP_ENDPROC);
    funcs.push_back({"SORT", a.done()});
  }
  u32(uint32_t(funcs.size()));
  // The code size is written in front of the code because pcode contains zero bytes and cannot be
  // ended by one.
  for (auto& [n, c] : funcs) { o += n; o.push_back('\0'); u32(uint32_t(c.size())); o += c; }
  return o;
}

// Loaded on the first call and then shared by all the VM benchmarks.
std::shared_ptr<Module>& benchModule() {
  static std::shared_ptr<Module> m = Module::load(moduleBytes(), "bench.hrb");
  return m;
}

// The VM, expression and C++ variants share these sizes, which is what makes their times
// comparable. A Fibonacci of 20 takes 21891 calls and yields 6765.
constexpr int kLoop = 10000, kFib = 20, kSortN = 200;

// The module and the argument are ready before the timed loop, so loading is not measured, while
// the call by function name is.
void runVm(benchmark::State& st, const char* fn, int n) {
  auto& m = benchModule();
  const Value arg = Value::integer(n);
  for (auto _ : st) benchmark::DoNotOptimize(m->call(fn, xbase::Args(&arg, 1)));
}
void BM_Vm_Sums(benchmark::State& st) { runVm(st, "SUMS", kLoop); }
void BM_Vm_StringBuild(benchmark::State& st) { runVm(st, "STRB", kLoop); }
void BM_Vm_Fib(benchmark::State& st) { runVm(st, "FIB", kFib); }
void BM_Vm_Sort(benchmark::State& st) { runVm(st, "SORT", kSortN); }

// The expression engine: the step's arithmetic as a codeblock, the loop in C++.
Value block(const char* text) { return xbase::Expression::compile(text).eval(nullptr); }

// The block is compiled once, outside the timed loop; each step then pays for building the
// arguments and evaluating the block.
void BM_Expr_Sums(benchmark::State& st) {
  const Value b = block("{|s, i| s + i}");
  for (auto _ : st) {
    Value s = Value::integer(0);
    for (int i = 1; i <= kLoop; ++i) {
      const Value args[] = {s, Value::integer(i)};
      s = xbase::evalBlock(b, args, nullptr);
    }
    benchmark::DoNotOptimize(s);
  }
}
// The block returns the longer string and the loop assigns it back, whereas STRB applies += to a
// reference to its local.
void BM_Expr_StringBuild(benchmark::State& st) {
  const Value b = block("{|c| c + 'x'}");
  for (auto _ : st) {
    Value c = Value::string("");
    for (int i = 1; i <= kLoop; ++i) c = xbase::evalBlock(b, xbase::Args(&c, 1), nullptr);
    benchmark::DoNotOptimize(c);
  }
}
// Comparison and addition go through the blocks, while the recursion and the subtractions are C++.
// A leaf evaluates just less; an inner call evaluates both.
Value exprFib(const Value& less, const Value& add, int64_t n) {
  const Value args[] = {Value::integer(n), Value::integer(2)};
  if (xbase::evalBlock(less, args, nullptr).asLogical()) return Value::integer(n);
  const Value parts[] = {exprFib(less, add, n - 1), exprFib(less, add, n - 2)};
  return xbase::evalBlock(add, parts, nullptr);
}
void BM_Expr_Fib(benchmark::State& st) {
  const Value less = block("{|a, b| a < b}"), add = block("{|a, b| a + b}");
  for (auto _ : st) benchmark::DoNotOptimize(exprFib(less, add, kFib));
}
// The same insertion sort as SORT on the same starting values, with zero-based indexes and just
// the element comparison done by a block.
void BM_Expr_Sort(benchmark::State& st) {
  const Value greater = block("{|a, b| a > b}");
  for (auto _ : st) {
    std::vector<Value> a;
    for (int i = 1; i <= kSortN; ++i) a.push_back(Value::integer(int64_t(i) * 7919 % kSortN));
    for (size_t i = 1; i < a.size(); ++i) {
      Value x = a[i];
      size_t j = i;
      while (j > 0) {
        const Value args[] = {a[j - 1], x};
        if (!xbase::evalBlock(greater, args, nullptr).asLogical()) break;
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
    benchmark::DoNotOptimize(a[0]);
  }
}

// Plain C++.
void BM_Cpp_Sums(benchmark::State& st) {
  for (auto _ : st) {
    int64_t s = 0;
    // Making s observable at each step keeps the compiler from replacing the loop by a closed
    // formula.
    for (int i = 1; i <= kLoop; ++i) benchmark::DoNotOptimize(s += i);
    benchmark::DoNotOptimize(s);
  }
}
void BM_Cpp_StringBuild(benchmark::State& st) {
  for (auto _ : st) {
    std::string c;
    for (int i = 1; i <= kLoop; ++i) c += 'x';
    benchmark::DoNotOptimize(c.size());
  }
}
int64_t cppFib(int64_t n) { return n < 2 ? n : cppFib(n - 1) + cppFib(n - 2); }
void BM_Cpp_Fib(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(cppFib(kFib));
}
void BM_Cpp_Sort(benchmark::State& st) {
  for (auto _ : st) {
    std::vector<int64_t> a;
    for (int i = 1; i <= kSortN; ++i) a.push_back(int64_t(i) * 7919 % kSortN);
    for (size_t i = 1; i < a.size(); ++i) {
      const int64_t x = a[i];
      size_t j = i;
      // j > 0 must be tested first, or a[j - 1] would read before the start of the vector.
      while (j > 0 && a[j - 1] > x) { a[j] = a[j - 1]; --j; }
      a[j] = x;
    }
    benchmark::DoNotOptimize(a[0]);
  }
}

// Registered in groups of three, so the lines to be compared stand next to each other in the
// output.
BENCHMARK(BM_Vm_Sums);
BENCHMARK(BM_Expr_Sums);
BENCHMARK(BM_Cpp_Sums);
BENCHMARK(BM_Vm_StringBuild);
BENCHMARK(BM_Expr_StringBuild);
BENCHMARK(BM_Cpp_StringBuild);
BENCHMARK(BM_Vm_Fib);
BENCHMARK(BM_Expr_Fib);
BENCHMARK(BM_Cpp_Fib);
BENCHMARK(BM_Vm_Sort);
BENCHMARK(BM_Expr_Sort);
BENCHMARK(BM_Cpp_Sort);

}  // namespace
}  // namespace orva::vm

BENCHMARK_MAIN();
