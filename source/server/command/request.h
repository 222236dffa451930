// What every command handler shares: the parameter splitters, the answer helpers and the
// reply texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/param_fields.h"
#include "server/command/replies.h"

namespace orva {

struct UserRecord;

// Sends a text reply and marks the command answered.
void answer(UserRecord& user, std::string_view text);

// The parameter splitters. splitParamFields (common/param_fields.h) reads a text without
// changing it; the two below are the runtime's forms over it.

// Splits `text` in place at ";" into its first field and up to four more (the outputs after
// the first null one are not filled in). Returns the number of fields ended by ";" counting
// the first; 6 when yet another ";" follows the fifth field.
int orva_GetParam(char* text, char** p1 = nullptr, char** p2 = nullptr, char** p3 = nullptr,
                  char** p4 = nullptr);

// The field of `s` that starts at 1-based `start`; `end` receives the 1-based position of its
// ";" or 0. A last field without ";" is never returned.
std::string GETCMDITEM(std::string_view s, long start, long* end = nullptr);

// Writing is refused: PASS_FOR_DATA is on and the connection lacks the write right.
bool orva_WriteDeny(const UserRecord& user);

}  // namespace orva
