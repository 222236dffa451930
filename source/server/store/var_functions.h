// The variable store as server functions for code loaded into the server. The runtime glue
// converts its values to these simple types and back; each function takes mutex_VARS for
// its whole body.
//
// `owned` is the owned-variable list of connection `nUser`, or nullptr when `nUser` is not
// the index of a connection in use; the functions then return nil (false, an empty list)
// and change nothing. A group or name of nullopt stands for an argument that is not a
// string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/store/var_store.h"

namespace orva {

using VarTextArg = std::optional<std::string_view>;

// The value, or nil when the variable is missing, untyped, or unreadable for nUser.
VarValue ORVA_VARGET(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                     VarTextArg name);

// Creates the variable when missing (with the creation flags in the low 8 bits of `nFlags`),
// and stores `value` when nUser may change it: a logical, an integer, or a string of at
// most MAX_VAR_SIZE characters; nil (another kind of value) changes nothing. The type may
// change. Returns the value after the call, nil when there is no variable or nUser may not
// read it.
VarValue ORVA_VARSET(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                     VarTextArg name, const VarValue& value,
                     std::optional<int64_t> nFlags = std::nullopt);

// Creates a missing variable as an integer 0, then adds or subtracts 1 when it is an integer
// that nUser may change. Returns the value after the change (nil as ORVA_VARSET).
VarValue ORVA_VARINCR(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                      VarTextArg name, std::optional<int64_t> nFlags = std::nullopt);
VarValue ORVA_VARDECR(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                      VarTextArg name, std::optional<int64_t> nFlags = std::nullopt);

// Deletes a variable, or with no or an empty name the whole group when nUser may change
// every variable of it. True when something was deleted.
bool ORVA_VARDEL(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                 VarTextArg name = std::nullopt);

struct VarListEntry {
  std::string name;
  VarValue value;  // nil unless values were asked for
};

// Without a group: the names of all groups. With a group: its variables that nUser may
// read, in slot order, with their values when `withValues` (the runtime then builds
// {name, value} pairs). Empty when the group is missing.
std::vector<VarListEntry> ORVA_VARGETLIST(VarStore& store, OwnedVars* owned, int nUser,
                                          VarTextArg group = std::nullopt,
                                          bool withValues = false);

}  // namespace orva
