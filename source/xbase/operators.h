// The runtime's operators on values, with its type rules, result widths and errors (raised
// through the thread's error handler; a substitute becomes the result).
#pragma once

#include "xbase/value.h"

namespace orva::xbase {

enum class BinOp : uint8_t {
  Plus, Minus, Mult, Div, Mod, Power,
  Equal,       // =  (SET EXACT applies to strings)
  ExactEqual,  // ==
  NotEqual,    // != <> #
  Less, LessEq, Greater, GreaterEq,
  In,          // $
};

// out = a <op> b. `out` may alias neither a nor b.
void applyBinary(BinOp op, const Value& a, const Value& b, Value& out);
// Unary minus (1080) and .NOT. (1077).
void applyNegate(const Value& a, Value& out);
void applyNot(const Value& a, Value& out);

// The runtime's string compare for relational operators: SET EXACT trims trailing blanks,
// `exact` (==) compares whole strings; the active codepage's collation decides.
int compareStrings(std::string_view a, std::string_view b, bool forceExact);

// Text of an operator for error objects ("+", "<>", ...).
const char* binOpText(BinOp op) noexcept;

}  // namespace orva::xbase
