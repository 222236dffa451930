#include "server/error_module.h"

#include "server/log.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"

namespace orva {

namespace {
thread_local bool tl_netErr = false;
}  // namespace

bool orva_NetErr() { return tl_netErr; }
void orva_SetNetErr(bool on) { tl_netErr = on; }

// Each quiet case also needs its permission flag in e; without it the error falls through to the
// log and Break.
xbase::ErrorOutcome DEFERROR(xbase::RuntimeError& e) {
  using xbase::ErrorAction;
  if (e.genCode == xbase::EG_ZERODIV && e.canSubstitute) {
    return {ErrorAction::Substitute, xbase::Value::integer(0)};
  }
  if (e.genCode == xbase::EG_LOCK && e.canRetry) return {ErrorAction::Retry, {}};
  if ((e.genCode == xbase::EG_OPEN && e.osCode == 32 && e.canDefault) ||
      (e.genCode == xbase::EG_APPENDLOCK && e.canDefault)) {
    orva_SetNetErr(true);
    return {ErrorAction::Default, xbase::Value::logical(false)};
  }
  std::string message = xbase::errorMessage(e);
  if (e.osCode != 0) message += " (DOS Error " + std::to_string(e.osCode) + ")";
  WRLOG(message);
  SETHRBERROR();
  return {ErrorAction::Break, {}};
}

void ERRORSYS() { xbase::setErrorHandler(DEFERROR); }

std::string ERRORSTR(std::string_view prefix, const xbase::RuntimeError& e, std::string_view name) {
  // Bits 1, 2 and 4 stand for retry, substitute and default, so an error allowing retry and
  // default gives 5.
  const int flags = (e.canDefault ? 4 : 0) + (e.canRetry ? 1 : 0) + (e.canSubstitute ? 2 : 0);
  WRLOG(xbase::errorMessage(e));
  std::string out(prefix);
  out += std::to_string(e.genCode) + "-" + std::to_string(e.subCode) + "-" + std::to_string(e.osCode) +
         "-" + std::to_string(flags) + "\t";
  out += name;
  return out;
}

}  // namespace orva
