// Run-time errors of the xBase runtime: one exception type carrying the fields of the
// reference runtime's error object, the generic codes and their descriptions, and the
// per-thread error-handler policy that decides, where an error is raised, whether the operation
// gets a substitute value, is retried, takes its default, or breaks out (throws).
//
// Thread-safety: the handler is per thread; RuntimeError is a value type.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/value.h"

namespace orva::xbase {

// Generic error codes (the runtime's EG_*).
enum GenCode : int {
  EG_ARG = 1,
  EG_BOUND = 2,
  EG_STROVERFLOW = 3,
  EG_NUMOVERFLOW = 4,
  EG_ZERODIV = 5,
  EG_NUMERR = 6,
  EG_SYNTAX = 7,
  EG_COMPLEXITY = 8,
  EG_MEM = 11,
  EG_NOFUNC = 12,
  EG_NOMETHOD = 13,
  EG_NOVAR = 14,
  EG_NOALIAS = 15,
  EG_NOVARMETHOD = 16,
  EG_BADALIAS = 17,
  EG_DUPALIAS = 18,
  EG_CREATE = 20,
  EG_OPEN = 21,
  EG_CLOSE = 22,
  EG_READ = 23,
  EG_WRITE = 24,
  EG_PRINT = 25,
  EG_UNSUPPORTED = 30,
  EG_LIMIT = 31,
  EG_CORRUPTION = 32,
  EG_DATATYPE = 33,
  EG_DATAWIDTH = 34,
  EG_NOTABLE = 35,
  EG_NOORDER = 36,
  EG_SHARED = 37,
  EG_UNLOCKED = 38,
  EG_READONLY = 39,
  EG_APPENDLOCK = 40,
  EG_LOCK = 41,
  // Pseudo codes of the runtime's language module used as operation texts.
  EG_ARGCOUNT = 45,
  EG_ARRACCESS = 46,
  EG_ARRASSIGN = 47,
  EG_NOTARRAY = 48,
  EG_CONDITION = 49,
};

// Severity (ES_*).
enum Severity : int { ES_WHOCARES = 0, ES_WARNING = 1, ES_ERROR = 2, ES_CATASTROPHIC = 3 };

// The English description of a generic code ("Argument error", "Zero divisor", ...); also the
// texts of the pseudo codes ("array access", "conditional", ...). Empty for unknown codes.
std::string_view genCodeDescription(int genCode) noexcept;

class RuntimeError : public std::exception {
 public:
  RuntimeError() = default;
  // The common shape: subsystem "BASE", severity error, the generic code's description.
  RuntimeError(int genCode, int subCode, std::string_view operation);

  int severity = ES_ERROR;
  int genCode = 0;
  int subCode = 0;
  int osCode = 0;
  bool canRetry = false;
  bool canSubstitute = false;
  bool canDefault = false;
  int tries = 0;
  std::string subsystem = "BASE";
  std::string description;
  std::string operation;
  std::string filename;
  bool hasArgs = false;        // the runtime distinguishes "no argument list" from an empty one
  std::vector<Value> args;
  Value cargo;

  RuntimeError& withArgs(std::vector<Value> a) {
    args = std::move(a);
    for (Value& v : args) v.own();
    hasArgs = true;
    return *this;
  }
  RuntimeError& substitutable(bool on = true) { canSubstitute = on; return *this; }
  RuntimeError& retryable(bool on = true) { canRetry = on; return *this; }
  RuntimeError& defaultable(bool on = true) { canDefault = on; return *this; }

  // The one-line message (see errorMessage); computed on each call.
  const char* what() const noexcept override;

 private:
  mutable std::string what_;
};

// BREAK([value]): leaves the evaluation for the nearest recovery point, which receives the
// value. It is a RuntimeError (generic code 0) so that every command boundary that recovers
// from run-time errors recovers from it too.
class BreakSignal : public RuntimeError {
 public:
  explicit BreakSignal(Value v);
  Value value;
};

// ORVA_ERRORMESSAGE: "Error BASE/1340  Zero divisor: /" + CR + " Arguments: ( [ 1] = Type: N Val: 1, ...)".
std::string errorMessage(const RuntimeError& e);
// ARGUMENTS(e): " [ 1] = Type: N Val:          1, [ 2] = Type: U" (without the parentheses).
std::string errorArgumentsText(const RuntimeError& e);

// ---- the error-handler policy -------------------------------------------------------------------

enum class ErrorAction {
  Break,       // leave the evaluation: the RuntimeError is thrown
  Retry,       // repeat the operation (only when canRetry)
  Default,     // the operation takes its default action (only when canDefault)
  Substitute,  // the operation's result is `value` (only when canSubstitute)
};

struct ErrorOutcome {
  ErrorAction action = ErrorAction::Break;
  Value value;
};

// Called with the error where it is raised; may change the error (tries, cargo) before it is
// thrown. An outcome that the error's flags do not allow counts as Break.
using ErrorHandler = std::function<ErrorOutcome(RuntimeError&)>;

// Installs the calling thread's handler (an empty function: always Break) and returns the old.
ErrorHandler setErrorHandler(ErrorHandler handler);
const ErrorHandler& currentErrorHandler() noexcept;

// Restores the previous handler when it goes out of scope.
class ScopedErrorHandler {
 public:
  explicit ScopedErrorHandler(ErrorHandler h) : old_(setErrorHandler(std::move(h))) {}
  ~ScopedErrorHandler() { setErrorHandler(std::move(old_)); }
  ScopedErrorHandler(const ScopedErrorHandler&) = delete;
  ScopedErrorHandler& operator=(const ScopedErrorHandler&) = delete;

 private:
  ErrorHandler old_;
};

// Raises `e` through the thread's handler. Returns the outcome when it is Retry, Default or
// Substitute and allowed by the flags; otherwise throws `e`. Increments e.tries first when
// the error can be retried (as the runtime counts them).
ErrorOutcome raiseError(RuntimeError& e);
// Raises a substitutable error and returns the substitute; throws on Break.
Value raiseSubst(RuntimeError e);
// Raises and always throws (errors without a substitute: bound errors, unknown variables
// whose retry is not handled...). Retry/Default outcomes are returned to callers that loop via
// raiseError; this one is for errors with no flags.
[[noreturn]] void throwError(RuntimeError e);

// Convenience builders for the common base errors.
// Argument error of a function or operator, substitutable, with the arguments as given.
RuntimeError argError(int subCode, std::string_view operation, std::vector<Value> args);
// Syntax error of the expression compiler (7/1449, operation "&", the text as the argument).
RuntimeError syntaxError(std::string_view text);

}  // namespace orva::xbase
