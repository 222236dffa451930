// Functions of the start-up module that commands call by name ("HS_OPENTABLE", ...).
//
// Registration happens at start-up, before any connection exists; lookups take no lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orva {

// Called with the connection's index and the parameter text (any bytes); returns the reply.
// Called without a connection (index -1) the result is not sent.
using StartupFunction = std::function<std::string(int userIndex, std::string_view params)>;

void registerStartupFunction(const std::string& name, StartupFunction fn);
const StartupFunction* findStartupFunction(const std::string& name);

struct UserRecord;

// Calls the named function and sends its result; without a connection, calls it with no
// connection and sends nothing. An unknown function sends nothing.
void orva_runFunc(UserRecord* user, const char* name, std::string_view params);

}  // namespace orva
