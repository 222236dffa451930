// The dispatch loop. Invariants: stack_ never reallocates (its capacity is reserved once), so
// references into it stay valid across nested calls; slots at and above sp_ hold NIL; every
// frame's locals start at Frame::base and its evaluation stack above them, with the depth the
// verifier computed for its code.
#include "vm/machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "vm/intrinsics.h"
#include "vm/items.h"
#include "vm/opcodes.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/numeric.h"
#include "xbase/operators.h"
#include "xbase/settings.h"

namespace orva::vm {

using xbase::Args;
using xbase::RuntimeError;
using xbase::Value;

// One activation of a function or block. Its stack slice runs: callee slot at sym, self at sym +
// 1, parameters from base, declared locals, arguments beyond the parameters, then the evaluation
// stack. Truncating to sym therefore removes the whole activation.
struct Frame {
  Module* mod;
  const Code* code;
  const VmBlock* block;  // the block running in this frame, or nullptr
  // Written back only when control may leave for another frame; while the frame runs, run() keeps
  // the live value in a local variable.
  uint32_t pc;
  size_t sym;   // stack index of the callee slot: the result goes there
  size_t base;  // stack index of local 1
  int argc;
  int params;
  int localsTotal;  // params + declared locals
  uint64_t byRef;   // bit i: argument i+1 was passed by reference
  // False for a call made with DO: the result then goes to the caller's ret instead of onto its
  // stack.
  bool wantResult;
  bool host;        // returning from this frame leaves the dispatch loop
  // Sizes of the machine's shared stacks when the frame was entered. Whatever lies above these
  // marks belongs to this frame or to one it called, which is how cleanupFrame knows what to drop
  // and how the opcodes refuse to touch a caller's entries.
  size_t handlerBase, enumBase, pendingBase, privMark;
  int64_t withBase;  // stack index of the WITH OBJECT object, -1 outside one
  Value ret;
  // Parks the value of a BREAK between recover(), which sets it, and SEQRECOVER, which moves it
  // onto the stack.
  Value breakValue;
};

// An active BEGIN SEQUENCE or ALWAYS section. It records what has to be put back when control
// jumps to target from an unknown depth: the stack height, the frame and the WITH OBJECT position,
// plus the error block if the sequence replaced it.
struct Handler {
  enum class Kind : uint8_t { Seq, Always } kind;
  uint32_t target;
  size_t sp;
  size_t frame;
  bool restoresBlock = false;
  Value savedBlock;
  int64_t withBase = -1;
};

// One running FOR EACH, which may step several collections in parallel. The three vectors have one
// entry per control variable, in the same order.
struct EnumRecord {
  size_t frame;
  std::vector<Value> controls;  // the control variables' references
  std::vector<Value> saved;     // their values before the loop
  std::vector<Value> enums;     // the enumerators
};

// RETURN through an ALWAYS section: resumed by ALWAYSEND.
struct ReturnSignal {};

namespace {

[[noreturn]] void limitError(int sub, const char* what) {
  // Not through the error handler: an error block must not be able to retry past a limit.
  RuntimeError e(xbase::EG_LIMIT, sub, what);
  e.description = what;
  // Thrown directly, so it passes the installed error handler; recover() still runs ALWAYS
  // sections for it.
  throw e;
}

std::string_view symName(const Frame& f, int32_t idx) { return f.mod->symbols()[size_t(idx)].name; }

// Width of an integer constant: 10 digits, one more per digit beyond, 20 for large negatives.
int constantWidth(int64_t n) {
  if (n <= -1000000000LL) return 20;
  int w = 10;
  // 999999999 keeps width 10. 1000000000 passes the test once and gets 11, and 10000000000 passes
  // twice and gets 12.
  while (n >= 1000000000LL) { ++w; n /= 10; }
  return w;
}

// Condition value for jumps. A value that is not logical raises an error that the handler may
// answer with a substitute, and that substitute is then read as the condition.
bool truthy(const Value& v) {
  if (v.isLogical()) return v.asLogical();
  RuntimeError e(xbase::EG_ARG, 1066, xbase::genCodeDescription(xbase::EG_CONDITION));
  e.withArgs({v});
  e.canSubstitute = true;
  return xbase::raiseSubst(std::move(e)).asLogical();
}

}  // namespace

Machine& Machine::current() {
  // One machine per thread, so its stacks need no locking and VmBlock::eval can find the right one
  // without being passed it.
  thread_local Machine m;
  return m;
}

Machine::Machine() {
  // Reserving the maximum up front means that the later resizes in ensure() only construct NIL
  // slots and move nothing.
  stack_.reserve(kMaxStackValues);
  stack_.resize(1024);
  frames_.reserve(kMaxFrames + 1);  // frames are referenced across nested calls: never reallocate
}

Machine::~Machine() = default;

// ---- the interpreter -------------------------------------------------------------------------

struct Interp {
  Machine& m;
  // A reference to the variable in Machine::enter, so an alias change made by an instruction is
  // also seen by the error handler and by native functions called later.
  xbase::RecordSource*& area;
  size_t hostFrame;

  Value* S() { return m.stack_.data(); }
  size_t& sp() { return m.sp_; }

  // Makes room for `need` more slots, growing by doubling up to the limit. With 1024 slots, sp_ at
  // 1000 and need 100, the size becomes 2048. Opcodes push without a check, so a frame has to ask
  // for its full depth before it runs.
  void ensure(size_t need) {
    if (m.sp_ + need > Machine::kMaxStackValues) limitError(1301, "Stack overflow");
    if (m.sp_ + need > m.stack_.size()) m.stack_.resize(std::min(Machine::kMaxStackValues, std::max(m.stack_.size() * 2, m.sp_ + need)));
  }
  [[gnu::always_inline]] void push(Value v) { S()[m.sp_++] = std::move(v); }
  // Pushes a copy; the slot at sp_ holds NIL, so it is constructed over, not assigned.
  [[gnu::always_inline]] void pushCopy(const Value& v) { new (&S()[m.sp_++]) Value(v); }
  // The vacated slot is set to NIL after the move, because pushCopy constructs over the slot at
  // sp_ without destroying what is there.
  [[gnu::always_inline]] Value popValue() { Value v = std::move(S()[--m.sp_]); S()[m.sp_] = Value(); return v; }
  [[gnu::always_inline]] void drop(size_t n) { while (n--) S()[--m.sp_] = Value(); }
  // Does nothing when the stack is already at or below `to`, so unwinding paths may call it
  // without checking.
  [[gnu::always_inline]] void truncate(size_t to) { while (m.sp_ > to) S()[--m.sp_] = Value(); }

  // Positive numbers are parameters and locals on the stack, negative ones are captures of the
  // running block: 1 is the slot at base, -1 is capture 0 and -3 is capture 2. A negative number
  // requires f.block to be set.
  [[gnu::always_inline]] Value& local(Frame& f, int32_t n) {
    if (n > 0) return S()[f.base + size_t(n) - 1];
    return f.block->capture(-n - 1);
  }

  // A local, parameter or capture as a reference (boxing it into a cell the first time).
  Value refTo(Value& slot) {
    // A slot that already holds a reference is returned as it is. That is how two blocks capturing
    // the same local, and the frame itself, share one cell and see each other's assignments.
    if (asRef(slot)) return slot;
    Value cell = VarRef::cell(std::move(slot));
    slot = cell;
    return cell;
  }

  void store(Value& slot, Value v) {
    // Ownership is taken before anything is overwritten, since the value may depend on storage
    // that the assignment releases.
    v.own();
    if (slot.isBlock()) {
      // Through a reference into an array (@a[i], FOR EACH): a container there may close a cycle.
      if (const VarRef* r = asRef(slot); r && CycleCollector::isContainer(v) && r->collection.arrayData())
        m.cycles_.track(r->collection);
      // A slot holding a reference keeps it; the value goes to the place behind it. Assigning to
      // the slot would cut a captured local off from the blocks that share its cell.
      resolve(slot) = std::move(v);
    } else {
      slot = std::move(v);
    }
  }
  // At a point where the machine holds no reference it does not count.
  void maybeCollect() {
    if (m.cycles_.due()) m.cycles_.collect();
  }
  // Testing isBlock first keeps the common case cheap, as an ordinary value cannot be a reference.
  [[gnu::always_inline]] static const Value& read(Value& slot) { return slot.isBlock() ? resolve(slot) : slot; }

  // Counts frame entries, backward jumps and FOR EACH steps rather than instructions, so straight
  // code costs nothing but no loop runs uncounted. A stepLimit_ of 0 means no limit. The stop flag
  // only has to be noticed eventually, and it guards no other data, hence the relaxed load.
  void checkBudget() {
    if (m.stop_.load(std::memory_order_relaxed)) limitError(1302, "Call stopped");
    if (m.stepLimit_ && ++m.steps_ > m.stepLimit_) limitError(1302, "Time limit exceeded");
  }

  // Enters a new frame for module function `fn` or block `blk` whose callee slot is at `sym`.
  void pushFrame(Module& mod, const Code& code, const VmBlock* blk, size_t sym, int argc, bool want) {
    if (m.frames_.size() >= Machine::kMaxFrames) limitError(1301, "Stack overflow");
    checkBudget();
    const int params = blk ? blk->proto().params : 0;
    // Covers the missing parameters and the evaluation depth known for the code. Locals of a
    // function are not known yet, so doFrame asks again.
    ensure(size_t(std::max(0, params - argc)) + size_t(code.maxDepth) + 4);
    Frame& f = m.frames_.emplace_back();  // value-initialized; frames_ never reallocates
    f.mod = &mod;
    f.code = &code;
    f.block = blk;
    f.sym = sym;
    f.base = sym + 2;
    f.argc = argc;
    f.params = params;
    f.localsTotal = params;
    f.wantResult = want;
    f.handlerBase = m.handlers_.size();
    f.enumBase = m.enums_.size();
    f.pendingBase = m.pending_.size();
    f.privMark = xbase::privateMark();
    f.withBase = -1;
    const Value* args = S() + f.base;
    // Recorded now because the reference in an argument slot is the only sign of how it was
    // passed. Only the first 64 arguments have a bit.
    for (int i = 0; i < argc && i < 64; ++i)
      if (asRef(args[i])) f.byRef |= uint64_t(1) << i;
    if (blk) {
      // Missing block parameters become NIL. The loop counts with its own argc, so f.argc still
      // tells how many were really passed.
      while (argc < f.params) { push(Value()); ++argc; }
      if (f.argc > f.params) moveExtras(f, 0);
    }
  }

  // Keeps arguments beyond the declared parameters after the locals (HB_PVALUE reads them).
  void moveExtras(Frame& f, int locals) {
    const size_t extras = size_t(f.argc - f.params);
    if (locals == 0) return;
    ensure(size_t(locals) + 4);
    Value* s = S();
    const size_t from = f.base + size_t(f.params);
    // Moves from the last extra to the first because the ranges may overlap. With 1 parameter, 3
    // arguments and 1 local, the extras at offsets 1 and 2 go to 2 and 3; starting with the first
    // would overwrite the second before it moved. Offset 1 is then cleared for the local.
    for (size_t i = extras; i-- > 0;) s[from + size_t(locals) + i] = std::move(s[from + i]);
    for (size_t i = 0; i < size_t(locals); ++i) s[from + i] = Value();
    m.sp_ = from + size_t(locals) + extras;
  }

  // Completes a function's frame once its sizes are known: in.b parameters and in.a locals. With 1
  // argument, 2 parameters and 3 locals it pushes 4 NILs, one for the missing parameter and three
  // for the locals. With more arguments than parameters, moveExtras opens the gap for the locals
  // instead.
  void doFrame(Frame& f, const Insn& in) {
    f.params = in.b;
    const int locals = in.a;
    f.localsTotal = f.params + locals;
    ensure(size_t(f.localsTotal) + size_t(f.code->maxDepth) + 4);
    if (f.argc <= f.params) {
      for (int i = f.argc; i < f.localsTotal; ++i) push(Value());
    } else {
      moveExtras(f, locals);
    }
  }

  // Drops what a frame owns: its handlers, enumerations, pending ALWAYS actions, privates.
  void cleanupFrame(Frame& f) {
    while (m.handlers_.size() > f.handlerBase) popHandler();
    while (m.enums_.size() > f.enumBase) endEnum();
    // Actions still waiting for an ALWAYSEND are discarded, since the code that would resume them
    // is being left.
    m.pending_.resize(f.pendingBase);
    // Releases the privates created since the frame was entered, including those of PARAMETER and
    // of references to undeclared memvars.
    xbase::releasePrivates(f.privMark);
  }

  // Ending a handler also puts back the error block that was in force before its sequence.
  // Handlers have to be popped newest first, so that with nested sequences the outermost saved
  // block is restored last and wins.
  void popHandler() {
    Handler& h = m.handlers_.back();
    if (h.restoresBlock) m.errorBlock_ = std::move(h.savedBlock);
    m.handlers_.pop_back();
  }

  void endEnum() {
    EnumRecord& r = m.enums_.back();
    // Restores in reverse so that a variable used for two controls ends with its value from before
    // the loop: its second saved entry is the first enumerator, and only the first entry is the
    // original. target() is used rather than resolve(), which would follow the enumerator and
    // overwrite an element of the collection.
    for (size_t i = r.controls.size(); i-- > 0;) {
      if (VarRef* ref = asRef(r.controls[i])) ref->target() = std::move(r.saved[i]);
    }
    m.enums_.pop_back();
  }

  // Leaves the top frame with its return value; true when it was the host frame.
  bool returnFrame() {
    Frame& f = m.frames_.back();
    Value result = std::move(f.ret);
    // The result is made independent of the frame before its locals, privates and stack slots are
    // released.
    result.own();
    cleanupFrame(f);
    truncate(f.sym);
    const bool want = f.wantResult, host = f.host;
    m.frames_.pop_back();
    // A host frame's result is pushed even though no instruction wants it, because Machine::enter
    // pops it after run() returns.
    if (want || host) push(std::move(result));
    else m.frames_.back().ret = std::move(result);
    return host;
  }

  // Calls what the callee slot at `sym` names, with `argc` arguments above it.
  // Returns true when a module frame was entered.
  bool call(Frame& f, size_t sym, int argc, bool want) {
    Value* s = S();
    const Value& c = s[sym];
    // The index is checked before it selects a callee, because a macro or a damaged stack can
    // leave some other value in this slot.
    if (!isSymbolItem(c) || c.asInteger() < 0 || size_t(c.asInteger()) >= f.mod->callees().size()) {
      RuntimeError e(xbase::EG_NOFUNC, 1001, "call");
      e.description = "Invalid function call";
      xbase::throwError(std::move(e));
    }
    const int idx = int(c.asInteger());
    const Callee& ce = f.mod->callees()[size_t(idx)];
    switch (ce.kind) {
      case Callee::Kind::Module: {
        const ModuleFunction& fn = f.mod->functions()[size_t(ce.function)];
        pushFrame(*f.mod, fn.code, nullptr, sym, argc, want);
        return true;
      }
      case Callee::Kind::Intrinsic: {
        // The site describes the calling frame f, and the arguments keep their references:
        // HB_DEFAULT needs one to write through. The native branch below dereferences its
        // arguments instead.
        const CallSite site{m, *f.mod, area, f.argc, f.params, f.localsTotal, f.byRef, s + f.base};
        Value r = callIntrinsic(ce.intrinsic, site, Args(s + sym + 2, size_t(argc)));
        finishNative(sym, std::move(r), want);
        return false;
      }
      case Callee::Kind::Native:
      case Callee::Kind::Deferred:
      case Callee::Kind::None: {
        const xbase::FunctionEntry* e = ce.native;
        // A callee without a linked entry is looked up by name at each call, so a function
        // registered after loading is still found.
        if (!e) e = f.mod->registry().find(symName(f, idx));
        derefArgs(sym + 2, argc);
        Args args(S() + sym + 2, size_t(argc));
        if (!e) {
          RuntimeError err(xbase::EG_NOFUNC, 1001, symName(f, idx));
          err.canSubstitute = true;
          // An unknown function is not fatal by itself: the handler's substitute takes the place
          // of the result.
          finishNative(sym, xbase::raiseSubst(std::move(err)), want);
          return false;
        }
        // A library call given two containers may store one into the other (AAdd(a, a)).
        if (std::count_if(args.begin(), args.end(), CycleCollector::isContainer) >= 2)
          for (const Value& a : args)
            if (CycleCollector::isContainer(a)) m.cycles_.track(a);
        xbase::CallContext ctx(area, e, args);
        Value r = e->fn(ctx, args);
        finishNative(sym, std::move(r), want);
        // Runs last, when the arguments are gone and the result is on the stack or in ret, where
        // it is still referenced.
        maybeCollect();
        return false;
      }
    }
    return false;
  }

  void derefArgs(size_t from, int argc) {
    Value* s = S();
    // Goes through a temporary because the slot may hold the last reference to the place being
    // read; assigning straight from it would release the source during the copy.
    for (size_t i = from; i < from + size_t(argc); ++i)
      if (s[i].isBlock() && asRef(s[i])) { Value v = resolve(s[i]); s[i] = std::move(v); }
  }

  // DO leaves the callee's result as the caller's return value (ENDPROC without RETVALUE
  // returns it), as the reference machine's single return register does.
  void finishNative(size_t sym, Value r, bool want) {
    // Drops the callee slot, self and arguments, so the pushed result lands where the callee slot
    // was.
    truncate(sym);
    r.own();
    if (want) push(std::move(r));
    else m.frames_.back().ret = std::move(r);
  }

  // obj:message(args) with the callee slot at `sym`. True when a block frame was entered.
  bool send(Frame& f, size_t sym, int argc) {
    Value* s = S();
    const Value& msgItem = s[sym];
    if (!isSymbolItem(msgItem)) throw RuntimeError(xbase::EG_NOMETHOD, 1004, "SEND");
    const std::string_view msg = symName(f, int32_t(msgItem.asInteger()));
    // FOR EACH enumerator messages reach the enumerator through the control variable's reference.
    for (Value* p = &s[sym + 1]; VarRef* r = asRef(*p);) {
      // Stops at the first enumerator on the way. Dereferencing the receiver fully would give the
      // current element, which knows nothing of its index or collection.
      if (r->kind() == VarRef::Kind::Enum) {
        Value out;
        if (msg == "__ENUMINDEX") out = Value::integer(r->index);
        else if (msg == "__ENUMVALUE") out = r->target();
        else if (msg == "__ENUMBASE") out = r->collection;
        else if (msg == "__ENUMKEY") {
          const auto* h = r->collection.hashData();
          // A hash has a key to give; for arrays and strings the result stays NIL.
          if (h && r->index >= 1 && size_t(r->index) <= h->size()) out = h->pairs()[size_t(r->index - 1)].first;
        } else break;
        finishNative(sym, std::move(out), true);
        return false;
      }
      p = &r->target();
    }
    // The count includes the receiver at sym + 1, which lies just before the arguments.
    derefArgs(sym + 1, argc + 1);
    s = S();
    const Value obj = s[sym + 1];
    if (obj.isBlock() && (msg == "EVAL")) {
      if (const VmBlock* b = asVmBlock(obj)) {
        // A module block runs as a frame of the same loop. The receiver slot at sym + 1 keeps the
        // block alive while the frame holds a bare pointer to it; sym itself will take the result.
        pushFrame(b->module(), b->proto().code, b, sym, argc, true);
        return true;
      }
      Value r = xbase::evalBlock(obj, Args(s + sym + 2, size_t(argc)), area);
      finishNative(sym, std::move(r), true);
      return false;
    }
    Value out;
    // Setting a field to an array or other container may link the object to itself, so the object
    // is tracked before the send.
    if (argc > 0 && CycleCollector::isContainer(s[sym + 2])) m.cycles_.track(obj);
    if (errorObjectSend(obj, msg, Args(s + sym + 2, size_t(argc)), out)) {
      finishNative(sym, std::move(out), true);
      return false;
    }
    RuntimeError e(xbase::EG_NOMETHOD, 1004, msg);
    e.description = "Message not found";
    e.withArgs({obj});
    e.canSubstitute = true;
    finishNative(sym, xbase::raiseSubst(std::move(e)), true);
    return false;
  }

  // Integer fast paths (the common case of loop code): both operands are integers and the
  // result fits; everything else goes through the runtime's operators.
  [[gnu::always_inline]] bool topInts() {
    // Reads two slots, so the code must have two operands on the stack.
    const Value* t = S() + m.sp_;
    return t[-2].isInteger() && t[-1].isInteger();
  }
  [[gnu::always_inline]] int64_t lhs() { return S()[m.sp_ - 2].asInteger(); }
  [[gnu::always_inline]] int64_t rhs() { return S()[m.sp_ - 1].asInteger(); }
  // Replaces the two integer operands with the result (an integer operand owns nothing).
  [[gnu::always_inline]] void intResult(int64_t r) {
    // Both slots are overwritten by construction instead of assignment, which is only correct
    // because topInts() was true.
    Value* t = S();
    new (&t[m.sp_ - 2]) Value(Value::integer(r, xbase::defaultIntWidth(r)));
    new (&t[--m.sp_]) Value();
  }
  [[gnu::always_inline]] void logicalResult(bool r) {
    Value* t = S();
    new (&t[m.sp_ - 2]) Value(Value::logical(r));
    new (&t[--m.sp_]) Value();
  }

  static xbase::BinOp compareOp(uint8_t op) {
    switch (op) {
      case OP_LESS: return xbase::BinOp::Less;
      case OP_LESSEQUAL: return xbase::BinOp::LessEq;
      case OP_GREATER: return xbase::BinOp::Greater;
      case OP_GREATEREQUAL: return xbase::BinOp::GreaterEq;
      case OP_EQUAL: return xbase::BinOp::Equal;
      case OP_EXACTLYEQUAL: return xbase::BinOp::ExactEqual;
      default: return xbase::BinOp::NotEqual;
    }
  }

  // The result is built aside while both operands stay on the stack, where they remain referenced
  // if the operator calls the error handler.
  void binary(xbase::BinOp op) {
    Value* s = S();
    Value t;
    xbase::applyBinary(op, s[m.sp_ - 2], s[m.sp_ - 1], t);
    s = S();
    s[m.sp_ - 2] = std::move(t);
    s[--m.sp_] = Value();
  }

  // The place a compound assignment works on: a local named by LOCALPLACE, or what a
  // reference refers to.
  Value& placeOf(Frame& f, Value& item) {
    // A local is looked up by number each time, so calling this again after module code has run
    // still gives the right slot.
    if (isLocalPlace(item)) return resolve(local(f, int32_t(item.asInteger())));
    return resolve(item);
  }

  // place op= value; leaves the result when `keep`. Integers and string appends are done in
  // place; everything else through the runtime's operators.
  void compound(Frame& f, xbase::BinOp op, bool keep) {
    // The place is below the value on the stack. For x += 1 the two slots are a LOCALPLACE item or
    // a reference to x, and the integer 1.
    Value* s = S();
    Value& place = placeOf(f, s[m.sp_ - 2]);
    const Value& v = s[m.sp_ - 1];
    int64_t r;
    if (op == xbase::BinOp::Plus && place.isString() && v.isString()) {
      // Appending to the existing string spares a copy of its whole text on each pass of a loop
      // that builds one.
      place.append(v.str());
    } else if (op == xbase::BinOp::Plus && place.isInteger() && v.isInteger() &&
               !__builtin_add_overflow(place.asInteger(), v.asInteger(), &r)) {
      // The overflow test has already stored the sum in r; when it fails, the general operator
      // decides what the result becomes.
      place = Value::integer(r, xbase::defaultIntWidth(r));
    } else if (op == xbase::BinOp::Minus && place.isInteger() && v.isInteger() &&
               !__builtin_sub_overflow(place.asInteger(), v.asInteger(), &r)) {
      place = Value::integer(r, xbase::defaultIntWidth(r));
    } else {
      Value t;
      xbase::applyBinary(op, place, v, t);
      t.own();
      placeOf(f, S()[m.sp_ - 2]) = std::move(t);  // the operator may have run module code
    }
    if (keep) {
      // Read back from the place, so the value left on the stack is what was stored, and copied
      // before drop() releases a reference to it.
      Value t = placeOf(f, S()[m.sp_ - 2]);
      drop(2);
      push(std::move(t));
    } else {
      drop(2);
    }
  }

  static Value incDec(const Value& v, bool inc) {
    // Numbers, dates and timestamps go on to the ordinary operator with 1 as its right side. Other
    // values raise an error that names the operator and may be substituted.
    if (!v.isNumeric() && !v.isDateTime()) {
      RuntimeError e(xbase::EG_ARG, inc ? 1086 : 1087, inc ? "++" : "--");
      e.withArgs({v});
      e.canSubstitute = true;
      return xbase::raiseSubst(std::move(e));
    }
    Value t;
    xbase::applyBinary(inc ? xbase::BinOp::Plus : xbase::BinOp::Minus, v, Value::integer(1), t);
    return t;
  }

  // Arrays are 1-based, so valid indexes are 1 to the size. A bad index into an array or hash ends
  // in an error without a substitute, while indexing a value that is neither lets the handler
  // supply one.
  Value arrayGet(const Value& container, const Value& index) {
    if (const xbase::ArrayData* a = container.arrayData()) {
      if (index.isNumeric()) {
        const int64_t i = index.asInteger();
        if (i >= 1 && size_t(i) <= a->items.size()) return a->items[size_t(i - 1)];
      }
      RuntimeError e(xbase::EG_BOUND, 1132, xbase::genCodeDescription(xbase::EG_ARRACCESS));
      e.withArgs({container, index});
      xbase::throwError(std::move(e));
    }
    if (xbase::HashData* h = container.hashData()) {
      if (const Value* v = h->find(index)) return *v;
      // A hash with this flag stores its default under a missing key on reading, so even a read
      // can make it grow.
      if ((h->flags & xbase::HashData::kAutoAddAccess) && xbase::HashData::validKey(index))
        return h->set(index, h->defaultValue);
      RuntimeError e(xbase::EG_BOUND, 1132, xbase::genCodeDescription(xbase::EG_ARRACCESS));
      e.withArgs({container, index});
      xbase::throwError(std::move(e));
    }
    RuntimeError e(xbase::EG_ARG, 1068, xbase::genCodeDescription(xbase::EG_ARRACCESS));
    e.withArgs({container, index});
    e.canSubstitute = true;
    return xbase::raiseSubst(std::move(e));
  }

  void arraySet(const Value& container, const Value& index, Value v) {
    v.own();
    if (xbase::ArrayData* a = container.arrayData()) {
      if (index.isNumeric()) {
        const int64_t i = index.asInteger();
        if (i >= 1 && size_t(i) <= a->items.size()) { a->items[size_t(i - 1)] = std::move(v); return; }
      }
      RuntimeError e(xbase::EG_BOUND, 1133, xbase::genCodeDescription(xbase::EG_ARRASSIGN));
      e.withArgs({container, index});
      xbase::throwError(std::move(e));
    }
    if (xbase::HashData* h = container.hashData()) {
      if (xbase::HashData::validKey(index)) {
        // An existing key is overwritten in place; a new one is added only if the hash allows it,
        // otherwise the assignment is a bounds error.
        if (Value* old = h->find(index)) { *old = std::move(v); return; }
        if (h->flags & xbase::HashData::kAutoAddAssign) { h->set(index.owned(), std::move(v)); return; }
      }
      RuntimeError e(xbase::EG_BOUND, 1133, xbase::genCodeDescription(xbase::EG_ARRASSIGN));
      e.withArgs({container, index});
      xbase::throwError(std::move(e));
    }
    RuntimeError e(xbase::EG_ARG, 1069, xbase::genCodeDescription(xbase::EG_ARRASSIGN));
    e.withArgs({container, index});
    xbase::throwError(std::move(e));
  }

  // Builds one dimension and recurses for the rest, so each row is an array of its own: dimensions
  // 2 and 3 give an array of two separate 3-element arrays. n must be at least 1. The limit of
  // 1048576 applies to each dimension by itself, not to their product.
  Value arrayDim(const Value* dims, int n) {
    const int64_t size = dims[0].asInteger();
    if (!dims[0].isNumeric() || size < 0 || size > (int64_t(1) << 20)) limitError(1304, "Array size");
    std::vector<Value> items(static_cast<size_t>(size));
    if (n > 1)
      for (auto& it : items) it = arrayDim(dims + 1, n - 1);
    return Value::array(std::move(items));
  }

  // ---- memvars, fields, aliases

  Value pushMemvar(std::string_view name) {
    if (Value* v = xbase::findMemvar(name)) return *v;
    RuntimeError e(xbase::EG_NOVAR, 1003, name);
    xbase::throwError(std::move(e));
  }

  // `found` is separate from the value because a field that exists may hold a value that looks
  // empty. Field index 0 means that there is no such field.
  Value fieldValue(xbase::RecordSource* a, std::string_view name, bool& found) {
    found = false;
    if (!a) return {};
    const int fi = a->fieldIndex(name);
    if (fi == 0) return {};
    found = true;
    Value v;
    a->getField(fi, v);
    v.own();
    return v;
  }

  // Has three outcomes: a work area, nullptr with `memvar` set for the memory variable aliases, or
  // an error for an unknown alias. FIELD-> returns the current area, which may be null, so callers
  // have to check the result.
  xbase::RecordSource* aliasArea(const Value& alias, bool& memvar) {
    memvar = false;
    if (alias.isNumeric()) {
      xbase::RecordSource* a = area ? area->areaByNumber(int(alias.asInteger())) : nullptr;
      if (a) return a;
    } else if (alias.isString() || isSymbolItem(alias)) {
      std::string_view n = alias.str();
      std::string up(n);
      for (char& ch : up) if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
      if (up == "M" || up == "MEMVAR" || up == "MEMVA" || up == "MEMV") { memvar = true; return nullptr; }
      if (up == "FIELD" || up == "_FIELD") return area;
      if (area)
        if (xbase::RecordSource* a = area->areaByAlias(up)) return a;
    }
    RuntimeError e(xbase::EG_NOALIAS, 1002, alias.isString() ? alias.str() : std::string_view("alias"));
    xbase::throwError(std::move(e));
  }

  Value aliasedGet(const Value& alias, std::string_view name, bool fieldOnly) {
    bool memvar;
    xbase::RecordSource* a = aliasArea(alias, memvar);
    if (memvar) {
      // A field instruction refuses the M-> alias, because a memvar can never satisfy it.
      if (fieldOnly) { RuntimeError e(xbase::EG_NOVAR, 1003, name); xbase::throwError(std::move(e)); }
      return pushMemvar(name);
    }
    bool found;
    Value v = fieldValue(a, name, found);
    if (!found) { RuntimeError e(xbase::EG_NOVAR, 1003, name); xbase::throwError(std::move(e)); }
    return v;
  }

  void aliasedSet(const Value& alias, std::string_view name, Value v) {
    bool memvar;
    xbase::RecordSource* a = aliasArea(alias, memvar);
    if (memvar) { xbase::assignMemvar(name, std::move(v)); return; }
    // A missing area is treated as having no such field, so both end in the same error.
    const int fi = a ? a->fieldIndex(name) : 0;
    if (fi == 0) { RuntimeError e(xbase::EG_NOVAR, 1003, name); xbase::throwError(std::move(e)); }
    a->putField(fi, v);
  }

  // ---- macros

  Value macroEval(const Value& text) {
    if (!text.isString()) {
      RuntimeError e(xbase::EG_ARG, 1065, "&");
      e.withArgs({text});
      e.canSubstitute = true;
      return xbase::raiseSubst(std::move(e));
    }
    // The text is compiled anew at each evaluation, against the function registry of the module on
    // top of the frame stack.
    return xbase::Expression::compile(text.str(), m.frames_.back().mod->registry()).eval(area);
  }

  // Accepts ASCII letters, digits and underscores, with no digit first: _A1 passes, 1A and the
  // empty string do not.
  static bool isIdent(std::string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
      if (!ok) return false;
    }
    return true;
  }

  void macroAssign(const Value& text, Value v) {
    std::string_view s = text.str();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!text.isString() || !isIdent(s)) {
      RuntimeError e(xbase::EG_SYNTAX, 1449, "&");
      e.withArgs({text});
      xbase::throwError(std::move(e));
    }
    if (area) {
      // The same order as for a plain variable: a field of the current area hides a memvar of that
      // name.
      const int fi = area->fieldIndex(s);
      if (fi) { area->putField(fi, v); return; }
    }
    xbase::assignMemvar(s, std::move(v));
  }

  // Expands &name inside a string. With d holding a, the text &d.txt gives atxt, because the dot
  // ends the name and is swallowed; &d..txt gives a.txt. Names that are not string memvars stay as
  // written, and inserted text is not scanned again.
  static Value macroText(const Value& v) {
    if (!v.isString()) return v;
    const std::string_view s = v.str();
    if (s.find('&') == std::string_view::npos) return v;
    std::string out;
    for (size_t i = 0; i < s.size();) {
      if (s[i] == '&') {
        size_t j = i + 1;
        while (j < s.size() && ((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z') || s[j] == '_' ||
                                (j > i + 1 && s[j] >= '0' && s[j] <= '9')))
          ++j;
        if (j > i + 1) {
          const Value* mv = xbase::findMemvar(s.substr(i + 1, j - i - 1));
          if (mv && mv->isString()) {
            out.append(mv->str());
            i = (j < s.size() && s[j] == '.') ? j + 1 : j;
            continue;
          }
        }
      }
      out.push_back(s[i++]);
    }
    return Value::string(out);
  }

  // Joins the argument sets of a macro call (each set ends with its count) into one list;
  // returns the total.
  int joinArgSets(int sets) {
    // The counts sit above their items, so the sets can only be found from the top down. For the
    // stack a b 2 c 1 with two sets, the scan finds c at 3, then a and b from 0, and pos ends at
    // 0. The loop below packs them as a b c and returns 3.
    Value* s = S();
    std::vector<std::pair<size_t, int>> spans;  // (first item index, count), top set first
    size_t pos = m.sp_;
    bool spread = false;
    for (int i = 0; i < sets; ++i) {
      const Value& cnt = s[pos - 1];
      const int64_t c = cnt.asInteger();
      // Guards the subtraction below: a count larger than the stack beneath it would wrap pos
      // around.
      if (!cnt.isNumeric() || c < 0 || size_t(c) + 1 > pos) limitError(1305, "Macro arguments");
      spread = spread || isSpreadCount(cnt);
      pos -= 1 + size_t(c);
      // A count of -1 marks a packed array, whose real number of items is known only when it is
      // unpacked.
      spans.push_back({pos, isSpreadCount(cnt) ? -1 : int(c)});
    }
    if (spread) return unpackArgSets(spans, pos);
    size_t w = pos;
    int total = 0;
    // The spans were collected from the top, so they are walked backwards to restore argument
    // order. Writing starts at the lowest item and each set drops its count, so w does not
    // overtake the slot being read.
    for (size_t k = spans.size(); k-- > 0;) {
      for (int j = 0; j < spans[k].second; ++j) {
        Value v = std::move(s[spans[k].first + size_t(j)]);
        s[w++] = std::move(v);
      }
      total += spans[k].second;
    }
    truncate(w);
    return total;
  }

  // joinArgSets when a set is a packed array (count -1 in `spans`): the items move out of the
  // array, so the list may be longer than the stack depth the verifier computed.
  int unpackArgSets(const std::vector<std::pair<size_t, int>>& spans, size_t pos) {
    std::vector<Value> all;
    Value* s = S();
    for (size_t k = spans.size(); k-- > 0;) {
      if (spans[k].second < 0) {
        // Held by value so that the array outlives the stack slots cleared below.
        const Value packed = read(s[spans[k].first]);
        if (const xbase::ArrayData* a = packed.arrayData())
          for (const Value& v : a->items) all.push_back(v.owned());
      } else {
        for (int j = 0; j < spans[k].second; ++j) all.push_back(std::move(s[spans[k].first + size_t(j)]));
      }
    }
    truncate(pos);
    // Asked for only after truncating, so the slots just freed count towards the room needed.
    ensure(all.size() + 4);
    for (Value& v : all) push(std::move(v));
    return int(all.size());
  }

  // The object of the innermost WITH OBJECT of the frame; NIL outside one.
  Value withObject(const Frame& f) {
    // The bounds keep a stale or absent position from being read: -1 lies below the base, and a
    // position at or above sp_ refers to an object already popped.
    if (f.withBase < int64_t(f.base) || f.withBase >= int64_t(m.sp_)) return Value();
    return read(S()[size_t(f.withBase)]);
  }

  // alias->&name: the name a macro gives, upper case; a syntax error when it is not one.
  static std::string macroName(const Value& text) {
    // A value that is not a string becomes empty text, which isIdent rejects, so it ends in the
    // same syntax error.
    std::string_view s = text.isString() ? text.str() : std::string_view();
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!isIdent(s)) {
      RuntimeError e(xbase::EG_SYNTAX, 1449, "&");
      e.withArgs({text});
      xbase::throwError(std::move(e));
    }
    std::string up(s);
    for (char& ch : up) if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    return up;
  }

  void run();
};

// The outer loop loads the frame on top, and the inner one executes its instructions. A call or
// return changes the top frame and jumps to next_frame; everything else stays inside. The local pc
// has to be stored in f.pc before such a switch, or the caller would resume at an old position.
void Interp::run() {
  for (;;) {
    Frame& f = m.frames_.back();
    const Insn* code = f.code->insns.data();
    uint32_t pc = f.pc;
    Value* s = S();
    for (;;) {
      const Insn& in = code[pc++];
      switch (in.op) {
        case OP_FRAME: doFrame(f, in); break;
        case OP_PUSHNIL: s[sp()++] = Value(); break;
        case OP_TRUE: s[sp()++] = Value::logical(true); break;
        case OP_FALSE: s[sp()++] = Value::logical(false); break;
        case OP_PUSHLONGLONG: s[sp()++] = in.w ? Value::integer(in.c, constantWidth(in.c)) : Value::integer(in.c); break;
        case OP_PUSHDOUBLE: {
          // The instruction carries the bits of the double in its integer operand; memcpy
          // reinterprets them without breaking aliasing rules.
          double d;
          std::memcpy(&d, &in.c, sizeof d);
          // 255 marks "default": the width from the magnitude, the decimals from SET DECIMALS.
          if (in.w == 255) s[sp()++] = in.b == 255 ? Value::number(d) : Value::numberDec(d, in.b);
          else s[sp()++] = Value::number(d, in.w, in.b == 255 ? xbase::threadSettings().decimals : in.b);
          break;
        }
        case OP_PUSHDATE: s[sp()++] = Value::date(int32_t(in.c)); break;
        case OP_PUSHTIMESTAMP: s[sp()++] = Value::timestamp(in.a, int32_t(in.c)); break;
        case OP_PUSHSTR: s[sp()++] = f.code->consts[size_t(in.c)]; break;
        case OP_PUSHLOCAL: pushCopy(read(local(f, in.a))); break;
        case OP_POPLOCAL: {
          Value v = std::move(s[--sp()]);
          s[sp()] = Value();
          Value& slot = local(f, in.a);
          // The value is stored, not the reference to it, so the local does not become an alias of
          // another variable.
          if (v.isBlock() && asRef(v)) v = Value(resolve(v));
          store(slot, std::move(v));
          break;
        }
        case OP_LOCALPLACE: s[sp()++] = localPlace(in.a); break;
        // A shortcut for indexing a local array. The index is the constant in.c when in.b is 1,
        // otherwise the value of local in.c. On success the element is pushed and the next two
        // instructions are skipped; on failure just the array is pushed, and those two do the
        // indexing in full, with its errors.
        case OP_LOCALINDEX: {
          const Value& arr = read(local(f, in.a));
          if (const xbase::ArrayData* a = arr.arrayData()) {
            int64_t i = in.c;
            bool ok = in.b == 1;
            if (!ok) {
              const Value& iv = read(local(f, int32_t(in.c)));
              ok = iv.isInteger();
              if (ok) i = iv.asInteger();
            }
            if (ok && i >= 1 && size_t(i) <= a->items.size()) {
              pushCopy(a->items[size_t(i - 1)]);
              pc += 2;
              break;
            }
          }
          pushCopy(arr);
          break;
        }
        // Compares and jumps in one step, taking the jump when the result equals the flag in.w.
        // For i <= 10 with in.w 0 and i at 11, the comparison is false, equals the flag, and the
        // jump is taken.
        case OP_CMPJUMP: {
          bool r;
          if (topInts()) {
            const int64_t x = lhs(), y = rhs();
            switch (in.b) {
              case OP_LESS: r = x < y; break;
              case OP_LESSEQUAL: r = x <= y; break;
              case OP_GREATER: r = x > y; break;
              case OP_GREATEREQUAL: r = x >= y; break;
              case OP_NOTEQUAL: r = x != y; break;
              default: r = x == y; break;
            }
            new (&s[--sp()]) Value();  // integers own nothing
            new (&s[--sp()]) Value();
          } else {
            binary(compareOp(in.b));
            r = truthy(S()[sp() - 1]);
            drop(1);
          }
          if (r == (in.w != 0)) {
            // Only a backward jump can form a loop, so forward jumps skip the budget check.
            if (uint32_t(in.a) < pc) checkBudget();
            pc = uint32_t(in.a);
          } else {
            ++pc;  // past the jump this instruction stands for
          }
          break;
        }
        case OP_PUSHLOCALREF: { Value r = refTo(local(f, in.a)); s[sp()++] = std::move(r); break; }
        case OP_LOCALINC: case OP_LOCALDEC: {
          Value& slot = local(f, in.a);
          int64_t r;
          // A boxed local is a block, not an integer, so it fails this test and takes the slow
          // path through its reference. So does an integer at the limit of its range.
          if (slot.isInteger() && !__builtin_add_overflow(slot.asInteger(), in.op == OP_LOCALINC ? 1 : -1, &r)) {
            slot = Value::integer(r, xbase::defaultIntWidth(r));
            break;
          }
          Value t = incDec(read(slot), in.op == OP_LOCALINC);
          // The local is looked up again because incDec may have called the error handler in
          // between.
          store(local(f, in.a), std::move(t));
          break;
        }
        case OP_LOCALINCPUSH: {
          Value t = incDec(read(local(f, in.a)), true);
          store(local(f, in.a), t);
          S()[sp()++] = std::move(t);
          break;
        }
        case OP_LOCALADDINT: {
          Value& slot = local(f, in.a);
          int64_t r;
          if (slot.isInteger() && !__builtin_add_overflow(slot.asInteger(), in.c, &r)) {
            slot = Value::integer(r, xbase::defaultIntWidth(r));
            break;
          }
          const Value& cur = read(slot);
          Value t;
          xbase::applyBinary(xbase::BinOp::Plus, cur, Value::integer(in.c), t);
          store(local(f, in.a), std::move(t));
          break;
        }
        case OP_PUSHSTATIC: s[sp()++] = f.mod->statics().arrayData()->items[size_t(in.a - 1)]; break;
        case OP_POPSTATIC: {
          Value v = popValue();
          // Statics hold plain values for the same reason as locals do: storing the reference
          // would tie the static to the caller's variable.
          if (v.isBlock() && asRef(v)) v = Value(resolve(v));
          v.own();
          f.mod->statics().arrayData()->items[size_t(in.a - 1)] = std::move(v);
          break;
        }
        case OP_PUSHSTATICREF: s[sp()++] = VarRef::element(f.mod->statics(), size_t(in.a - 1)); break;
        case OP_PUSHMEMVAR: { Value v = pushMemvar(symName(f, in.a)); S()[sp()++] = std::move(v); break; }
        case OP_PUSHMEMVARREF: {
          std::shared_ptr<Value> cell = xbase::findMemvarCell(symName(f, in.a));
          // A reference needs a place to point at, so an undeclared memvar is first created as a
          // private of this frame. The shared pointer then keeps the cell alive even after the
          // private is released.
          if (!cell) { xbase::declarePrivate(symName(f, in.a)); cell = xbase::findMemvarCell(symName(f, in.a)); }
          s[sp()++] = VarRef::memvar(std::move(cell));
          break;
        }
        case OP_POPMEMVAR: xbase::assignMemvar(symName(f, in.a), Value(resolve(S()[sp() - 1]))); drop(1); break;
        case OP_PUSHVARIABLE: case OP_PUSHFIELD: {
          bool found;
          // A field of the current area comes first; only a plain variable falls back to a memvar,
          // while FIELD raises an error.
          Value v = fieldValue(area, symName(f, in.a), found);
          if (!found) {
            if (in.op == OP_PUSHFIELD) { RuntimeError e(xbase::EG_NOVAR, 1003, symName(f, in.a)); xbase::throwError(std::move(e)); }
            v = pushMemvar(symName(f, in.a));
          }
          S()[sp()++] = std::move(v);
          break;
        }
        case OP_POPVARIABLE: case OP_POPFIELD: {
          // The value is copied out first and its slot dropped last, since writing a field may
          // fail and leave by exception.
          Value v = Value(resolve(S()[sp() - 1]));
          const int fi = area ? area->fieldIndex(symName(f, in.a)) : 0;
          if (fi) area->putField(fi, v);
          else if (in.op == OP_POPFIELD) { RuntimeError e(xbase::EG_NOVAR, 1003, symName(f, in.a)); xbase::throwError(std::move(e)); }
          else xbase::assignMemvar(symName(f, in.a), std::move(v));
          drop(1);
          break;
        }
        case OP_PUSHALIASEDFIELD: case OP_PUSHALIASEDVAR: {
          Value v = aliasedGet(S()[sp() - 1], symName(f, in.a), in.op == OP_PUSHALIASEDFIELD);
          S()[sp() - 1] = std::move(v);
          break;
        }
        case OP_POPALIASEDFIELD: case OP_POPALIASEDVAR: {
          Value* t = S();
          // The alias is on top and the value below it, so the value was evaluated before the
          // alias.
          aliasedSet(t[sp() - 1], symName(f, in.a), Value(resolve(t[sp() - 2])));
          drop(2);
          break;
        }
        case OP_PUSHALIAS: s[sp()++] = Value::integer(area ? area->areaNumber() : 0); break;
        case OP_POPALIAS: case OP_SWAPALIAS: {
          // POPALIAS finds the alias on top. SWAPALIAS finds it under a value that was computed in
          // another area, selects the area, and then moves that value down over the alias.
          const size_t at = in.op == OP_POPALIAS ? sp() - 1 : sp() - 2;
          bool memvar;
          xbase::RecordSource* a = aliasArea(S()[at], memvar);
          // For the memvar aliases there is no area to select, and the current one stays.
          if (a) area = a;
          if (in.op == OP_POPALIAS) drop(1);
          else { Value v = popValue(); S()[sp() - 1] = std::move(v); }
          break;
        }
        case OP_PARAMETER: {
          const int n = in.b;
          // An argument that was not passed gives NIL, so the private is created either way.
          Value v = (n >= 1 && n <= f.argc && n <= f.localsTotal) ? Value(read(local(f, n))) : Value();
          xbase::declarePrivate(symName(f, in.a), std::move(v));
          break;
        }
        case OP_PUSHSYM: s[sp()++] = symbolItem(in.a); break;
        case OP_MESSAGE: s[sp()++] = symbolItem(in.a); break;
        // The second slot is self. call() and send() expect exactly these two slots below the
        // arguments.
        case OP_PUSHFUNCSYM: s[sp()++] = symbolItem(in.a); s[sp()++] = Value(); break;
        case OP_PUSHSELF: s[sp()++] = Value(); break;
        case OP_FUNCPTR: break;
        case OP_PUSHBLOCK: {
          const BlockProto& proto = *f.code->blocks[size_t(in.c)];
          // Done before any capture is copied into caps, as the collector could not account for
          // references held by that vector.
          if (!proto.captures.empty() && m.cycles_.due()) m.cycles_.collect();
          std::vector<Value> caps;
          caps.reserve(proto.captures.size());
          for (int16_t n : proto.captures) {
            caps.push_back(refTo(local(f, n)));
            // A captured cell can come to hold the block that captures it, as in a recursive
            // block, and reference counts alone would never free that pair.
            m.cycles_.track(caps.back());
          }
          // The block shares ownership of the module, because its prototype and code live there.
          S()[sp()++] = vmBlockValue(new VmBlock(f.mod->shared_from_this(), &proto, std::move(caps)));
          break;
        }
        case OP_POP: drop(1); break;
        case OP_DUPLICATE: { Value v = s[sp() - 1]; s[sp()++] = std::move(v); break; }
        case OP_PUSHUNREF: { Value v = read(s[sp() - 1]); s[sp()++] = std::move(v); break; }
        case OP_DUPLUNREF: {
          // Leaves the plain value below and the original item on top, so a compound operation can
          // read the first and assign through the second.
          Value r = s[sp() - 1];
          Value v = read(r);
          s[sp() - 1] = std::move(v);
          s[sp()++] = std::move(r);
          break;
        }
        case OP_SWAP: {
          const size_t n = size_t(in.a) + 1;
          // Moves the top item below the in.a + 1 items under it: with in.a 0 it swaps two items,
          // with in.a 1 the stack a b c becomes c a b.
          std::rotate(s + sp() - n - 1, s + sp() - 1, s + sp());
          break;
        }
        // Only records the value; the frame goes on to ENDPROC, which returns it after any ALWAYS
        // section has run.
        case OP_RETVALUE: { Value v = popValue(); f.ret = Value(read(v)); break; }
        // ---- operators
        case OP_PLUS: {
          int64_t r;
          if (topInts() && !__builtin_add_overflow(lhs(), rhs(), &r)) intResult(r);
          else binary(xbase::BinOp::Plus);
          break;
        }
        case OP_MINUS: {
          int64_t r;
          if (topInts() && !__builtin_sub_overflow(lhs(), rhs(), &r)) intResult(r);
          else binary(xbase::BinOp::Minus);
          break;
        }
        case OP_MULT: {
          Value* t = S();
          int64_t r;
          if (topInts() && !__builtin_mul_overflow(lhs(), rhs(), &r)) {
            intResult(r);
          } else if (topInts()) {
            // An integer product that overflows becomes a double with SET DECIMALS.
            t[sp() - 2] = Value::number(t[sp() - 2].asDouble() * t[sp() - 1].asDouble());
            drop(1);
          } else {
            binary(xbase::BinOp::Mult);
          }
          break;
        }
        case OP_DIVIDE: {
          Value* t = S();
          // Run-time division always yields a double (only constant folding keeps integers).
          if (t[sp() - 2].isInteger() && t[sp() - 1].isInteger() && t[sp() - 1].asInteger() != 0) {
            t[sp() - 2] = Value::number(t[sp() - 2].asDouble() / t[sp() - 1].asDouble());
            drop(1);
          } else {
            binary(xbase::BinOp::Div);
          }
          break;
        }
        case OP_MODULUS: binary(xbase::BinOp::Mod); break;
        case OP_POWER: binary(xbase::BinOp::Power); break;
        case OP_EQUAL: if (topInts()) logicalResult(lhs() == rhs()); else binary(xbase::BinOp::Equal); break;
        case OP_EXACTLYEQUAL: if (topInts()) logicalResult(lhs() == rhs()); else binary(xbase::BinOp::ExactEqual); break;
        case OP_NOTEQUAL: if (topInts()) logicalResult(lhs() != rhs()); else binary(xbase::BinOp::NotEqual); break;
        case OP_LESS: if (topInts()) logicalResult(lhs() < rhs()); else binary(xbase::BinOp::Less); break;
        case OP_LESSEQUAL: if (topInts()) logicalResult(lhs() <= rhs()); else binary(xbase::BinOp::LessEq); break;
        case OP_GREATER: if (topInts()) logicalResult(lhs() > rhs()); else binary(xbase::BinOp::Greater); break;
        case OP_GREATEREQUAL: if (topInts()) logicalResult(lhs() >= rhs()); else binary(xbase::BinOp::GreaterEq); break;
        case OP_INSTRING: binary(xbase::BinOp::In); break;
        case OP_AND: case OP_OR: {
          Value* t = S();
          const Value& a = t[sp() - 2];
          const Value& b = t[sp() - 1];
          // Both operands have already been evaluated when this runs, so both are checked even if
          // the first alone would settle the result.
          if (!a.isLogical() || !b.isLogical()) {
            RuntimeError e(xbase::EG_ARG, in.op == OP_AND ? 1078 : 1079, in.op == OP_AND ? ".AND." : ".OR.");
            e.withArgs({a, b});
            e.canSubstitute = true;
            Value r = xbase::raiseSubst(std::move(e));
            drop(2);
            push(std::move(r));
            break;
          }
          const bool r = in.op == OP_AND ? (a.asLogical() && b.asLogical()) : (a.asLogical() || b.asLogical());
          drop(2);
          push(Value::logical(r));
          break;
        }
        case OP_NOT: { Value t; xbase::applyNot(s[sp() - 1], t); S()[sp() - 1] = std::move(t); break; }
        case OP_NEGATE: { Value t; xbase::applyNegate(s[sp() - 1], t); S()[sp() - 1] = std::move(t); break; }
        case OP_INC: case OP_DEC: { Value t = incDec(s[sp() - 1], in.op == OP_INC); S()[sp() - 1] = std::move(t); break; }
        case OP_PLUSEQPOP: compound(f, xbase::BinOp::Plus, false); break;
        case OP_MINUSEQPOP: compound(f, xbase::BinOp::Minus, false); break;
        case OP_MULTEQPOP: compound(f, xbase::BinOp::Mult, false); break;
        case OP_DIVEQPOP: compound(f, xbase::BinOp::Div, false); break;
        case OP_MODEQPOP: compound(f, xbase::BinOp::Mod, false); break;
        case OP_EXPEQPOP: compound(f, xbase::BinOp::Power, false); break;
        case OP_PLUSEQ: compound(f, xbase::BinOp::Plus, true); break;
        case OP_MINUSEQ: compound(f, xbase::BinOp::Minus, true); break;
        case OP_MULTEQ: compound(f, xbase::BinOp::Mult, true); break;
        case OP_DIVEQ: compound(f, xbase::BinOp::Div, true); break;
        case OP_MODEQ: compound(f, xbase::BinOp::Mod, true); break;
        case OP_EXPEQ: compound(f, xbase::BinOp::Power, true); break;
        case OP_INCEQPOP: case OP_DECEQPOP: case OP_INCEQ: case OP_DECEQ: {
          const bool inc = in.op == OP_INCEQPOP || in.op == OP_INCEQ;
          // The place is found a second time for the store, because incDec can end up in the error
          // handler and run module code.
          Value t = incDec(placeOf(f, S()[sp() - 1]), inc);
          t.own();
          placeOf(f, S()[sp() - 1]) = t;
          drop(1);
          if (in.op == OP_INCEQ || in.op == OP_DECEQ) push(std::move(t));
          break;
        }
        // Takes counter, limit and step and yields true once the counter has passed the limit: 11
        // against 10 with step 1, or 0 against 1 with step -1. A counter equal to the limit still
        // runs the body, and a step of 0 counts as upward.
        case OP_FORTEST: {
          Value* t = S();
          if (t[sp() - 3].isInteger() && t[sp() - 2].isInteger() && t[sp() - 1].isInteger()) {
            const bool neg = t[sp() - 1].asInteger() < 0;
            const int64_t i = t[sp() - 3].asInteger(), to = t[sp() - 2].asInteger();
            drop(3);
            S()[sp()++] = Value::logical(neg ? i < to : i > to);
            break;
          }
          const bool neg = t[sp() - 1].isNumeric() && t[sp() - 1].asDouble() < 0;
          Value r;
          xbase::applyBinary(neg ? xbase::BinOp::Less : xbase::BinOp::Greater, t[sp() - 3], t[sp() - 2], r);
          drop(3);
          push(std::move(r));
          break;
        }
        // ---- arrays and hashes
        case OP_ARRAYPUSH: {
          Value* t = S();
          if (const xbase::ArrayData* a = t[sp() - 2].arrayData(); a && t[sp() - 1].isInteger()) {
            const int64_t i = t[sp() - 1].asInteger();
            if (i >= 1 && size_t(i) <= a->items.size()) {
              // Copied before the array's slot is overwritten, since that slot may hold the last
              // reference to the array.
              Value v = a->items[size_t(i - 1)];
              new (&t[sp() - 1]) Value();  // an integer index owns nothing
              --sp();
              t[sp() - 1] = std::move(v);
              break;
            }
          }
          Value v = arrayGet(t[sp() - 2], t[sp() - 1]);
          drop(2);
          push(std::move(v));
          break;
        }
        case OP_ARRAYPUSHREF: {
          Value* t = S();
          const Value& arr = t[sp() - 2];
          const Value& idx = t[sp() - 1];
          Value r;
          // Only the lower bound is tested here; VarRef::target checks the upper one at each use.
          // Other containers give a reference to a new cell holding the value read.
          if (arr.isArray() && idx.isNumeric() && idx.asInteger() >= 1) r = VarRef::element(arr, size_t(idx.asInteger() - 1));
          else r = VarRef::cell(arrayGet(arr, idx));
          drop(2);
          push(std::move(r));
          break;
        }
        case OP_ARRAYPOP: {
          Value* t = S();
          // A container stored into a container may close a cycle.
          if (CycleCollector::isContainer(read(t[sp() - 3]))) m.cycles_.track(t[sp() - 2]);
          if (xbase::ArrayData* a = t[sp() - 2].arrayData(); a && t[sp() - 1].isInteger()) {
            const int64_t i = t[sp() - 1].asInteger();
            if (i >= 1 && size_t(i) <= a->items.size()) {
              // The stack holds value, container and index, in that order. The value is copied so
              // that its slot can still be dropped in the usual way.
              Value v = read(t[sp() - 3]);
              v.own();
              a->items[size_t(i - 1)] = std::move(v);
              drop(3);
              maybeCollect();
              break;
            }
          }
          arraySet(t[sp() - 2], t[sp() - 1], Value(read(t[sp() - 3])));
          drop(3);
          maybeCollect();
          break;
        }
        case OP_ARRAYGEN: {
          const size_t n = size_t(in.a);
          std::vector<Value> items;
          items.reserve(n);
          Value* t = S();
          // Items are read through references and owned, so later changes to the variables do not
          // show in the array.
          for (size_t i = sp() - n; i < sp(); ++i) { Value v = read(t[i]); v.own(); items.push_back(std::move(v)); }
          drop(n);
          push(Value::array(std::move(items)));
          break;
        }
        case OP_ARRAYDIM: {
          const int n = in.a;
          // Without dimensions the result is an empty array, and arrayDim, which needs at least
          // one, is not called.
          Value r = n > 0 ? arrayDim(S() + sp() - size_t(n), n) : Value::array();
          drop(size_t(n));
          push(std::move(r));
          break;
        }
        case OP_HASHGEN: {
          const size_t n = size_t(in.a);
          Value h = Value::hash();
          Value* t = S();
          for (size_t i = sp() - 2 * n; i < sp(); i += 2) {
            // The key is tested before it is stored, and the pairs stay on the stack until the
            // hash is complete.
            if (!xbase::HashData::validKey(t[i])) {
              RuntimeError e(xbase::EG_BOUND, 1133, xbase::genCodeDescription(xbase::EG_ARRASSIGN));
              e.withArgs({t[i]});
              xbase::throwError(std::move(e));
            }
            h.hashData()->set(t[i].owned(), t[i + 1].owned());
          }
          drop(2 * n);
          push(std::move(h));
          break;
        }
        // ---- jumps
        case OP_JUMP:
          if (uint32_t(in.a) < pc) checkBudget();
          pc = uint32_t(in.a);
          break;
        case OP_JUMPFALSE: case OP_JUMPTRUE: {
          const bool v = truthy(S()[sp() - 1]);
          drop(1);
          if (v == (in.op == OP_JUMPTRUE)) {
            if (uint32_t(in.a) < pc) checkBudget();
            pc = uint32_t(in.a);
          }
          break;
        }
        case OP_SWITCH: {
          Value v = popValue();
          uint32_t to = uint32_t(in.a);
          for (const SwitchCase& c : f.code->switches[size_t(in.c)]) {
            // A NIL key is the default case and matches whatever value comes, so it has to be the
            // last in the table. When no case hits, control goes to in.a.
            const bool hit = c.key.isNil() ||
                             (c.key.isInteger() && v.isNumeric() && v.asDouble() == c.key.asDouble()) ||
                             (c.key.isString() && v.isString() && v.str() == c.key.str());
            if (hit) { to = uint32_t(c.target); break; }
          }
          pc = to;
          break;
        }
        // ---- calls
        case OP_FUNCTION: case OP_DO: {
          // With sp at 10 and 3 arguments, the arguments fill slots 7 to 9, self is 6 and the
          // callee slot is 5.
          const size_t sym = sp() - size_t(in.a) - 2;
          // Saved before the call because a module callee takes over the loop, and this frame
          // resumes from f.pc when it returns.
          f.pc = pc;
          if (call(f, sym, in.a, in.op == OP_FUNCTION)) goto next_frame;
          s = S();
          break;
        }
        case OP_SEND: {
          const size_t sym = sp() - size_t(in.a) - 2;
          f.pc = pc;
          if (send(f, sym, in.a)) goto next_frame;
          s = S();
          break;
        }
        case OP_MACROFUNC: case OP_MACRODO: {
          // The argument count is only known after the sets are joined, so the callee slot has to
          // be located from the result.
          const int argc = joinArgSets(in.a);
          const size_t sym = sp() - size_t(argc) - 2;
          f.pc = pc;
          if (call(f, sym, argc, in.op == OP_MACROFUNC)) goto next_frame;
          s = S();
          break;
        }
        case OP_MACROARRAYGEN: {
          const int n = joinArgSets(in.a);
          std::vector<Value> items;
          Value* t = S();
          for (size_t i = sp() - size_t(n); i < sp(); ++i) items.push_back(t[i].owned());
          drop(size_t(n));
          push(Value::array(std::move(items)));
          break;
        }
        case OP_ENDPROC: {
          f.pc = pc - 1;
          // A RETURN inside BEGIN SEQUENCE ... ALWAYS runs the ALWAYS section first.
          for (size_t h = m.handlers_.size(); h-- > f.handlerBase;) {
            if (m.handlers_[h].kind == Handler::Kind::Always) {
              const uint32_t target = m.handlers_[h].target;
              const size_t hsp = m.handlers_[h].sp;
              while (m.handlers_.size() > h) popHandler();
              truncate(hsp);
              // The pending signal stands for the interrupted return, and ALWAYSEND finds it and
              // completes it. The return value waits in f.ret meanwhile.
              m.pending_.push_back(std::make_exception_ptr(ReturnSignal{}));
              // Skips the ALWAYSBEGIN at the target. Its two effects, popping the handler and
              // pushing a pending entry, have just been done here, and doing them twice would
              // unbalance both stacks.
              pc = target + 1;
              goto same_frame;
            }
          }
          if (returnFrame()) return;
          goto next_frame;
        }
        case OP_ENDBLOCK: {
          f.ret = popValue();
          if (returnFrame()) return;
          goto next_frame;
        }
        // ---- sequences
        case OP_SEQBEGIN: case OP_SEQALWAYS:
          // Records the height and WITH OBJECT position of this moment, so a jump from deep inside
          // an expression or a nested call can restore them.
          m.handlers_.push_back(Handler{in.op == OP_SEQBEGIN ? Handler::Kind::Seq : Handler::Kind::Always,
                                        uint32_t(in.a), sp(), m.frames_.size() - 1, false, Value(), f.withBase});
          break;
        case OP_SEQEND:
          if (m.handlers_.size() <= f.handlerBase || m.handlers_.back().kind != Handler::Kind::Seq)
            limitError(1306, "Sequence");
          // Normal end of the protected code: the handler goes and control jumps over the RECOVER
          // part.
          popHandler();
          pc = uint32_t(in.a);
          break;
        case OP_SEQRECOVER: s[sp()++] = std::move(f.breakValue); f.breakValue = Value(); break;
        case OP_SEQBLOCK: {
          // The block stays on the stack (a POP drops it before SEQEND); the sequence's handler
          // restores the previous error block when it ends.
          Value b = std::move(S()[sp() - 1]);
          S()[sp() - 1] = Value();
          if (m.handlers_.size() <= f.handlerBase) limitError(1306, "Sequence");
          Handler& h = m.handlers_.back();
          // Only the first block set in a sequence saves the previous one; saving again would
          // record the sequence's own block as the one to restore.
          if (!h.restoresBlock) { h.savedBlock = m.errorBlock_; h.restoresBlock = true; }
          m.errorBlock_ = std::move(b);
          break;
        }
        case OP_ALWAYSBEGIN:
          if (m.handlers_.size() <= f.handlerBase || m.handlers_.back().kind != Handler::Kind::Always)
            limitError(1306, "Sequence");
          popHandler();
          // Entered without an exception or RETURN. The null entry keeps the count even, as
          // ALWAYSEND pops one entry on either way in.
          m.pending_.push_back(nullptr);
          break;
        case OP_ALWAYSEND: {
          if (m.pending_.size() <= f.pendingBase) limitError(1306, "Sequence");
          std::exception_ptr p = m.pending_.back();
          m.pending_.pop_back();
          if (p) {
            f.pc = pc;
            try {
              // Rethrowing tells the two kinds of pending action apart. A ReturnSignal is caught
              // here and ends the frame; an error or BREAK leaves run(), and Machine::enter looks
              // for the next handler outwards.
              std::rethrow_exception(p);
            } catch (const ReturnSignal&) {
              if (returnFrame()) return;
              goto next_frame;
            }
          }
          break;
        }
        // ---- FOR EACH
        case OP_ENUMSTART: {
          const size_t n = size_t(in.a);
          EnumRecord rec;
          rec.frame = m.frames_.size() - 1;
          bool more = true;
          Value* t = S();
          for (size_t i = 0; i < n; ++i) {
            // The operands are pairs of collection and control reference. The collection is held
            // by the enumerator, so assigning to its variable inside the loop does not disturb the
            // iteration.
            Value coll = read(t[sp() - 2 * n + 2 * i]);
            Value& ctl = t[sp() - 2 * n + 2 * i + 1];
            VarRef* ref = asRef(ctl);
            if (!ref) { RuntimeError e(xbase::EG_ARG, 1068, "FOR EACH"); xbase::throwError(std::move(e)); }
            Value en = VarRef::enumerator(coll, in.b == 0);
            VarRef* er = asRef(en);
            const int64_t size = er->enumSize();
            if (!coll.isArray() && !coll.isHash() && !coll.isString()) {
              RuntimeError e(xbase::EG_ARG, 1068, "FOR EACH");
              e.withArgs({coll});
              xbase::throwError(std::move(e));
            }
            // Descending loops, marked by in.b 0, start at the last item: a collection of 5 starts
            // at index 5.
            er->index = in.b == 0 ? size : 1;
            er->enumLoad();
            // One empty collection makes the whole loop end at once; with several, the shortest
            // decides.
            more = more && size > 0;
            rec.saved.push_back(ref->target());
            rec.controls.push_back(ctl);
            // The control variable now holds the enumerator, so reading it in the body gives the
            // current item, and writing to it changes the array's element.
            ref->target() = en;
            rec.enums.push_back(std::move(en));
          }
          drop(2 * n);
          m.enums_.push_back(std::move(rec));
          push(Value::logical(more));
          break;
        }
        case OP_ENUMNEXT: case OP_ENUMPREV: {
          if (m.enums_.size() <= f.enumBase) limitError(1306, "FOR EACH");
          bool more = true;
          for (Value& en : m.enums_.back().enums) {
            VarRef* er = asRef(en);
            er->index += in.op == OP_ENUMNEXT ? 1 : -1;
            er->enumLoad();
            // Every enumerator is advanced even if an earlier one has run out, which keeps their
            // positions in step.
            more = more && er->index >= 1 && er->index <= er->enumSize();
          }
          checkBudget();
          push(Value::logical(more));
          break;
        }
        case OP_ENUMEND:
          if (m.enums_.size() <= f.enumBase) limitError(1306, "FOR EACH");
          endEnum();
          break;
        // ---- macros
        case OP_MACROPUSH: case OP_MACROPUSHPARE: {
          Value v = macroEval(S()[sp() - 1]);
          S()[sp() - 1] = std::move(v);
          break;
        }
        case OP_MACROPUSHLIST: {
          Value v = macroEval(S()[sp() - 1]);
          S()[sp() - 1] = std::move(v);
          // A macro list counts as a set of one item, in the form joinArgSets expects.
          push(Value::integer(1));
          break;
        }
        case OP_MACROPOP: {
          Value* t = S();
          Value v = read(t[sp() - 2]);
          // The text is on top and the value below it. The value is read through any reference
          // before it is assigned.
          macroAssign(t[sp() - 1], std::move(v));
          drop(2);
          break;
        }
        case OP_MACROTEXT: { Value v = macroText(s[sp() - 1]); S()[sp() - 1] = std::move(v); break; }
        case OP_MACROSYMBOL: {
          const Value name = S()[sp() - 1];
          int found = -1;
          const auto& syms = f.mod->symbols();
          // A macro can name only a symbol the module already has, because calls are made by
          // symbol index. Clearing bit 0x20 on both sides makes the comparison ignore the case of
          // letters.
          for (size_t i = 0; i < syms.size() && found < 0; ++i)
            if (name.isString() && syms[i].name.size() == name.strLen() &&
                std::equal(syms[i].name.begin(), syms[i].name.end(), name.str().begin(),
                           [](char a, char b) { return (a & ~0x20) == (b & ~0x20); }))
              found = int(i);
          if (found < 0) { RuntimeError e(xbase::EG_NOFUNC, 1001, name.str()); xbase::throwError(std::move(e)); }
          S()[sp() - 1] = symbolItem(found);
          break;
        }
        case OP_MACROPUSHREF: {
          const Value name = S()[sp() - 1];
          // Checked first because a missing memvar would be created under this name.
          if (!name.isString() || !isIdent(name.str())) { RuntimeError e(xbase::EG_SYNTAX, 1449, "&"); xbase::throwError(std::move(e)); }
          std::shared_ptr<Value> cell = xbase::findMemvarCell(name.str());
          if (!cell) { xbase::declarePrivate(name.str()); cell = xbase::findMemvarCell(name.str()); }
          S()[sp() - 1] = VarRef::memvar(std::move(cell));
          break;
        }
        case OP_MACROPUSHALIASED: {
          Value* t = S();
          const std::string name = macroName(read(t[sp() - 1]));
          Value v = aliasedGet(read(t[sp() - 2]), name, false);
          drop(2);
          push(std::move(v));
          break;
        }
        case OP_MACROPOPALIASED: {
          Value* t = S();
          const std::string name = macroName(read(t[sp() - 1]));
          // Three operands are used: the value lowest, then the alias, then the name on top.
          aliasedSet(read(t[sp() - 2]), name, Value(read(t[sp() - 3])));
          drop(3);
          break;
        }
        case OP_MACROPUSHINDEX: {
          // a[&list]: every index but the last selects into the array below them.
          const int n = joinArgSets(1);
          // An empty list still leaves an index, NIL, because the instruction that follows takes
          // an array and an index.
          if (n == 0) { push(Value()); break; }
          Value* t = S();
          const size_t first = sp() - size_t(n);
          Value arr = read(t[first - 1]);
          // For a list of 1, 2, 3 this reads a[1], then element 2 of that, and leaves the result
          // with 3 as the index. The following instruction can then read or assign the last
          // element, whichever it is.
          for (size_t i = first; i + 1 < sp(); ++i) { Value next = arrayGet(arr, read(S()[i])); arr = std::move(next); }
          Value last = read(S()[sp() - 1]);
          truncate(first - 1);
          push(std::move(arr));
          push(std::move(last));
          break;
        }
        case OP_PUSHVPARAMS: {
          std::vector<Value> extras;
          // The extra arguments start right after the locals, where moveExtras put them. With 2
          // parameters and 5 passed, three are packed.
          for (int i = f.params; i < f.argc; ++i)
            extras.push_back(read(S()[f.base + size_t(f.localsTotal) + size_t(i - f.params)]).owned());
          S()[sp()++] = Value::array(std::move(extras));
          // The special count tells joinArgSets to pass the array's items instead of the array.
          S()[sp()++] = spreadCount();
          break;
        }
        case OP_PUSHAPARAMS: {
          Value packed = read(S()[sp() - 1]);
          if (!packed.isArray()) {
            RuntimeError e(xbase::EG_ARG, 1068, xbase::genCodeDescription(xbase::EG_ARRACCESS));
            e.withArgs({packed});
            xbase::throwError(std::move(e));
          }
          S()[sp() - 1] = std::move(packed);
          S()[sp()++] = spreadCount();
          break;
        }
        case OP_WITHOBJECTSTART:
          // The enclosing WITH OBJECT position is kept in the slot above the object, which is how
          // they nest. With the object at 12 and sp at 13, slot 13 takes the old position,
          // withBase becomes 12 and sp 14.
          S()[sp()] = Value::integer(f.withBase);
          f.withBase = int64_t(sp()) - 1;
          ++sp();
          break;
        case OP_WITHOBJECTMESSAGE: {
          // For 0xFFFF no symbol is pushed, and only the object is added on top of what is there.
          if (in.a != 0xFFFF) S()[sp()++] = symbolItem(in.a);
          Value obj = withObject(f);
          S()[sp()++] = std::move(obj);
          break;
        }
        case OP_WITHOBJECTEND: {
          const Value& env = S()[sp() - 1];
          // The slot on top holds the enclosing position; dropping two removes it together with
          // the object.
          f.withBase = env.isInteger() ? env.asInteger() : -1;
          drop(2);
          break;
        }
        case OP_MACROSEND: {
          const int argc = joinArgSets(in.a);
          const size_t sym = sp() - size_t(argc) - 2;
          f.pc = pc;
          if (send(f, sym, argc)) goto next_frame;
          s = S();
          break;
        }
        case OP_PUSHOVARREF: {
          // @obj:var: a reference to the instance variable (error objects are our objects).
          Value* t = S();
          const Value obj = read(t[sp() - 1]);
          const Value& msg = t[sp() - 2];
          const std::string_view name = isSymbolItem(msg) ? symName(f, int32_t(msg.asInteger())) : std::string_view();
          const int slot = errorObjectSlot(obj, name);
          if (slot < 0) {
            RuntimeError e(xbase::EG_NOVARMETHOD, 1005, name);
            e.description = "No instance variable";
            e.withArgs({obj});
            xbase::throwError(std::move(e));
          }
          // Error objects keep their fields in array slots, so an ordinary element reference
          // reaches the variable.
          Value r = VarRef::element(obj, size_t(slot));
          drop(2);
          push(std::move(r));
          break;
        }
        default: {
          RuntimeError e(xbase::EG_CORRUPTION, 9999, opName(in.op));
          e.description = "Unsupported instruction";
          xbase::throwError(std::move(e));
        }
      }
      continue;
    same_frame:
      continue;
    }
  next_frame:;
  }
}

// ---- entry and unwinding ---------------------------------------------------------------------

namespace {

// Finds the handler for `ex` among the frames at or above `hostFrame`, unwinding to it.
bool recover(Interp& in, std::vector<Frame>& frames, std::vector<Handler>& handlers,
             std::vector<std::exception_ptr>& pending, std::exception_ptr ex, size_t hostFrame) {
  // Returns true when the stacks stand ready for run() to go on at a handler in the top frame. On
  // false the handlers of this run have been used up, and the caller has to unwind the remaining
  // frames.
  bool isBreak = false;
  Value breakValue;
  try {
    std::rethrow_exception(ex);
  } catch (BreakSignal& b) {
    isBreak = true;
    breakValue = b.value;  // copied: an ALWAYS section may rethrow the same exception object
  } catch (...) {
  }
  // Handlers below hostFrame belong to an outer enter() further up the C++ stack. They get their
  // turn when the exception is rethrown to it.
  while (!handlers.empty() && handlers.back().frame >= hostFrame) {
    // Copied because popHandler destroys the entry, while its target, height and position are
    // needed afterwards.
    const Handler h = handlers.back();
    while (frames.size() - 1 > h.frame) {
      in.cleanupFrame(frames.back());
      in.truncate(frames.back().sym);
      frames.pop_back();
    }
    // Popped before any recovery code runs, so the previous error block is back in force and a new
    // BREAK in that code goes to the next handler outwards.
    in.popHandler();
    if (h.kind == Handler::Kind::Seq && !isBreak) continue;  // run-time errors pass sequences
    // Removes the half-evaluated operands that lay above the point where the sequence began.
    in.truncate(h.sp);
    Frame& f = frames.back();
    f.withBase = h.withBase;
    if (h.kind == Handler::Kind::Seq) {
      f.breakValue = std::move(breakValue);
      f.pc = h.target;
    } else {
      // The exception waits while the ALWAYS section runs, and ALWAYSEND throws it again. The + 1
      // skips ALWAYSBEGIN, as in ENDPROC.
      pending.push_back(ex);
      f.pc = h.target + 1;
    }
    return true;
  }
  return false;
}

}  // namespace

Value Machine::enter(Module& module, const Code& code, const VmBlock* block, int fn, Args args,
                     xbase::RecordSource* area) {
  (void)fn;
  // Each entry from native code, such as a function evaluating a block, nests another run() on the
  // C++ stack, so the depth has its own limit besides the one on frames.
  if (reentry_ >= kMaxReentry) limitError(1301, "Stack overflow");
  const bool outer = reentry_ == 0;
  struct Depth {
    // The destructor lowers the depth on return and on exception alike.
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  } depth(reentry_);
  xbase::RecordSource* curArea = area;
  Interp in{*this, curArea, frames_.size()};

  Value savedBlock;
  std::optional<xbase::ScopedErrorHandler> handlerScope;
  bool inHandler = false;
  if (outer) {
    // Only the outermost call resets the budget and the stop flag. A callback inside it goes on
    // counting, so it cannot renew its own time.
    steps_ = 0;
    stop_.store(false, std::memory_order_relaxed);
    savedBlock = errorBlock_;
    // Without an error block of the module's own, errors go to the handler that was in place
    // (the server's: zero division gives 0, other errors are logged and end the call).
    xbase::ErrorHandler previous = xbase::currentErrorHandler();
    handlerScope.emplace([this, &curArea, &inHandler, previous](RuntimeError& e) -> xbase::ErrorOutcome {
      // An error raised while the error block runs gets no outcome from it, which prevents the
      // block from calling itself without end.
      if (inHandler) return {};
      if (errorBlock_.isNil()) return previous ? previous(e) : xbase::ErrorOutcome{};
      inHandler = true;
      struct Reset { bool& b; ~Reset() { b = false; } } reset{inHandler};
      Value obj = makeErrorObject(e);
      // A copy, because the block may install another error block and would otherwise be released
      // while it runs.
      Value blk = errorBlock_;
      Value r = xbase::evalBlock(blk, Args(&obj, 1), curArea);
      // The block may have set cargo on the object, and this carries it back into the error that
      // travels on.
      e.cargo = errorFromObject(obj).cargo;
      // Substitution is tested first, so for such errors even a logical answer is the substitute.
      // Otherwise true asks for a retry and false for the default, each only if the error allows
      // it.
      if (e.canSubstitute) return {xbase::ErrorAction::Substitute, r};
      if (r.isLogical() && r.asLogical() && e.canRetry) return {xbase::ErrorAction::Retry, Value()};
      if (r.isLogical() && !r.asLogical() && e.canDefault) return {xbase::ErrorAction::Default, Value()};
      return {};
    });
  }

  // The callee slot and self, then the arguments, as module code lays out a call.
  in.ensure(args.size() + 4);
  // The stack height before the call. Both ways out truncate to it, so the caller finds its own
  // items untouched.
  const size_t sym = sp_;
  in.push(Value());
  in.push(block ? vmBlockValue(const_cast<VmBlock*>(block)) : Value());
  // The pushed value will release a reference when its slot is cleared. The caller still owns its
  // own, so one is added for the stack.
  if (block) block->addRef();  // Value::block adopted one reference
  for (const Value& a : args) in.push(a.owned());
  in.pushFrame(module, code, block, sym, int(args.size()), true);
  // Makes returnFrame report true for this frame, which ends run() and brings control back here.
  frames_.back().host = true;
  const size_t hostFrame = frames_.size() - 1;
  in.hostFrame = hostFrame;

  // The outermost call's end is where the cycles its blocks built become unreachable.
  auto restore = [&] {
    if (outer) {
      errorBlock_ = std::move(savedBlock);
      cycles_.collect();
    }
  };
  // Each pass runs until the host frame returns or an exception arrives. After a successful
  // recover() the loop enters run() again, which resumes at the pc the handler set.
  for (;;) {
    try {
      in.run();
      Value result = in.popValue();
      in.truncate(sym);
      restore();
      return result;
    } catch (...) {
      std::exception_ptr ex = std::current_exception();
      bool handled = false;
      try {
        handled = recover(in, frames_, handlers_, pending_, ex, hostFrame);
      } catch (...) {
        // Unwinding can itself throw; that exception then replaces the first and is treated as
        // unhandled.
        ex = std::current_exception();
        handled = false;
      }
      if (handled) continue;
      while (frames_.size() > hostFrame) {
        // Frames are cleaned from the top down to and including the host frame, so handlers,
        // enumerations and privates end in reverse order of their creation.
        in.cleanupFrame(frames_.back());
        frames_.pop_back();
      }
      in.truncate(sym);
      restore();
      // Only the outermost call translates the internal signals. A nested one rethrows them
      // unchanged, so a BREAK inside a callback can still reach a sequence in the module code that
      // led to it.
      if (outer) {
        try {
          std::rethrow_exception(ex);
        } catch (BreakSignal& b) {
          // Breaking with an error object is the usual way to pass an error on, so the host
          // receives the error it describes. Any other value becomes a general error about BREAK.
          if (isErrorObject(b.value)) throw errorFromObject(b.value);
          RuntimeError e(xbase::EG_NOFUNC, 0, "BREAK");
          e.description = "BREAK outside BEGIN SEQUENCE";
          xbase::throwError(std::move(e));
        } catch (ReturnSignal&) {
          RuntimeError e(xbase::EG_CORRUPTION, 9999, "RETURN");
          xbase::throwError(std::move(e));
        }
      }
      // Reached by nested calls and by exceptions that are neither a BREAK nor a ReturnSignal.
      std::rethrow_exception(ex);
    }
  }
}

// `fn` is used as an index without a check, so it has to come from this module's own function
// table.
Value Machine::call(Module& module, int fn, Args args, xbase::RecordSource* area) {
  return enter(module, module.functions()[size_t(fn)].code, nullptr, fn, args, area);
}

// Used when native code evaluates a module block. EVAL in module code does not come through here;
// send() runs it in the current loop.
Value Machine::callBlock(const VmBlock& block, Args args, xbase::RecordSource* area) {
  return enter(block.module(), block.proto().code, &block, -1, args, area);
}

}  // namespace orva::vm
