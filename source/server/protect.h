// The runtime-error frame of a command: the drivers and the expression engine raise runtime
// errors as exceptions; a handler runs its driver calls through orva_Protected, which hands an
// error to the server's error handler (logged, the command's bRuntimeError set, or for a
// defaultable sharing or append-lock conflict only NETERR) and reports whether the work ran
// to its end.
#pragma once

#include <exception>

#include "xbase/error.h"

namespace orva {

struct UserRecord;

// Handles an error raised inside a command of `user` (null: the calling thread's connection).
void orva_HandleError(UserRecord* user, xbase::RuntimeError& e);
void orva_HandleFailure(UserRecord* user, const std::exception& e);

template <class F>
bool orva_Protected(UserRecord* user, F&& f) {
  try {
    f();
    return true;
  } catch (xbase::RuntimeError& e) {
    orva_HandleError(user, e);
  } catch (const std::exception& e) {
    orva_HandleFailure(user, e);
  }
  return false;
}

}  // namespace orva
