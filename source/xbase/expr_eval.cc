// The evaluator of compiled expressions, TYPE(), codeblocks.
#include <array>
#include <cctype>

#include "common/ascii.h"
#include "xbase/error.h"
#include "xbase/expr_ast.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"

namespace orva::xbase {

namespace {

// Evaluates parsed expression trees against a record area and a frame of codeblock parameters.
// evalNode recurses through the tree and writes the result into the caller's Value, leaning on
// helpers that resolve aliases, fields, memvars, macros and index access. Assignments read the old
// value and store the new one through a matching pair of helpers. A ProgramScope must be open
// before a tree is evaluated, since the thread-local pointer below is how a block literal finds
// the program it has to hold on to. Errors pass through a handler that may ask for a retry, which
// is why name lookups sit in endless loops.
thread_local const std::shared_ptr<const Program>* tCurrentProgram = nullptr;
thread_local int tEvalDepth = 0;
// Nesting of node evaluations, codeblock calls and macros together: a tree is at most 400
// deep, so this only stops run-away recursion through blocks and macros (which overflows the
// reference runtime's stack).
constexpr int kMaxEvalDepth = 1500;

// A destructor does not run for an object whose constructor threw, so the constructor takes back
// its own increment first; otherwise the thread's count would stay one too high. Level 1500 is
// accepted and level 1501 throws.
struct DepthGuard {
  DepthGuard() {
    if (++tEvalDepth > kMaxEvalDepth) {
      --tEvalDepth;
      RuntimeError e(EG_COMPLEXITY, 1001, "EVAL");  // the reference runtime overflows its stack here
      throw e;
    }
  }
  ~DepthGuard() { --tEvalDepth; }
};

// Returns the field number, or 0 without an area; callers take values above 0 as found. The last
// answer is cached in the node under the area's address, and is reused only while that number
// still carries the same name, because the address alone does not prove that the table's structure
// is unchanged. A cached miss fails the f > 0 test and is looked up again. Evaluation thus writes
// to the node although it is const.
int fieldOf(const Node* n, RecordSource* area) {
  if (!area) return 0;
  if (n->cacheArea == area) {
    const int f = n->cacheField;
    if (f > 0 && f <= area->fieldCount() && asciiEqualsIgnoreCase(area->fieldName(f), n->name)) return f;
  }
  const int f = area->fieldIndex(n->name);
  n->cacheArea = area;
  n->cacheField = f;
  return f;
}

// Raises 14/1003 (retry allowed); returns normally only when the handler asks for a retry.
void noVariable(const std::string& name) {
  RuntimeError e(EG_NOVAR, 1003, name);
  e.canRetry = true;
  raiseError(e);  // throws unless Retry
}

// The alias expression of "(expr)->": kids[0] of a Field, kids[1] of an AliasExpr.
const Node* dynamicAlias(const Node* n) {
  if (n->kind == NodeKind::Field) return n->kids.empty() ? nullptr : n->kids[0];
  if (n->kind == NodeKind::AliasExpr) return n->kids.size() > 1 ? n->kids[1] : nullptr;
  return nullptr;
}

bool isAreaLetter(std::string_view name) {
  return name.size() == 1 && std::toupper(static_cast<unsigned char>(name[0])) >= 'A' &&
         std::toupper(static_cast<unsigned char>(name[0])) <= 'K';
}

// Blanks are cut from both ends first, so a padded value such as "CUST  " still matches. A real
// alias wins over the letter rule. The lookup goes through the current area, so without one the
// result is null.
RecordSource* areaByName(RecordSource* area, std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  RecordSource* target = area ? area->areaByAlias(name) : nullptr;
  // The letters A..K name the first eleven areas when no alias is called so.
  if (!target && isAreaLetter(name)) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    // For "c" this computes 'C' - 'A' + 1 and asks for area 3.
    return area ? area->areaByNumber(c - 'A' + 1) : nullptr;
  }
  return target;
}

// The area a field reference or an aliased expression addresses; nullptr for an area number
// (or letter) without a table (the caller then reports the field as unknown).
RecordSource* areaOf(const Node* n, RecordSource* area, const Frame& frame) {
  if (const Node* d = dynamicAlias(n)) {
    Value alias;
    // The alias expression runs once, in the current area and before the loop. A retry looks up
    // the same text again without repeating the side effects of the expression.
    evalNode(d, area, frame, alias);
    for (;;) {
      if (alias.isNumeric()) {
        const int number = static_cast<int>(alias.asInteger());
        // Number 0 addresses the current area itself.
        return number == 0 ? area : (area ? area->areaByNumber(number) : nullptr);
      }
      if (alias.isString()) {
        if (RecordSource* target = areaByName(area, alias.str())) return target;
        if (isAreaLetter(alias.str())) return nullptr;
        RuntimeError e(EG_NOALIAS, 1002, std::string(alias.str()));
        e.canRetry = true;
        raiseError(e);
        continue;
      }
      // The alias is neither a number nor a string, so the handler's substitute takes its place
      // and goes through the same tests from the top.
      alias = raiseSubst(argError(1065, "&", {alias, Value::string(n->kind == NodeKind::Field ? n->name : "")}));
    }
  }
  for (;;) {
    RecordSource* target = nullptr;
    // Alias text comes before an area number, and with neither of them the current area is used.
    if (!n->alias.empty()) target = areaByName(area, n->alias);
    else if (n->index > 0) return area ? area->areaByNumber(n->index) : nullptr;
    else target = area;
    // A Field without alias text may return null here, because its caller then raises the missing
    // variable error. An AliasExpr has no such follow-up, so a null area goes on to the alias
    // error below.
    if (target || (n->alias.empty() && n->kind == NodeKind::Field)) return target;
    if (isAreaLetter(n->alias)) return nullptr;
    RuntimeError e(EG_NOALIAS, 1002, n->alias);
    e.canRetry = true;
    raiseError(e);
  }
}

// Callers go straight on to asLogical() after this call, so it has to leave by an exception and
// cannot hand back a substitute.
void conditionError(const Value& v) {
  RuntimeError e(EG_ARG, 1066, genCodeDescription(EG_CONDITION));
  e.withArgs({v});
  throwError(std::move(e));
}

// Reads a variable the way the target of ++/-- is read; `where` tells where it was found:
// 1 field, 2 memvar.
void readTarget(const Node* t, RecordSource* area, const Frame& frame, Value& out, int& where, RecordSource*& fieldArea,
                int& field) {
  where = 0;
  for (;;) {
    switch (t->kind) {
      case NodeKind::Var:
        // A bare name is tried as a field, then as a memvar. The parser turns the bare target of
        // an assignment into a Memvar, so this case serves ++ and --: NAME++ can change a field
        // where NAME += 1 changes the memvar.
        if ((field = fieldOf(t, area)) > 0) {
          fieldArea = area;
          area->getField(field, out);
          // getField() may hand out a view, so the old value is copied before later evaluation or
          // the store can disturb what it points to.
          out.own();
          where = 1;
          return;
        }
        [[fallthrough]];
      case NodeKind::Memvar:
        if (Value* m = findMemvar(t->name)) {
          out = *m;
          where = 2;
          return;
        }
        noVariable(t->name);
        continue;
      case NodeKind::Field: {
        fieldArea = areaOf(t, area, frame);
        if (fieldArea && (field = fieldOf(t, fieldArea)) > 0) {
          fieldArea->getField(field, out);
          out.own();
          where = 1;
          return;
        }
        noVariable(t->name);
        continue;
      }
      case NodeKind::Param:
        // A parameter outside the frame reads as NIL instead of raising an error.
        out = static_cast<size_t>(t->index) < frame.count ? frame.params[t->index] : Value();
        where = 3;
        return;
      default:
        evalNode(t, area, frame, out);
        where = 0;
        return;
    }
  }
}

void indexGet(const Value& base, const Value& idx, Value& out) {
  // A hash with a valid key is settled inside this branch: the key is found, added, or reported as
  // out of bounds.
  if (base.isHash() && HashData::validKey(idx)) {
    if (const Value* v = base.hashData()->find(idx)) {
      out = *v;
      return;
    }
    HashData* h = base.hashData();
    // With the auto-add flag and a default that is not NIL, reading a missing key stores the
    // default, so a plain read can enlarge the hash.
    if ((h->flags & HashData::kAutoAddAccess) && !h->defaultValue.isNil()) {
      out = h->set(idx, h->defaultValue);
      return;
    }
    RuntimeError e(EG_BOUND, 1132, genCodeDescription(EG_ARRACCESS));
    e.description = std::string(genCodeDescription(EG_BOUND));
    e.withArgs({base, idx});
    throwError(std::move(e));
  }
  // A non-numeric index is the one error here for which a substitute value is taken; the others
  // are thrown.
  if (!idx.isNumeric()) {
    RuntimeError e = argError(1068, genCodeDescription(EG_ARRACCESS), {base, idx});
    out = raiseSubst(std::move(e));
    return;
  }
  if (base.isArray()) {
    const auto& items = base.arrayData()->items;
    const int64_t i = idx.asInteger();
    // Indexes count from 1, so three items accept 1 to 3 and use slots 0 to 2. The lower test must
    // stay: 0 would pass the unsigned comparison and then be turned into slot -1.
    if (i >= 1 && static_cast<uint64_t>(i) <= items.size()) {
      out = items[static_cast<size_t>(i - 1)];
      return;
    }
    RuntimeError e(EG_BOUND, 1132, genCodeDescription(EG_ARRACCESS));
    e.withArgs({base, idx});
    throwError(std::move(e));
  }
  RuntimeError e(EG_ARG, 1068, genCodeDescription(EG_ARRACCESS));
  e.withArgs({base, idx});
  throwError(std::move(e));
}

// The base is a value evaluated into a temporary, so the store relies on that value sharing its
// array or hash data with the variable it came from. An index past the end is an error; assignment
// does not lengthen an array.
void indexSet(const Value& base, const Value& idx, const Value& v) {
  if (base.isHash() && HashData::validKey(idx)) {
    base.hashData()->set(idx, v);
    return;
  }
  if (base.isArray() && idx.isNumeric()) {
    auto& items = base.arrayData()->items;
    const int64_t i = idx.asInteger();
    if (i >= 1 && static_cast<uint64_t>(i) <= items.size()) {
      items[static_cast<size_t>(i - 1)] = v.owned();
      return;
    }
    RuntimeError e(EG_BOUND, 1133, genCodeDescription(EG_ARRASSIGN));
    e.withArgs({idx});
    throwError(std::move(e));
  }
  RuntimeError e(EG_ARG, 1069, genCodeDescription(EG_ARRASSIGN));
  e.withArgs({base, idx});
  throwError(std::move(e));
}

// The text of &name or &( expr ).
void macroText(const Node* n, RecordSource* area, const Frame& frame, Value& text) {
  // The expression of &( expr ) is kids[0]; &name has no kids and looks at memvars alone, not
  // fields. The result may be of another type than string, which the callers check.
  if (!n->kids.empty()) {
    evalNode(n->kids[0], area, frame, text);
    return;
  }
  for (;;) {
    if (Value* m = findMemvar(n->name)) {
      text = *m;
      return;
    }
    noVariable(n->name);
  }
}

void writeTarget(const Node* t, RecordSource* area, const Frame& frame, const Value& v);

// "&cF := v": the macro's text names what is assigned (a plain name is a memvar, as in a
// direct assignment).
void writeMacroTarget(const Node* t, RecordSource* area, const Frame& frame, const Value& v) {
  Value text;
  macroText(t, area, frame, text);
  while (!text.isString()) text = raiseSubst(argError(1065, "&", {text}));
  // A macro's text may itself start with &, which leads back here through writeTarget, so this
  // recursion has to be counted too.
  DepthGuard guard;
  const std::shared_ptr<const Program> prog = parseProgram(text.str(), FunctionRegistry::global());
  const Node* root = prog && !prog->badLvalue ? prog->root : nullptr;
  if (!root || (root->kind != NodeKind::Var && root->kind != NodeKind::Memvar && root->kind != NodeKind::Field &&
                root->kind != NodeKind::Index && root->kind != NodeKind::Macro)) {
    // Text that is no assignable target, such as "1+2", is reported as a syntax error. The
    // substitute value is dropped and nothing is stored.
    raiseSubst(syntaxError(text.str()));
    return;
  }
  // The scope keeps the address of prog, so prog has to be declared before it and destroyed after
  // it. The empty frame below means that macro text cannot reach the parameters of a codeblock.
  ProgramScope scope(prog);
  writeTarget(root, area, Frame{}, v);
}

void writeTarget(const Node* t, RecordSource* area, const Frame& frame, const Value& v) {
  switch (t->kind) {
    case NodeKind::Macro: writeMacroTarget(t, area, frame, v); return;
    case NodeKind::Memvar:
    // No field is tried for a bare name here; IncDec stores into a field it has found before it
    // would come to this call.
    case NodeKind::Var: assignMemvar(t->name, v); return;
    case NodeKind::Field: {
      for (;;) {
        RecordSource* a = areaOf(t, area, frame);
        const int f = a ? fieldOf(t, a) : 0;
        if (f > 0) {
          a->putField(f, v);
          return;
        }
        noVariable(t->name);
      }
    }
    case NodeKind::Param:
      // The frame points into the locals of evalBlock, which are copies, so assigning to a
      // parameter does not change the caller's argument.
      if (static_cast<size_t>(t->index) < frame.count) const_cast<Value*>(frame.params)[t->index] = v.owned();
      return;
    case NodeKind::Index: {
      Value base, idx;
      evalNode(t->kids[0], area, frame, base);
      evalNode(t->kids[1], area, frame, idx);
      indexSet(base, idx, v);
      return;
    }
    default: return;
  }
}

void callFunction(const Node* n, RecordSource* area, const Frame& frame, Value& out) {
  const size_t argc = n->kids.size();
  if (argc == 0 && n->name == "PCOUNT") {  // the parameters of the codeblock being evaluated
    // This is the number of arguments really passed, not the padded size of the frame: {|a,b|
    // PCOUNT()} called with one argument gives 1.
    out = Value::integer(static_cast<int64_t>(frame.passed));
    return;
  }
  // Up to eight arguments stay on the stack; a longer list moves to the heap vector, and argv
  // points at whichever is in use.
  std::array<Value, 8> local;
  std::vector<Value> heap;
  Value* argv = local.data();
  if (argc > local.size()) {
    heap.resize(argc);
    argv = heap.data();
  }
  for (size_t i = 0; i < argc; ++i) {
    // An omitted argument is a null child. Its slot stays NIL, so the arguments after it keep
    // their positions.
    if (n->kids[i]) evalNode(n->kids[i], area, frame, argv[i]);
  }
  // The parser's lookup is preferred, and the global registry is asked by name when it found
  // nothing. Arguments are evaluated before this test so that the error can carry them.
  const FunctionEntry* fn = n->fn ? n->fn : FunctionRegistry::global().find(n->name);
  if (!fn) {
    RuntimeError e(EG_NOFUNC, 1001, n->name);
    e.canSubstitute = true;
    if (argc) e.withArgs(std::vector<Value>(argv, argv + argc));
    out = raiseSubst(std::move(e));
    return;
  }
  Args args(argv, argc);
  CallContext ctx(area, fn, args);
  out = fn->fn(ctx, args);
}

void evalMacro(const Node* n, RecordSource* area, const Frame& frame, Value& out) {
  Value text;
  macroText(n, area, frame, text);
  if (!text.isString()) {
    out = raiseSubst(argError(1065, "&", {text}));
    return;
  }
  DepthGuard guard;
  Expression e = Expression::compile(text.str());
  e.evalInto(area, out);
  // The compiled macro goes away when this returns, so the result must not remain a view into
  // something it holds.
  out.own();
}

}  // namespace

const std::shared_ptr<const Program>& currentProgram() {
  static const std::shared_ptr<const Program> none;
  return tCurrentProgram ? *tCurrentProgram : none;
}

// Only the address of the shared pointer is kept, so p must outlive the scope. Scopes nest, and
// the destructor brings back the program that was current before.
ProgramScope::ProgramScope(const std::shared_ptr<const Program>& p) : saved(tCurrentProgram) { tCurrentProgram = &p; }
ProgramScope::~ProgramScope() { tCurrentProgram = saved; }

// The result may be a view after a field read, so a case that stores a value or evaluates further
// before using it calls own() first.
void evalNode(const Node* n, RecordSource* area, const Frame& frame, Value& out) {
  DepthGuard depth;
  switch (n->kind) {
    case NodeKind::Const: out = n->value; return;
    case NodeKind::Var: {
      for (;;) {
        if (const int f = fieldOf(n, area); f > 0) {
          area->getField(f, out);
          return;
        }
        if (Value* m = findMemvar(n->name)) {
          out = *m;
          return;
        }
        noVariable(n->name);
      }
    }
    case NodeKind::Field: {
      for (;;) {
        RecordSource* a = areaOf(n, area, frame);
        if (const int f = a ? fieldOf(n, a) : 0; f > 0) {
          a->getField(f, out);
          return;
        }
        noVariable(n->name);
      }
    }
    case NodeKind::Memvar:
      for (;;) {
        if (Value* m = findMemvar(n->name)) {
          out = *m;
          return;
        }
        noVariable(n->name);
      }
    case NodeKind::Param:
      out = static_cast<size_t>(n->index) < frame.count ? frame.params[n->index] : Value();
      return;
    case NodeKind::AliasExpr: {
      RecordSource* a = areaOf(n, area, frame);
      evalNode(n->kids[0], a, frame, out);
      // The value leaves the aliased area here, so it is copied before that area can move to
      // another record.
      out.own();
      return;
    }
    case NodeKind::Binary: {
      Value a, b;
      evalNode(n->kids[0], area, frame, a);
      // Evaluating the right operand might move the record under a view of the left one. A
      // constant cannot, so NAME = "X" avoids the copy.
      if (a.isView() && n->kids[1]->kind != NodeKind::Const) a.own();
      evalNode(n->kids[1], area, frame, b);
      applyBinary(n->op, a, b, out);
      return;
    }
    case NodeKind::Negate: {
      Value a;
      evalNode(n->kids[0], area, frame, a);
      applyNegate(a, out);
      return;
    }
    case NodeKind::Not: {
      Value a;
      evalNode(n->kids[0], area, frame, a);
      applyNot(a, out);
      return;
    }
    case NodeKind::And:
    case NodeKind::Or: {
      evalNode(n->kids[0], area, frame, out);
      if (!out.isLogical()) conditionError(out);
      // .F. ends an .AND. and .T. ends an .OR. without touching the right operand. When the right
      // operand is evaluated, its value is returned as it is, with no test that it is logical.
      if (out.asLogical() == (n->kind == NodeKind::Or)) return;
      evalNode(n->kids[1], area, frame, out);
      return;
    }
    case NodeKind::IIf: {
      Value c;
      evalNode(n->kids[0], area, frame, c);
      if (!c.isLogical()) conditionError(c);
      evalNode(c.asLogical() ? n->kids[1] : n->kids[2], area, frame, out);
      return;
    }
    case NodeKind::Call: callFunction(n, area, frame, out); return;
    case NodeKind::Index: {
      Value base, idx;
      evalNode(n->kids[0], area, frame, base);
      base.own();
      evalNode(n->kids[1], area, frame, idx);
      indexGet(base, idx, out);
      return;
    }
    case NodeKind::Send: {
      Value obj;
      evalNode(n->kids[0], area, frame, obj);
      std::vector<Value> args;
      // kids[0] is the receiver, so the arguments begin at 1.
      for (size_t i = 1; i < n->kids.size(); ++i) {
        args.emplace_back();
        if (n->kids[i]) evalNode(n->kids[i], area, frame, args.back());
      }
      if (obj.isBlock() && n->name == "EVAL") {
        out = evalBlock(obj, Args(args.data(), args.size()), area);
        return;
      }
      RuntimeError e(EG_NOMETHOD, 1004, n->name);
      e.canSubstitute = true;
      e.withArgs({obj});
      out = raiseSubst(std::move(e));
      return;
    }
    case NodeKind::ArrayLit: {
      std::vector<Value> items(n->kids.size());
      for (size_t i = 0; i < n->kids.size(); ++i) {
        evalNode(n->kids[i], area, frame, items[i]);
        items[i].own();
      }
      out = Value::array(std::move(items));
      return;
    }
    case NodeKind::HashLit: {
      Value h = Value::hash();
      for (size_t i = 0; i + 1 < n->kids.size(); i += 2) {
        Value k, v;
        evalNode(n->kids[i], area, frame, k);
        evalNode(n->kids[i + 1], area, frame, v);
        if (!HashData::validKey(k)) {
          RuntimeError e(EG_BOUND, 1133, genCodeDescription(EG_ARRASSIGN));
          e.withArgs({h, k, v});
          // The key is checked before the pair is stored, and the error carries the hash as filled
          // so far.
          throwError(std::move(e));
        }
        h.hashData()->set(k, std::move(v));
      }
      out = std::move(h);
      return;
    }
    case NodeKind::BlockLit:
      // The block's code belongs to the program, so the block takes a share in it and can outlive
      // the Expression that created it.
      out = Value::block(new ExprBlock(currentProgram(), n->block));
      return;
    case NodeKind::Assign: {
      const Node* target = n->kids[0];
      Value v;
      if (n->hasOp) {
        Value old, rhs;
        int where = 0, field = 0;
        RecordSource* fa = nullptr;
        // The old value is read before the right side runs: with x = 2, x += (x := 5) adds 2 and 5
        // and stores 7.
        readTarget(target, area, frame, old, where, fa, field);
        evalNode(n->kids[1], area, frame, rhs);
        applyBinary(n->op, old, rhs, v);
      } else {
        evalNode(n->kids[1], area, frame, v);
        v.own();
      }
      writeTarget(target, area, frame, v);
      out = std::move(v);
      return;
    }
    case NodeKind::IncDec: {
      const Node* target = n->kids[0];
      Value old, now;
      int where = 0, field = 0;
      RecordSource* fa = nullptr;
      readTarget(target, area, frame, old, where, fa, field);
      if (!old.isNumeric() && !old.isDateTime())
        now = raiseSubst(argError(n->delta > 0 ? 1086 : 1087, n->delta > 0 ? "++" : "--", {old}));
      else
        applyBinary(n->delta > 0 ? BinOp::Plus : BinOp::Minus, old, Value::integer(1), now);
      // The field that was read is written by area and number. Going through writeTarget would
      // send a bare name to the memvar instead.
      if (where == 1 && fa) fa->putField(field, now);
      else writeTarget(target->kind == NodeKind::Var ? target : target, area, frame, now);
      // With x = 5, x++ yields 5 and ++x yields 6; both store 6.
      out = n->pre ? std::move(now) : std::move(old);
      return;
    }
    case NodeKind::Macro: evalMacro(n, area, frame, out); return;
    case NodeKind::List:
      // Each value overwrites the one before, so the list yields its last.
      for (const Node* k : n->kids) evalNode(k, area, frame, out);
      return;
  }
}

// ---- Expression -----------------------------------------------------------------------------

Expression Expression::compile(std::string_view text, const FunctionRegistry& registry) {
  Expression e;
  if (!tryCompile(text, e, registry)) {
    e.program_.reset();
    // The handler may supply a value for the faulty text. It is wrapped in a program of one
    // constant, which lets the expression be evaluated like a normal one.
    Value v = raiseSubst(syntaxError(text));
    // A substitute value for a syntax error: the expression yields it.
    auto prog = std::make_shared<Program>();
    prog->text = std::string(text);
    prog->root = prog->make(NodeKind::Const);
    prog->root->value = v.owned();
    e.program_ = std::move(prog);
  }
  return e;
}

bool Expression::tryCompile(std::string_view text, Expression& out, const FunctionRegistry& registry) {
  std::shared_ptr<Program> prog = parseProgram(text, registry);
  // Such a program parsed but has a target that cannot be assigned, so it is refused here as a
  // syntax error, while typeOf() reports it separately.
  if (!prog || prog->badLvalue) return false;
  out.program_ = std::move(prog);
  return true;
}

std::string_view Expression::text() const noexcept { return program_ ? std::string_view(program_->text) : std::string_view(); }
bool Expression::isBlock() const noexcept { return program_ && program_->isBlockLiteral; }

void Expression::evalInto(RecordSource* area, Value& out) const {
  if (!program_) {
    out = Value();
    return;
  }
  ProgramScope scope(program_);
  evalNode(program_->root, area, Frame{}, out);
}

Value Expression::eval(RecordSource* area) const {
  Value out;
  evalInto(area, out);
  out.own();
  return out;
}

// Answers that parsing alone can give come first, and the order counts: an unknown function
// outside the reserved list sets both call flags and must give "U", not "UI". What remains is
// really evaluated, with its side effects.
std::string typeOf(std::string_view text, RecordSource* area, const FunctionRegistry& registry) {
  std::shared_ptr<Program> prog = parseProgram(text, registry);
  if (!prog) return "UE";
  if (prog->badLvalue) return "UI";
  if (prog->isBlockLiteral) return "B";
  if (prog->unknownFunction) return "U";
  if (prog->udfCall) return "UI";
  // The running program's handler is set aside during the trial, so that errors arrive at the
  // catch clauses below.
  ScopedErrorHandler quiet([](RuntimeError&) { return ErrorOutcome{}; });
  try {
    std::shared_ptr<const Program> cp = prog;
    ProgramScope scope(cp);
    Value v;
    evalNode(cp->root, area, Frame{}, v);
    return std::string(1, v.typeLetter());
  } catch (const BreakSignal&) {
    throw;  // BREAK leaves TYPE() too
  } catch (const RuntimeError& e) {
    return (e.genCode == EG_NOVAR || e.genCode == EG_NOALIAS) ? "U" : "UE";
  }
}

Value makeCodeBlock(std::string_view text, const FunctionRegistry& registry) {
  std::string src = "{||";
  src.append(text);
  src.push_back('}');
  return Expression::compile(src, registry).eval(nullptr);
}

Value evalBlock(const Value& block, Args params, RecordSource* area) {
  const auto* b = dynamic_cast<const ExprBlock*>(block.blockData());
  if (!b) {
    RuntimeError e(EG_NOMETHOD, 1004, "EVAL");
    e.canSubstitute = true;
    e.withArgs({block});
    return raiseSubst(std::move(e));
  }
  DepthGuard guard;
  const BlockProto* proto = b->proto();
  // Declared parameters that were not passed become NIL, and surplus arguments keep their slots.
  // The frame carries the passed count separately for PCOUNT().
  std::vector<Value> locals(std::max(params.size(), proto->params.size()));
  for (size_t i = 0; i < params.size(); ++i) locals[i] = params[i].owned();
  Frame frame{locals.data(), locals.size(), params.size()};
  // Block literals inside this block must hold the program the block came from, not the program of
  // its caller.
  ProgramScope scope(b->program());
  Value out;
  for (const Node* body : proto->body) evalNode(body, area, frame, out);
  out.own();
  return out;
}

Value CallContext::evalBlock(const Value& block, Args params) const { return ::orva::xbase::evalBlock(block, params, area_); }

}  // namespace orva::xbase
