// Internal: the compiled form of an expression (a tree of nodes owned by a Program).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xbase/function_registry.h"
#include "xbase/operators.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva::xbase {

enum class NodeKind : uint8_t {
  Const,        // value
  Var,          // name: field of the current area, else memvar
  Field,        // FIELD->name (alias empty) / alias->name / number->name
  Memvar,       // M->name, MEMVAR->name, the base of name[...]
  Param,        // codeblock parameter `index`
  AliasExpr,    // alias->( kids[0] )
  Binary,       // kids[0] op kids[1]
  Negate,       // -kids[0]
  Not,          // .NOT. kids[0]
  And,          // kids[0] .AND. kids[1]
  Or,
  IIf,          // kids: cond, then, else
  Call,         // fn / name, kids = arguments (nullptr = empty argument)
  Index,        // kids[0][kids[1]]
  Send,         // kids[0]:name(kids[1..])
  ArrayLit,     // kids
  HashLit,      // kids: k1, v1, k2, v2 ...
  BlockLit,     // block (BlockProto)
  Assign,       // kids[0] (target) := kids[1]; binop for += etc. (hasOp)
  IncDec,       // kids[0] target; pre/post; +1/-1
  Macro,        // &( kids[0] ) or &name (name set, no kids)
  List,         // (a, b, c): value of the last
};

struct BlockProto;

struct Node {
  NodeKind kind = NodeKind::Const;
  BinOp op = BinOp::Plus;
  bool hasOp = false;      // Assign: compound (+= ...)
  bool pre = false;        // IncDec: prefix
  int delta = 0;           // IncDec: +1 / -1
  int index = 0;           // Param index; Field: area number (0 none)
  Value value;             // Const
  std::string name;        // identifiers, function, method
  std::string alias;       // Field / AliasExpr alias name (empty: FIELD-> or by number)
  const FunctionEntry* fn = nullptr;
  BlockProto* block = nullptr;
  std::vector<Node*> kids;
  // Evaluation cache for field look-ups (thread-compatible: see Expression).
  mutable RecordSource* cacheArea = nullptr;
  mutable int cacheField = 0;
};

struct BlockProto {
  std::vector<std::string> params;
  std::vector<Node*> body;  // expressions; the value is the last
  std::string text;
};

struct Program {
  std::string text;
  Node* root = nullptr;
  bool isBlockLiteral = false;
  // TYPE() facts of the folded tree.
  bool unknownFunction = false;  // a function the registry does not have
  bool udfCall = false;          // a function outside the reserved list
  bool badLvalue = false;        // an assignment or ++/-- of something that is not a variable
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<BlockProto>> blocks;
  Node* make(NodeKind k) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->kind = k;
    return nodes.back().get();
  }
};

// Parses and folds `text`. Returns nullptr for a syntax error (badLvalue programs are returned
// with the flag set: only TYPE() may use them).
std::shared_ptr<Program> parseProgram(std::string_view text, const FunctionRegistry& registry);

// Evaluates a node tree with a codeblock frame (params) on an area.
struct Frame {
  const Value* params = nullptr;
  size_t count = 0;
  size_t passed = 0;  // PCOUNT(): parameters the caller gave
};
void evalNode(const Node* n, RecordSource* area, const Frame& frame, Value& out);

// The concrete codeblock object.
class ExprBlock final : public BlockData {
 public:
  ExprBlock(std::shared_ptr<const Program> program, const BlockProto* proto)
      : program_(std::move(program)), proto_(proto) {}
  int paramCount() const noexcept override { return static_cast<int>(proto_->params.size()); }
  std::string_view text() const noexcept override { return proto_->text; }
  const BlockProto* proto() const noexcept { return proto_; }
  const std::shared_ptr<const Program>& program() const noexcept { return program_; }

 private:
  std::shared_ptr<const Program> program_;
  const BlockProto* proto_;
};

// The program a node tree belongs to (for block literals created during evaluation).
const std::shared_ptr<const Program>& currentProgram();
struct ProgramScope {
  explicit ProgramScope(const std::shared_ptr<const Program>& p);
  ~ProgramScope();
  const std::shared_ptr<const Program>* saved;
};

}  // namespace orva::xbase
