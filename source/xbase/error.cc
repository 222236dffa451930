/*
 * Builds run-time errors, turns them into message text and decides what happens when one is
 * raised. The builders fill a RuntimeError, and raiseError offers it to the calling thread's
 * handler, then returns the handler's outcome if the error's flags permit it or throws. raiseSubst
 * and throwError are wrappers for callers that want a value or no return at all. The handler slot
 * is the only shared state, one per thread.
 */
#include "xbase/error.h"

#include <cstdio>

namespace orva::xbase {

std::string_view genCodeDescription(int genCode) noexcept {
  // The position in the table is the code, so unused codes keep an empty text; removing one would
  // shift the descriptions after it. The returned view refers to static storage and stays valid.
  static constexpr std::string_view kTexts[] = {
      "Unknown error",             // 0
      "Argument error",            // 1
      "Bound error",               // 2
      "String overflow",           // 3
      "Numeric overflow",          // 4
      "Zero divisor",              // 5
      "Numeric error",             // 6
      "Syntax error",              // 7
      "Operation too complex",     // 8
      "",                          // 9
      "",                          // 10
      "Memory low",                // 11
      "Undefined function",        // 12
      "No exported method",        // 13
      "Variable does not exist",   // 14
      "Alias does not exist",      // 15
      "No exported variable",      // 16
      "Illegal characters in alias",  // 17
      "Alias already in use",      // 18
      "",                          // 19
      "Create error",              // 20
      "Open error",                // 21
      "Close error",               // 22
      "Read error",                // 23
      "Write error",               // 24
      "Print error",               // 25
      "", "", "", "",              // 26..29
      "Operation not supported",   // 30
      "Limit exceeded",            // 31
      "Corruption detected",       // 32
      "Data type error",           // 33
      "Data width error",          // 34
      "Workarea not in use",       // 35
      "Workarea not indexed",      // 36
      "Exclusive required",        // 37
      "Lock required",             // 38
      "Write not allowed",         // 39
      "Append lock failed",        // 40
      "Lock Failure",              // 41
      "", "", "",                  // 42..44
      "Incorrect number of arguments",  // 45
      "array access",              // 46
      "array assign",              // 47
      "not an array",              // 48
      "conditional",               // 49
  };
  if (genCode < 0 || genCode >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return {};
  return kTexts[genCode];
}

RuntimeError::RuntimeError(int gen, int sub, std::string_view op)
    : genCode(gen), subCode(sub), description(genCodeDescription(gen)), operation(op) {}

// The default base constructor looks up no description, so the texts are set here; the message
// reads "Error BASE/0  BREAK: BREAK".
BreakSignal::BreakSignal(Value v) : value(v.owned()) {
  description = "BREAK";
  operation = "BREAK";
}

// The text is kept in what_ so the returned pointer outlives the call; it is good until the next
// what() on this object or its destruction. Building the text can throw, which must not leave a
// noexcept function, hence the fixed fallback.
const char* RuntimeError::what() const noexcept {
  try {
    what_ = errorMessage(*this);
  } catch (...) {
    return "runtime error";
  }
  return what_.c_str();
}

std::string errorArgumentsText(const RuntimeError& e) {
  std::string out;
  for (size_t i = 0; i < e.args.size(); ++i) {
    if (i) out += ",";
    char num[16];
    std::snprintf(num, sizeof num, "%2d", static_cast<int>(i + 1));
    out += " [";
    out += num;
    out += "] = Type: ";
    out.push_back(e.args[i].typeLetter());
    // A NIL argument shows its type letter without a value.
    if (!e.args[i].isNil()) {
      out += " Val: ";
      out += valueToText(e.args[i]);
    }
  }
  return out;
}

std::string errorMessage(const RuntimeError& e) {
  std::string out = e.severity > ES_WARNING ? "Error" : "Warning";
  out += ' ';
  out += e.subsystem.empty() ? std::string("???") : e.subsystem;
  out += '/';
  out += std::to_string(e.subCode);
  if (!e.description.empty()) {
    out += "  ";
    out += e.description;
  }
  // A file name takes the place of the operation; the two do not appear together.
  if (!e.filename.empty()) {
    out += ": ";
    out += e.filename;
  } else if (!e.operation.empty()) {
    out += ": ";
    out += e.operation;
  }
  // Tests the flag, not the list, so an explicitly empty list still prints "Arguments: ()".
  if (e.hasArgs) {
    out += "\r Arguments: (";
    out += errorArgumentsText(e);
    out += ")";
  }
  return out;
}

namespace {
// The slot starts empty on each thread, so until a handler is installed raiseError throws
// directly.
ErrorHandler& handlerSlot() {
  thread_local ErrorHandler h;
  return h;
}
}  // namespace

ErrorHandler setErrorHandler(ErrorHandler handler) {
  ErrorHandler old = std::move(handlerSlot());
  handlerSlot() = std::move(handler);
  return old;
}

const ErrorHandler& currentErrorHandler() noexcept { return handlerSlot(); }

ErrorOutcome raiseError(RuntimeError& e) {
  // Counted before the handler runs, so the handler sees tries = 1 on the first attempt of a new
  // error and can limit its retries by it.
  if (e.canRetry) ++e.tries;  // the runtime counts tries of retryable errors only
  const ErrorHandler& h = handlerSlot();
  if (h) {
    // The handler receives the error by reference and the flags are tested afterwards, so a flag
    // it changes takes effect in this call.
    ErrorOutcome out = h(e);
    switch (out.action) {
      case ErrorAction::Substitute:
        if (e.canSubstitute) return out;
        break;
      case ErrorAction::Retry:
        if (e.canRetry) return out;
        break;
      case ErrorAction::Default:
        if (e.canDefault) return out;
        break;
      case ErrorAction::Break:
        break;
    }
  }
  throw e;
}

// Pass errors without the retry and default flags: the outcome's value is returned without looking
// at its action, and with those flags off that action can only be Substitute.
Value raiseSubst(RuntimeError e) {
  e.canSubstitute = true;
  ErrorOutcome out = raiseError(e);
  return std::move(out.value);
}

void throwError(RuntimeError e) {
  raiseError(e);
  // A Retry or Default that the flags allowed but the caller cannot honour: break.
  throw e;
}

RuntimeError argError(int subCode, std::string_view operation, std::vector<Value> args) {
  RuntimeError e(EG_ARG, subCode, operation);
  e.canSubstitute = true;
  // With no arguments hasArgs stays false, so the message has no "Arguments" part instead of an
  // empty one.
  if (!args.empty()) e.withArgs(std::move(args));
  return e;
}

RuntimeError syntaxError(std::string_view text) {
  RuntimeError e(EG_SYNTAX, 1449, "&");
  e.canSubstitute = true;
  e.withArgs({Value::string(text)});
  return e;
}

}  // namespace orva::xbase
