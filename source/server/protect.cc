/*
 * Records an exception from a command on its connection: a runtime error goes through DEFERROR
 * first and leaves bRuntimeError alone when it is defaulted, while any other exception is logged
 * and sets the flag.
 */
#include "server/protect.h"

#include <string>

#include "server/error_module.h"
#include "server/log.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"

namespace orva {

void orva_HandleError(UserRecord* user, xbase::RuntimeError& e) {
  e.tries++;
  const xbase::ErrorOutcome outcome = DEFERROR(e);
  if (outcome.action == xbase::ErrorAction::Default && e.canDefault) return;  // NETERR is set
  if (user == nullptr) user = currentUser();
  if (user != nullptr) user->bRuntimeError = true;
}

void orva_HandleFailure(UserRecord* user, const std::exception& e) {
  WRLOG(std::string("!ERROR! ") + e.what());
  if (user == nullptr) user = currentUser();
  if (user != nullptr) user->bRuntimeError = true;
}

}  // namespace orva
