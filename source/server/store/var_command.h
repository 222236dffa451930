// The "var" command: set, get, inc, dec, del and list on the shared variable store.
//
// Request text (behind "var;"): sub-command ";" group ";" name ";" [value ";"] [flags ";"].
// The flags field of "set", "inc" and "dec" holds three characters: the type ('1' logical,
// '2' integer, '3' string), the creation flag character and the reply flag character (both
// code 32 or above, their low bits carrying VAR_* flags).
#pragma once

#include <string>
#include <string_view>

#include "server/store/var_store.h"

namespace orva {

// Runs one var command for connection `iUserIndex`, whose owned-variable list is `owned`,
// and returns the reply. Text replies carry no line end ("list" of a group's variables ends
// with CR LF itself); the answer routine adds CR LF to the others.
// REQUIRES: store.mutex_VARS held.
std::string orva_Variables(VarStore& store, OwnedVars& owned, int iUserIndex,
                           std::string_view params);

}  // namespace orva
