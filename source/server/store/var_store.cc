/*
 * Holds groups, and variables within groups, in growing vectors of slots. Deletion blanks a slot
 * and creation reuses the first blank one, without shifting the others, because owner lists refer
 * to variables by slot number. An owned variable is recorded twice, by uiUser in the item and by
 * an entry in its owner's list, and owners_ leads from one to the other so that any connection's
 * deletion can keep both in step. ulVarsCurr_ counts allocated slots, not variables in use.
 * invariantViolation spells out how these records must agree.
 */
#include "server/store/var_store.h"

#include <algorithm>
#include <string>

namespace orva {

namespace {

// Connection indexes travel as index + 1 in 16 bits, 0 meaning "no owner".
constexpr int kMaxUserIndex = 65534;

// Text form shared by orva_var_len and orva_var_get, so the length reported matches the uncut text
// sent.
std::string valueText(const VarItem& var) {
  switch (var.cType) {
    case kVarLogical:
      return var.lValue ? "1" : "0";
    case kVarInteger:
      return std::to_string(var.lValue);
    case kVarString:
      return var.pData;
    default:
      return {};
  }
}

}  // namespace

VarStore::VarStore(uint32_t varsMax, uint16_t varLenMax)
    : ulVarsMax_(varsMax), uiVarLenMax_(varLenMax) {}

// Resets the slot first, so the result tells three cases apart: {-1, -1} for no group, {g, -1} for
// a group without the variable, {g, i} for a hit. Names are compared exactly, including case. The
// pointer is good only until the tables change.
VarItem* VarStore::orva_var_find(std::string_view group, std::string_view name,
                                 VarSlot* slot) {
  *slot = VarSlot{};
  if (group.empty()) return nullptr;
  for (size_t g = 0; g < pVarGroups.size(); ++g) {
    VarGroup& candidate = pVarGroups[g];
    if (!candidate.inUse() || *candidate.szName != group) continue;
    slot->group = static_cast<int>(g);
    if (name.empty()) return nullptr;
    for (size_t i = 0; i < candidate.pItems.size(); ++i) {
      VarItem& var = candidate.pItems[i];
      if (var.inUse() && *var.szName == name) {
        slot->item = static_cast<int>(i);
        return &var;
      }
    }
    // Group names are unique, so no later group can hold the variable.
    return nullptr;
  }
  return nullptr;
}

std::optional<int> VarStore::createGroupLocked(std::string_view name) {
  // Growing when every slot is taken guarantees that the search below finds a free one, so its
  // result is used without a test.
  if (uiVarGroupsCurr_ == pVarGroups.size()) {
    // Sizes run 10, 20 and so on up to 65530; the next step would pass kMaxSlots and is refused.
    if (pVarGroups.size() + kGrowStep > kMaxSlots) return std::nullopt;
    pVarGroups.resize(pVarGroups.size() + kGrowStep);
  }
  const auto freeSlot = std::find_if(pVarGroups.begin(), pVarGroups.end(),
                                     [](const VarGroup& g) { return !g.inUse(); });
  VarGroup& group = *freeSlot;
  group.szName = std::string(name);
  group.uiItems = 0;
  group.pItems.assign(kGrowStep, VarItem{});
  ++uiVarGroupsCurr_;
  // All ten new slots count at once, though the group holds no variable yet.
  ulVarsCurr_ += kGrowStep;
  return static_cast<int>(freeSlot - pVarGroups.begin());
}

// Does not look for an existing variable of that name; the caller must have searched first, or the
// names would stop being unique.
std::optional<VarSlot> VarStore::orva_var_create(OwnedVars& owned, int iUserIndex,
                                                 int groupSlot, std::string_view group,
                                                 std::string_view name, uint8_t flag) {
  const bool own = (flag & VAR_OWN) != 0;
  // Tested before any table is touched, so a refused owner leaves no empty group behind. The
  // highest index allowed, 65533, is stored as 65534 and fits uiUser; -1 would be stored as 0,
  // which means no owner.
  if (own && (owned.uiOwnedVars() >= kVarsOwnMax || iUserIndex < 0 ||
              iUserIndex >= kMaxUserIndex)) {
    return std::nullopt;
  }
  if (groupSlot < 0) {
    const auto created = createGroupLocked(group);
    if (!created) return std::nullopt;
    groupSlot = *created;
  }
  // Taken only now, because createGroupLocked may resize pVarGroups and move the groups.
  VarGroup& g = pVarGroups[static_cast<size_t>(groupSlot)];
  if (g.uiItems == g.pItems.size()) {
    // Cannot fail for a group made just above, which starts with ten free slots.
    if (g.pItems.size() + kGrowStep > kMaxSlots) return std::nullopt;
    g.pItems.resize(g.pItems.size() + kGrowStep);
    ulVarsCurr_ += kGrowStep;
  }
  const auto freeSlot = std::find_if(g.pItems.begin(), g.pItems.end(),
                                     [](const VarItem& v) { return !v.inUse(); });
  *freeSlot = VarItem{};
  freeSlot->szName = std::string(name);
  freeSlot->cFlag = flag;
  ++g.uiItems;
  const VarSlot slot{groupSlot, static_cast<int>(freeSlot - g.pItems.begin())};

  if (own) {
    freeSlot->uiUser = static_cast<uint16_t>(iUserIndex + 1);
    // Reserving the full allowance once means later entries never move the list's storage.
    if (owned.pOwnedVars.capacity() < kVarsOwnMax) owned.pOwnedVars.reserve(kVarsOwnMax);
    // Both numbers are stored plus 1: group slot 0, item slot 3 becomes {1, 4}. forgetOwnedEntry
    // and orva_varsown_release undo the same shift.
    owned.pOwnedVars.push_back(
        {static_cast<uint16_t>(slot.group + 1), static_cast<uint16_t>(slot.item + 1)});
    // Keeps a plain pointer to the connection's list, which is why that list must not move while
    // it is registered.
    owners_[iUserIndex] = &owned;
  }
  return slot;
}

// Reads the owner from `var`, so it must run before the item is blanked.
void VarStore::forgetOwnedEntry(const VarItem& var, VarSlot slot) {
  const auto owner = owners_.find(static_cast<int>(var.uiUser) - 1);
  if (owner == owners_.end()) return;
  auto& entries = owner->second->pOwnedVars;
  const auto entry = std::find_if(entries.begin(), entries.end(), [&](const OwnedVars::Entry& e) {
    return e.group == slot.group + 1 && e.item == slot.item + 1;
  });
  if (entry != entries.end()) entries.erase(entry);  // later entries move up, order kept
}

// The slot stays allocated and the group stays even when its last variable goes, so ulVarsCurr_
// does not change here.
void VarStore::orva_var_del(OwnerList ownerList, VarSlot slot) {
  VarGroup& g = pVarGroups[static_cast<size_t>(slot.group)];
  VarItem& var = g.pItems[static_cast<size_t>(slot.item)];
  if (!var.inUse()) return;
  if (var.owned() && ownerList == OwnerList::kUpdate) forgetOwnedEntry(var, slot);
  var = VarItem{};
  --g.uiItems;
}

void VarStore::orva_var_delgroup(int groupSlot) {
  VarGroup& g = pVarGroups[static_cast<size_t>(groupSlot)];
  if (!g.inUse()) return;
  // Must precede the reset below, which empties pItems and with it the size to subtract.
  ulVarsCurr_ -= g.uiAlloc();
  for (size_t i = 0; i < g.pItems.size(); ++i) {
    // The variables may belong to several connections; deleting them one by one removes each from
    // its own owner's list.
    orva_var_del(OwnerList::kUpdate, {groupSlot, static_cast<int>(i)});
  }
  g = VarGroup{};
  --uiVarGroupsCurr_;
}

// Sets neither the type nor a length limit; ORVA_VARSET tests the size before the call and sets
// cType after it.
void VarStore::orva_var_set_str(VarItem& var, std::string_view text) {
  var.pData.assign(text);
  var.lValue = static_cast<int32_t>(text.size());
}

// Integer -12 gives 3 and an empty string 0, which keeps -1 free for untyped variables.
int VarStore::orva_var_len(const VarItem& var) {
  if (var.cType == 0) return -1;
  return static_cast<int>(valueText(var).size());
}

std::optional<std::string> VarStore::orva_var_get(const VarItem& var, uint32_t limit) {
  if (var.cType == 0) return std::nullopt;
  std::string text = valueText(var);
  // The limit counts one place beyond the text: with limit 4, "abcdef" is cut to "abc" and the
  // answer is "+3;abc;". Limit 7 leaves it whole.
  if (limit != 0 && limit < text.size() + 1) text.resize(limit - 1);
  std::string answer = "+";
  answer.push_back(var.cType);
  answer.push_back(';');
  answer.append(text);
  answer.push_back(';');
  return answer;
}

// Without VAR_OWN the deny flags have no effect, and the owner itself is never refused. An owner
// with index 4 is stored as 5, hence the + 1.
bool VarStore::orva_var_accessdeny(int iUserIndex, const VarItem& var, uint8_t mask) {
  return var.owned() && (var.cFlag & mask) != 0 && var.uiUser != iUserIndex + 1;
}

VarValue VarStore::orva_var_ret(const VarItem& var) {
  switch (var.cType) {
    case kVarLogical:
      return var.lValue != 0;
    case kVarInteger:
      return var.lValue;
    case kVarString:
      return var.pData;
    default:
      return std::monostate{};
  }
}

// The mutex is not recursive, so the caller must not hold it.
void VarStore::orva_varsown_release(OwnedVars& owned, int iUserIndex) {
  std::lock_guard lock(mutex_VARS);
  for (const OwnedVars::Entry& entry : owned.pOwnedVars) {
    const VarSlot slot{entry.group - 1, entry.item - 1};
    if (slot.group >= static_cast<int>(pVarGroups.size())) continue;
    VarGroup& g = pVarGroups[static_cast<size_t>(slot.group)];
    if (slot.item >= static_cast<int>(g.pItems.size())) continue;
    // Only this connection's own variable: a free or reused slot is left alone.
    const VarItem& var = g.pItems[static_cast<size_t>(slot.item)];
    if (var.inUse() && var.owned() && var.uiUser == iUserIndex + 1) {
      // kLeave, because erasing entries from the list being walked would break the loop; the whole
      // list is cleared afterwards.
      orva_var_del(OwnerList::kLeave, slot);
    }
  }
  owned.pOwnedVars.clear();
  owned.pOwnedVars.shrink_to_fit();
  const auto registered = owners_.find(iUserIndex);
  // Unregisters the index only if it still points to this list, so another list registered under
  // the same index survives.
  if (registered != owners_.end() && registered->second == &owned) owners_.erase(registered);
}

void VarStore::orva_vars_release() {
  std::lock_guard lock(mutex_VARS);
  // Clears the owners' lists while owners_ can still reach them; their entries would otherwise
  // name slots that are gone. The store itself can be filled again afterwards.
  for (auto& [index, owned] : owners_) {
    owned->pOwnedVars.clear();
  }
  owners_.clear();
  pVarGroups.clear();
  pVarGroups.shrink_to_fit();
  uiVarGroupsCurr_ = 0;
  ulVarsCurr_ = 0;
}

std::string VarStore::invariantViolation() const {
  size_t groupsInUse = 0;
  uint64_t slots = 0;
  size_t ownedVars = 0;
  for (size_t g = 0; g < pVarGroups.size(); ++g) {
    const VarGroup& group = pVarGroups[g];
    if (!group.inUse()) {
      if (!group.pItems.empty()) return "free group slot " + std::to_string(g) + " has items";
      continue;
    }
    ++groupsInUse;
    slots += group.pItems.size();
    size_t itemsInUse = 0;
    for (size_t i = 0; i < group.pItems.size(); ++i) {
      const VarItem& var = group.pItems[i];
      if (!var.inUse()) continue;
      ++itemsInUse;
      for (size_t j = i + 1; j < group.pItems.size(); ++j) {
        // Free slots have no name and so never equal the name of a variable in use.
        if (group.pItems[j].szName == var.szName) return "duplicate variable " + *var.szName;
      }
      if (!var.owned()) continue;
      ++ownedVars;
      const auto owner = owners_.find(static_cast<int>(var.uiUser) - 1);
      if (owner == owners_.end()) return "owned variable " + *var.szName + " has no owner list";
      const auto& entries = owner->second->pOwnedVars;
      const auto hits = std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.group == g + 1 && e.item == i + 1;
      });
      if (hits != 1) return "owned variable " + *var.szName + " listed " + std::to_string(hits);
    }
    if (itemsInUse != group.uiItems) return "uiItems of group " + *group.szName + " is off";
    for (size_t h = g + 1; h < pVarGroups.size(); ++h) {
      if (pVarGroups[h].szName == group.szName) return "duplicate group " + *group.szName;
    }
  }
  if (groupsInUse != uiVarGroupsCurr_) return "uiVarGroupsCurr is off";
  if (slots != ulVarsCurr_) return "ulVarsCurr is off";
  size_t listed = 0;
  for (const auto& [index, owned] : owners_) listed += owned->pOwnedVars.size();
  // Each owned variable was found exactly once above, so a larger total can only come from entries
  // without a variable.
  if (listed != ownedVars) return "owner lists hold stale entries";
  return {};
}

}  // namespace orva
