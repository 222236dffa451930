// Filters ("setf"): the classifier that decides whether the server can evaluate a client's
// filter itself, the expression type test, codeblocks from expression text, and the handler.
#pragma once

#include <cstddef>
#include <optional>

#include "xbase/value.h"

namespace orva {

struct UserRecord;
struct AreaRecord;

// "setf": «<expression>;» sets the area's filter ("++"), an empty one removes it, "-012" when
// the server does not take it, "-002" when malformed.
void orva_Filter(UserRecord& user, char* params, size_t len);

// 1 when every operand of the filter's logical operators can be evaluated on the server.
int orva_ParseFilter(UserRecord* user, const char* text, size_t n);
// TYPE() of the text on the thread's current work area: one type letter, or ' ' when
// evaluating it raised a runtime error.
char orva_ExprGetType(UserRecord* user, const char* text, size_t n);
// 1 when the text is a logical expression.
int orva_checkExpr(UserRecord* user, const char* text, size_t n);
// The codeblock "{||" + text + "}", none for an empty text; throws the syntax error.
std::optional<xbase::Value> orva_mkCodeBlock(const char* text, size_t n);
void orva_ResetFilter(AreaRecord* area);

}  // namespace orva
