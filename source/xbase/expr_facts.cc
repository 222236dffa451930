// What a compiled expression reads: for callers that evaluate it outside the engine (a key
// that is one field) or on record images on other threads (index builds).
#include <array>

#include "common/ascii.h"
#include "xbase/expr_ast.h"
#include "xbase/expression.h"

namespace orva::xbase {

namespace {

// Runtime functions whose result follows from their arguments, the thread's settings and the
// record's own number and deletion flag: no memvar, no other area, no state between calls.
bool isPureFunction(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 44> kPure = {
      "ABS",   "ALLTRIM", "ASC",   "AT",      "CHR",     "CTOD",    "DAY",     "DELETED", "DESCEND",
      "DOW",   "DTOC",    "DTOS",  "EMPTY",   "INT",     "ISALPHA", "ISDIGIT", "ISLOWER", "ISUPPER",
      "LEFT",  "LEN",     "LOWER", "LTRIM",   "MAX",     "MIN",     "MOD",     "MONTH",   "PAD",
      "PADC",  "PADL",    "PADR",  "RAT",     "RECNO",   "REPLICATE", "RIGHT", "ROUND",   "RTRIM",
      "SPACE", "STOD",    "STR",   "STRZERO", "SUBSTR",  "TRIM",    "UPPER",   "YEAR"};
  for (std::string_view p : kPure)
    if (asciiEqualsIgnoreCase(p, name)) return true;
  return false;
}

// A field of the current area by name: NAME, or FIELD->NAME.
bool isOwnField(const Node* n) noexcept {
  if (n->kind == NodeKind::Var) return true;
  return n->kind == NodeKind::Field && n->alias.empty() && n->index == 0 && n->kids.empty();
}

}  // namespace

std::string_view Expression::singleField() const noexcept {
  if (!program_ || !program_->root || !isOwnField(program_->root)) return {};
  return program_->root->name;
}

bool Expression::readsOnlyFields(std::vector<std::string>& names) const {
  if (!program_ || !program_->root) return false;
  std::vector<const Node*> stack{program_->root};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    switch (n->kind) {
      case NodeKind::Const:
      case NodeKind::Binary:
      case NodeKind::Negate:
      case NodeKind::Not:
      case NodeKind::And:
      case NodeKind::Or:
      case NodeKind::IIf:
      case NodeKind::List: break;
      case NodeKind::Var:
      case NodeKind::Field:
        if (!isOwnField(n)) return false;
        names.push_back(n->name);
        continue;
      case NodeKind::Call:
        if (n->fn == nullptr || !isPureFunction(n->name)) return false;
        break;
      default: return false;
    }
    for (const Node* k : n->kids)
      if (k) stack.push_back(k);
  }
  return true;
}

}  // namespace orva::xbase
