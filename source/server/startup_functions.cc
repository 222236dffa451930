/*
 * Keeps a process-wide map from name to function; orva_runFunc looks a name up, calls it and,
 * given a connection, sends the reply and marks the request answered.
 */
#include "server/startup_functions.h"

#include <map>

#include "server/connection_server.h"
#include "server/user_record.h"

namespace orva {

namespace {
std::map<std::string, StartupFunction, std::less<>>& registry() {
  static std::map<std::string, StartupFunction, std::less<>> functions;
  return functions;
}
}  // namespace

void registerStartupFunction(const std::string& name, StartupFunction fn) {
  registry()[name] = std::move(fn);
}

const StartupFunction* findStartupFunction(const std::string& name) {
  const auto it = registry().find(name);
  // The pointer stays valid as more names are registered, since map nodes do not move; registering
  // the same name replaces the function behind it.
  return it == registry().end() ? nullptr : &it->second;
}

void orva_runFunc(UserRecord* user, const char* name, std::string_view params) {
  const StartupFunction* fn = findStartupFunction(name);
  if (fn == nullptr) return;
  if (user == nullptr) {
    (*fn)(-1, {});
    return;
  }
  const std::string reply = (*fn)(user->iUserIndex, params);
  orva_SendAnswer(*user, reply.data(), reply.size());
  user->bAnswered = true;
}

}  // namespace orva
