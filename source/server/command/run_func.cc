#include "server/command/run_func.h"

#include "server/net/reply.h"
#include "server/registry/user_record.h"
#include "xbase/function_registry.h"

namespace orva {

void orva_runFunc(UserRecord* user, const char* name, std::string_view params) {
  // The registry keeps its entries for the life of the process: look each name up once.
  const xbase::FunctionEntry* fn = xbase::FunctionRegistry::global().find(name);
  if (fn == nullptr) return;
  if (user == nullptr) {
    xbase::CallContext ctx(nullptr, fn, {});
    fn->fn(ctx, {});
    return;
  }
  const xbase::Value args[] = {xbase::Value::integer(user->iUserIndex), xbase::Value::string(params)};
  xbase::CallContext ctx(nullptr, fn, args);
  const xbase::Value result = fn->fn(ctx, args);
  const std::string_view reply = result.str();
  orva_SendAnswer(*user, reply.data(), reply.size());
  user->bAnswered = true;
}

}  // namespace orva
