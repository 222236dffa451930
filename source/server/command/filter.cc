/*
 * Decides whether a client's filter expression can run on the server and, if so, stores it with
 * the current area. orva_Filter drops the old filter, lets orva_ParseFilter scan the text,
 * evaluates the new codeblock once as a trial and then keeps the block together with a plan made
 * from the same text. The scan uses orva_checkExpr to type operands, which may evaluate them on
 * the thread's current work area, so that area must be selected first.
 */
#include "server/command/filter.h"

#include <cctype>
#include <string>
#include <string_view>

#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/log.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/area_env.h"
#include "server/registry/area_record.h"
#include "server/registry/filter_plan.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"
#include "xbase/expression.h"

namespace orva {

namespace {

constexpr const char* szErrNotTaken = "-012";
// Parentheses the classifier follows; a deeper filter is left to the client.
constexpr int kMaxDepth = 4;

bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Compares without regard to the case of the text; op itself must be in capitals. left is the
// number of characters from p to the end of the text.
bool operatorAt(const char* p, size_t left, std::string_view op) {
  if (left <= op.size() - 1) return false;
  for (size_t k = 0; k < op.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(p[k])) != op[k]) return false;
  return true;
}

}  // namespace

void orva_ResetFilter(AreaRecord* area) {
  if (area == nullptr) return;
  // Block and plan come from one expression, so they are dropped together.
  area->filterBlock.reset();
  area->filterPlan.reset();
}

std::optional<xbase::Value> orva_mkCodeBlock(const char* text, size_t n) {
  if (text == nullptr || n == 0) return std::nullopt;
  return xbase::makeCodeBlock(std::string_view(text, n));
}

char orva_ExprGetType(UserRecord* user, const char* text, size_t n) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  const std::string_view expr(text, n);
  const std::string type = xbase::typeOf(expr, wa);
  // Just the first letter counts, so a result such as "UE" is reported as 'U'.
  if (type != "UI") return type.empty() ? 'U' : type[0];
  // A function whose result type the compiler cannot know: evaluate it.
  char result = ' ';
  orva_Protected(user, [&] {
    const xbase::Expression e = xbase::Expression::compile(expr);
    const xbase::Value v = e.eval(wa);
    result = v.typeLetter();
  });
  return result;
}

// The ' ' of a failed evaluation is not 'L', so such an expression counts as not logical.
int orva_checkExpr(UserRecord* user, const char* text, size_t n) { return orva_ExprGetType(user, text, n) == 'L'; }

// One pass over the text: the operands between .AND. / .OR. (outside strings and numbers),
// inside parentheses and in function arguments must be logical expressions; aliases other
// than FIELD-> and more than four levels of parentheses reject.
int orva_ParseFilter(UserRecord* user, const char* text, size_t n) {
  enum class Mode { Normal, String, Name, Number } mode = Mode::Normal;
  enum class Kind { None, Group, Call };
  constexpr size_t kNone = static_cast<size_t>(-1);
  // start[d] is where the latest name or group at level d begins, kind[d] what opened the
  // parenthesis there. s is the start of the operand being read, and pending says that it still
  // awaits its type test.
  size_t start[kMaxDepth + 1];
  Kind kind[kMaxDepth + 1];
  for (int d = 0; d <= kMaxDepth; ++d) {
    start[d] = kNone;
    kind[d] = Kind::None;
  }
  int depth = 0;
  size_t s = 0;
  bool pending = false;
  char quote = 0;
  // A group starts behind its "(", while a call passes kNone to keep the start of the function's
  // name. The new level is reset so that nothing from an earlier parenthesis at the same depth
  // remains. A fifth open level returns false before the arrays are overrun.
  auto open = [&](Kind k, size_t at) {
    kind[depth] = k;
    if (at != kNone) start[depth] = at;
    if (++depth > kMaxDepth) return false;
    kind[depth] = Kind::None;
    start[depth] = kNone;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const size_t r = n - i;
    switch (mode) {
      case Mode::Normal:
        if (c == '"' || c == '\'') {
          mode = Mode::String;
          quote = c;
        } else if (isNameStart(c)) {
          mode = Mode::Name;
          start[depth] = i;
        } else if (isDigit(c)) {
          mode = Mode::Number;
        } else if (c == '(') {
          if (!open(Kind::Group, i + 1)) return 0;
        } else if (c == '>' && i > 0 && text[i - 1] == '-') {
          return 0;  // an alias of an expression
        }
        break;
      case Mode::String:
        if (c == quote) mode = Mode::Normal;
        break;
      case Mode::Name:
        if (c == '(') {
          if (!open(Kind::Call, kNone)) return 0;
          mode = Mode::Normal;
        } else if (c == '-' && r > 1 && text[i + 1] == '>') {
          // Only FIELD-> names this work area; any other alias is another area or a variable.
          const size_t from = start[depth];
          // "FIELD->AGE" passes because exactly five characters precede the "-". The ">" is then
          // skipped and the scan stays in the name.
          if (from == kNone || i - from != 5 || !operatorAt(text + from, 6, "FIELD")) return 0;
          ++i;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != ' ') {
          mode = Mode::Normal;
        }
        break;
      case Mode::Number:
        // A point belongs to the number only before another digit, so "1.5" is one number while
        // the point in "X=1.AND." ends it and can start the operator.
        if (!isDigit(c) && !(c == '.' && r > 1 && isDigit(text[i + 1]))) mode = Mode::Normal;
        break;
    }
    if (mode == Mode::String) continue;
    if (c == ')') {
      if (--depth < 0) return 0;
      // An operator was met inside this parenthesis, so its last operand is tested here. In
      // "(A=1.OR.B=2)" s is 8 and the text tested is "B=2"; the operand before it was tested at
      // ".OR.".
      if (pending && start[depth] != kNone && s > start[depth]) {
        if (!orva_checkExpr(user, text + s, i - s)) return 0;
        s = i + 1;
        pending = false;
      }
      continue;
    }
    if (mode == Mode::Number || c != '.') continue;
    size_t opLen = 0;
    if (operatorAt(text + i, r, ".AND.")) opLen = 5;
    else if (operatorAt(text + i, r, ".OR.")) opLen = 4;
    if (opLen == 0) continue;
    // The operand began outside the innermost parenthesis, so it is moved to the start of that
    // group or call. In "(A=1.OR.B=2)" s goes from 0 to 1.
    if (depth > 0 && start[depth - 1] != kNone && s < start[depth - 1]) {
      s = start[depth - 1];
      pending = true;
    }
    if (pending) {
      // For a call the start is the function's name, so the operand begins behind its "(". In
      // "X=1.AND.F(AB.OR.CD)" s moves from 8 to 10 and "AB" is tested.
      if (depth > 0 && kind[depth - 1] == Kind::Call) {
        while (s < i && text[s] != '(') ++s;
      }
      if (s < i && text[s] == '(') ++s;
      if (s + 2 <= i && !orva_checkExpr(user, text + s, i - s)) return 0;
    }
    // Jumps over the operator, so that its letters are not read as a name.
    i += opLen - 1;
    s = i + 1;
    pending = true;
  }
  if (n > 0) {
    const size_t e = n - 1;
    // Tests the operand behind the last operator: "AGE>20" in "NAME='A'.AND.AGE>20", with s 13 and
    // e 18. Without an operator s stays 0, and the trial evaluation in orva_Filter is what tries
    // the text.
    if (s > 0 && s <= e && e - s > 2 && !orva_checkExpr(user, text + s, e - s + 1)) return 0;
  }
  return 1;
}

void orva_Filter(UserRecord& user, char* params, size_t len) {
  AreaRecord* area = user.pCurArea;
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (area == nullptr || params == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Filter!\r\n", 0);
    return;
  }
  if (len < 1 || params[len - 1] != ';') return answer(user, szErr2);
  const size_t n = len - 1;
  // The closing ";" becomes the terminator. The old filter goes before the new one is examined, so
  // a filter that is not taken leaves the area without one.
  params[n] = 0;
  orva_ResetFilter(area);
  if (bNoSaveWA) orva_ClearFilter(wa);
  if (n == 0) return answer(user, "++");

  std::optional<xbase::Value> block;
  bool taken = false;
  orva_SetUserEnv(&user);
  // Type tests can evaluate parts of the filter, so bRuntimeError is read after the scan and again
  // after the trial. The block is built inside orva_Protected because a syntax error is thrown.
  if (orva_ParseFilter(&user, params, n) && !user.bRuntimeError) {
    orva_Protected(&user, [&] {
      block = orva_mkCodeBlock(params, n);
      // Only a runtime error rejects: the value of the trial is not looked at.
      if (block) xbase::evalBlock(*block, {}, wa);
      taken = block.has_value();
    });
    taken = taken && !user.bRuntimeError;
  }
  if (!taken) {
    if (iDebugMode > 0) {
      orva_wUsLog(&user, "!WARNING! orva_Filter! filter not optimized or syntax error:\r\n", 0);
      orva_wUsLog(&user, params, n);
    }
    return answer(user, szErrNotTaken);
  }
  area->filterBlock = std::move(*block);
  area->filterPlan = orva_PlanFilter(std::string_view(params, n));
  if (bNoSaveWA) orva_SetFilter(&user, area, wa);
  answer(user, "++");
}

}  // namespace orva
