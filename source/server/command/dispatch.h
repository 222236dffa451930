// The command dispatcher: finds a request's command in the command table and runs it.
#pragma once

namespace orva {

struct UserRecord;

// Dispatches the command at user.pCmd. True when the command was answered.
bool ParseCommand(UserRecord& user);

}  // namespace orva
