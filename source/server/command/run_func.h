// Calling the start-up module's functions ("HS_OPENTABLE", ...) by name from a command.
#pragma once

#include <string_view>

namespace orva {

struct UserRecord;

// Calls the function registered under `name` with the connection's index and the parameter
// text (any bytes), sends the text it returns and marks the command answered. Without a
// connection the function gets no arguments and nothing is sent. An unknown function sends
// nothing.
void orva_runFunc(UserRecord* user, const char* name, std::string_view params);

}  // namespace orva
