/*
 * Checks the arguments, takes mutex_VARS, then works on the store by slot lookup, access test and
 * value conversion. Setting and counting share findOrCreate, so a missing variable is made on the
 * way, and both finish in readableValue, which tests read access apart from write access. A
 * refused change is therefore no error: the caller gets the unchanged value, or nil if it may not
 * read it. The argument tests come before the lock, and `owned` is dereferenced only after them.
 */
#include "server/store/var_functions.h"

#include <mutex>

namespace orva {

namespace {

// A variable to change, found or created with `flag`; nullptr when there is none.
// Names must not be empty: a variable with an empty name could never be found again.
// REQUIRES: store.mutex_VARS held.
VarItem* findOrCreate(VarStore& store, OwnedVars& owned, int nUser, std::string_view group,
                      std::string_view name, uint8_t flag, bool* created) {
  *created = false;
  if (group.empty() || name.empty()) return nullptr;
  VarSlot slot;
  if (VarItem* var = store.orva_var_find(group, name, &slot)) return var;
  // A missing group leaves slot.group at -1, which tells orva_var_create to make the group as
  // well. The new variable is still untyped; the caller gives it a type.
  const auto made = store.orva_var_create(owned, nUser, slot.group, group, name, flag);
  if (!made) return nullptr;
  *created = true;
  // Points into the group's vector, so it must not be kept past the lock or across a later
  // creation, which may move the items.
  return &store.item(*made);
}

// Only the low 8 bits count: 0x102 becomes 2, VAR_OWN. No flags means 0, a variable without owner
// that every connection may read and change.
uint8_t creationFlag(std::optional<int64_t> nFlags) {
  return nFlags ? static_cast<uint8_t>(*nFlags & 0xFF) : 0;
}

// The value a caller gets back: nothing of a variable it may not read.
VarValue readableValue(int nUser, const VarItem& var) {
  if (VarStore::orva_var_accessdeny(nUser, var, kVarMaskRead)) return std::monostate{};
  return VarStore::orva_var_ret(var);
}

VarValue incDec(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group, VarTextArg name,
                std::optional<int64_t> nFlags, int step) {
  if (owned == nullptr || !group || !name) return std::monostate{};
  std::lock_guard lock(store.mutex_VARS);
  bool created = false;
  // nullptr covers empty names, full tables and a connection that already owns kVarsOwnMax
  // variables; all of them end as nil.
  VarItem* var = findOrCreate(store, *owned, nUser, *group, *name, creationFlag(nFlags), &created);
  if (var == nullptr) return std::monostate{};
  // A new variable is untyped and would fail the integer test below. Starting it as integer 0
  // makes a first increment return 1 and a first decrement -1.
  if (created) {
    var->cType = kVarInteger;
    var->lValue = 0;
  }
  // Logicals and strings are returned unchanged. The mask here lacks VAR_CREATE, so with flag 3
  // (VAR_CREATE and VAR_OWN) other connections may count the variable but not set it.
  if (var->cType == kVarInteger && !VarStore::orva_var_accessdeny(nUser, *var, kVarMaskIncDec)) {
    // Unsigned addition makes the counter wrap, where signed overflow would be undefined:
    // 2147483647 plus 1 gives -2147483648.
    var->lValue = static_cast<int32_t>(static_cast<uint32_t>(var->lValue) +
                                       static_cast<uint32_t>(step));
  }
  return readableValue(nUser, *var);
}

}  // namespace

VarValue ORVA_VARGET(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                     VarTextArg name) {
  if (owned == nullptr || !group || !name || name->empty()) return std::monostate{};
  std::lock_guard lock(store.mutex_VARS);
  VarSlot slot;
  const VarItem* var = store.orva_var_find(*group, *name, &slot);
  if (var == nullptr) return std::monostate{};
  return readableValue(nUser, *var);
}

VarValue ORVA_VARSET(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                     VarTextArg name, const VarValue& value, std::optional<int64_t> nFlags) {
  if (owned == nullptr || !group || !name) return std::monostate{};
  std::lock_guard lock(store.mutex_VARS);
  bool created = false;
  VarItem* var = findOrCreate(store, *owned, nUser, *group, *name, creationFlag(nFlags), &created);
  if (var == nullptr) return std::monostate{};
  // Nil or a string over the limit matches no branch below: an existing variable keeps its value
  // and type, while one just created stays in the store untyped and reads as nil.
  if (!VarStore::orva_var_accessdeny(nUser, *var, kVarMaskWrite)) {
    if (const bool* logical = std::get_if<bool>(&value)) {
      var->pData.clear();
      var->lValue = *logical ? 1 : 0;
      var->cType = kVarLogical;
    } else if (const int32_t* number = std::get_if<int32_t>(&value)) {
      var->pData.clear();
      var->lValue = *number;
      var->cType = kVarInteger;
    } else if (const std::string* text = std::get_if<std::string>(&value);
               text != nullptr && text->size() <= store.uiVarLenMax()) {
      VarStore::orva_var_set_str(*var, *text);
      var->cType = kVarString;
    }
  }
  return readableValue(nUser, *var);
}

VarValue ORVA_VARINCR(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                      VarTextArg name, std::optional<int64_t> nFlags) {
  return incDec(store, owned, nUser, group, name, nFlags, +1);
}

VarValue ORVA_VARDECR(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                      VarTextArg name, std::optional<int64_t> nFlags) {
  return incDec(store, owned, nUser, group, name, nFlags, -1);
}

bool ORVA_VARDEL(VarStore& store, OwnedVars* owned, int nUser, VarTextArg group,
                 VarTextArg name) {
  if (owned == nullptr || !group) return false;
  std::lock_guard lock(store.mutex_VARS);
  const std::string_view varName = name.value_or(std::string_view());
  VarSlot slot;
  // With an empty name the lookup returns nullptr but still fills slot.group, which the group
  // deletion below relies on.
  if (VarItem* var = store.orva_var_find(*group, varName, &slot)) {
    if (VarStore::orva_var_accessdeny(nUser, *var, kVarMaskWrite)) return false;
    store.orva_var_del(VarStore::OwnerList::kUpdate, slot);
    return true;
  }
  if (!varName.empty() || slot.group < 0) return false;
  // Every variable is tested before the first is deleted, so a refusal leaves the group whole.
  for (const VarItem& item : store.group(slot.group).pItems) {
    if (item.inUse() && VarStore::orva_var_accessdeny(nUser, item, kVarMaskWrite)) return false;
  }
  store.orva_var_delgroup(slot.group);
  return true;
}

std::vector<VarListEntry> ORVA_VARGETLIST(VarStore& store, OwnedVars* owned, int nUser,
                                          VarTextArg group, bool withValues) {
  std::vector<VarListEntry> out;
  if (owned == nullptr) return out;
  std::lock_guard lock(store.mutex_VARS);
  // Group names are listed without an access test; VAR_DENYREAD hides variables, not the group
  // that holds them.
  if (!group) {
    for (const VarGroup& g : store.groups()) {
      if (g.inUse()) out.push_back({*g.szName, std::monostate{}});
    }
    return out;
  }
  VarSlot slot;
  // Called for slot.group alone; the empty name makes the returned pointer nullptr in every case.
  store.orva_var_find(*group, {}, &slot);
  if (slot.group < 0) return out;
  for (const VarItem& var : store.group(slot.group).pItems) {
    if (!var.inUse() || VarStore::orva_var_accessdeny(nUser, var, kVarMaskRead)) continue;
    out.push_back({*var.szName, withValues ? VarStore::orva_var_ret(var) : VarValue{}});
  }
  return out;
}

}  // namespace orva
