// The expression engine: the xBase expression language of index keys, FOR/WHILE conditions,
// filters and sum items, compiled once and evaluated against a RecordSource.
//
//   auto e = Expression::compile("UPPER(NAME) + DTOS(BORN)");   // throws RuntimeError 7/1449
//   Value key = e.eval(&area);                                 // throws RuntimeError on Break
//
// Compilation follows the reference macro compiler: literals of every type, all operators with
// its precedence and type rules, field references (NAME, FIELD->NAME, ALIAS->NAME,
// ALIAS->(expr)), memvars (M->X, X := 1), IIF, codeblocks {|x| ...}, array and hash literals,
// indexing, the & macro operator, and calls of functions from the FunctionRegistry. Constant
// sub-expressions are folded as the reference does (which also decides some result widths).
// Nesting deeper than kMaxNesting (or a tree deeper than 400 nodes) is a syntax error; every
// malformed text is a syntax error.
//
// Thread-safety: an Expression is thread-compatible: evaluate one at a time (copies share
// the compiled form and its field look-up caches, so compile one per thread for concurrent use).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/function_registry.h"
#include "xbase/record_source.h"
#include "xbase/value.h"

namespace orva::xbase {

struct Program;

class Expression {
 public:
  static constexpr int kMaxNesting = 300;  // parser recursion (about 100 parentheses)

  Expression() = default;
  // Compiles `text`; throws the runtime's syntax error (7/1449, operation "&", the text as
  // argument, substitutable) when it is malformed. Functions are looked up in `registry`.
  static Expression compile(std::string_view text, const FunctionRegistry& registry = FunctionRegistry::global());
  // As compile, but reports failure by returning false (no handler involved).
  static bool tryCompile(std::string_view text, Expression& out,
                         const FunctionRegistry& registry = FunctionRegistry::global());

  bool valid() const noexcept { return program_ != nullptr; }
  std::string_view text() const noexcept;
  // True when the text is a codeblock literal "{|...| ...}".
  bool isBlock() const noexcept;

  // Evaluates on `area` (may be nullptr: field references then fail as unknown variables).
  // The result owns its bytes. Errors go through the thread's error handler.
  Value eval(RecordSource* area) const;
  // Evaluates into `out`; a string result may be a view of the area's record buffer, valid
  // until the record changes (avoids a copy for index keys).
  void evalInto(RecordSource* area, Value& out) const;

  // The field name when the expression is one field of the current area (NAME, FIELD->NAME),
  // whose value is that field's as the area gives it; empty otherwise.
  std::string_view singleField() const noexcept;
  // Whether the value depends on nothing but constants, fields of the current area (their
  // names appended to `names`; a name that is no field would be a memvar), the record's number
  // and deletion flag and the thread's settings: no memvar, alias, macro, block, assignment or
  // function other than the runtime's pure ones. Such an expression, compiled once per thread,
  // can be evaluated over record images on several threads at once.
  bool readsOnlyFields(std::vector<std::string>& names) const;

 private:
  std::shared_ptr<const Program> program_;
};

// TYPE() / hb_macroGetType of a text on `area`: "U" unknown variable, alias or function
// (and any text that is not a string), "UE" syntax or run-time error, "UI" when a function
// whose result the compiler cannot know is called, "B" for a codeblock literal, else the type
// letter of the evaluated value ("C", "N", "D", "L", "M", "A", "H", "T", "U" for NIL).
// Errors raised during the evaluation do not reach the thread's error handler.
std::string typeOf(std::string_view text, RecordSource* area,
                   const FunctionRegistry& registry = FunctionRegistry::global());

// Builds the codeblock "{||" + text + "}" (orva_mkCodeBlock); throws the syntax error.
Value makeCodeBlock(std::string_view text, const FunctionRegistry& registry = FunctionRegistry::global());

// Evaluates a codeblock value with parameters on `area` (EVAL()). A value that is not a block
// raises the runtime's error (EG_NOMETHOD 1004 "EVAL").
Value evalBlock(const Value& block, Args params, RecordSource* area);

// The reference macro compiler's reserved function names (UPPER, STR, DTOS, ...): calls of
// these keep the TYPE() test evaluating; any other function makes it answer "UI".
bool isReservedFunction(std::string_view name) noexcept;

}  // namespace orva::xbase
