// The shared variable store: named variables in named groups, shared by all connections.
//
// Variables are counters, flags and short texts that clients use to coordinate. A variable
// may be owned by the connection that created it: it is deleted when that connection goes
// away, and its flags may forbid other connections to change or read it. Nothing is kept on
// disk.
//
// Thread-safety: mutex_VARS guards the whole store, including every connection's OwnedVars.
// Functions marked "REQUIRES: mutex_VARS held" must be called with it locked (the dispatcher
// holds it around the var command); the others take it themselves. Lock order: the
// connection table's mutex before mutex_VARS, never the reverse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace orva {

// Bits of a variable's creation flag character.
inline constexpr uint8_t VAR_CREATE = 1;     // the command may create a missing variable
inline constexpr uint8_t VAR_OWN = 2;        // owned by its creator, deleted with it
inline constexpr uint8_t VAR_DENYWRITE = 4;  // with VAR_OWN: others may not change it
inline constexpr uint8_t VAR_DENYREAD = 8;   // with VAR_OWN: others may not read it
// Bit of the reply flag character: answer with the value before the change.
inline constexpr uint8_t VAR_PREVIOUS = 1;

// Access test masks (orva_var_accessdeny).
inline constexpr uint8_t kVarMaskWrite = VAR_CREATE | VAR_DENYWRITE;  // set, del
inline constexpr uint8_t kVarMaskIncDec = VAR_DENYWRITE;              // inc, dec
inline constexpr uint8_t kVarMaskRead = VAR_DENYREAD;                 // get, list values

// Value types.
inline constexpr char kVarLogical = '1';
inline constexpr char kVarInteger = '2';
inline constexpr char kVarString = '3';

inline constexpr uint16_t kVarsOwnMax = 50;  // uiVarsOwnMax: owned variables per connection
inline constexpr uint32_t kDefaultVarsMax = 10000;
inline constexpr uint16_t kDefaultVarLenMax = 10000;

// A variable's value as the expression runtime sees it: nil (no type), logical, integer,
// string.
using VarValue = std::variant<std::monostate, bool, int32_t, std::string>;

struct VarItem {
  std::optional<std::string> szName;  // none: a free slot
  uint16_t uiUser = 0;                // owner's connection index + 1; 0 when not owned
  char cType = 0;                     // kVarLogical/Integer/String; 0 while untyped
  uint8_t cFlag = 0;                  // creation flag character, kept for life
  int32_t lValue = 0;                 // logical 0/1, integer value, or string length
  std::string pData;                  // string value

  bool inUse() const { return szName.has_value(); }
  bool owned() const { return (cFlag & VAR_OWN) != 0; }
};

struct VarGroup {
  std::optional<std::string> szName;  // none: a free slot
  uint16_t uiItems = 0;               // slots in use
  std::vector<VarItem> pItems;        // size() is uiAlloc

  bool inUse() const { return szName.has_value(); }
  uint16_t uiAlloc() const { return static_cast<uint16_t>(pItems.size()); }
};

// Where a variable lives: its group slot and its slot in the group (-1: none).
struct VarSlot {
  int group = -1;
  int item = -1;
};

// The variables one connection owns, in creation order, as (group slot + 1, item slot + 1).
// Embedded in the connection's record; guarded by mutex_VARS. It must stay at one address
// and outlive its variables: call VarStore::orva_varsown_release before destroying it.
struct OwnedVars {
  struct Entry {
    uint16_t group;
    uint16_t item;
  };
  std::vector<Entry> pOwnedVars;  // room for kVarsOwnMax once the first entry is made

  OwnedVars() = default;
  OwnedVars(const OwnedVars&) = delete;
  OwnedVars& operator=(const OwnedVars&) = delete;
  uint16_t uiOwnedVars() const { return static_cast<uint16_t>(pOwnedVars.size()); }
};

class VarStore {
 public:
  // `varsMax` is MAX_VARS_NUMBER (limit on allocated slots for the var command),
  // `varLenMax` is MAX_VAR_SIZE (longest string value).
  explicit VarStore(uint32_t varsMax = kDefaultVarsMax, uint16_t varLenMax = kDefaultVarLenMax);
  VarStore(const VarStore&) = delete;
  VarStore& operator=(const VarStore&) = delete;

  std::mutex mutex_VARS;

  // REQUIRES: mutex_VARS held. The variable `name` of `group`, or nullptr. `slot->group` is
  // set whenever the group exists; an empty `name` looks for the group alone.
  VarItem* orva_var_find(std::string_view group, std::string_view name, VarSlot* slot);

  // REQUIRES: mutex_VARS held. Creates an untyped variable (the group too when
  // `groupSlot` is -1) with flag character `flag`; with VAR_OWN it belongs to connection
  // `iUserIndex`, whose list is `owned`. Returns its slot, or none when the connection owns
  // kVarsOwnMax variables already or the tables are full.
  std::optional<VarSlot> orva_var_create(OwnedVars& owned, int iUserIndex, int groupSlot,
                                         std::string_view group, std::string_view name,
                                         uint8_t flag);

  // Whether a deletion updates the owning connection's list (not when that connection is
  // being released, or the store is).
  enum class OwnerList { kUpdate, kLeave };
  // REQUIRES: mutex_VARS held. Deletes one variable; nothing when the slot is free.
  void orva_var_del(OwnerList ownerList, VarSlot slot);
  // REQUIRES: mutex_VARS held. Deletes a group and all its variables.
  void orva_var_delgroup(int groupSlot);

  // REQUIRES: mutex_VARS held (as everything that touches a VarItem).
  static void orva_var_set_str(VarItem& var, std::string_view text);
  // Length of the value's text form; -1 for an untyped variable.
  static int orva_var_len(const VarItem& var);
  // The answer form "+" type ";" value text ";"; with `limit` not 0 the value text is cut to
  // limit - 1 characters. None for an untyped variable.
  static std::optional<std::string> orva_var_get(const VarItem& var, uint32_t limit = 0);
  // True when connection `iUserIndex` is refused: the variable is owned by another
  // connection and its flags share a bit with `mask`.
  static bool orva_var_accessdeny(int iUserIndex, const VarItem& var, uint8_t mask);
  static VarValue orva_var_ret(const VarItem& var);

  // Takes mutex_VARS. Deletes every variable connection `iUserIndex` owns (their groups stay)
  // and frees its list. Called when a connection closes.
  void orva_varsown_release(OwnedVars& owned, int iUserIndex);
  // Takes mutex_VARS. Frees the whole store (server shutdown).
  void orva_vars_release();

  // REQUIRES: mutex_VARS held.
  const std::vector<VarGroup>& groups() const { return pVarGroups; }
  VarGroup& group(int slot) { return pVarGroups[static_cast<size_t>(slot)]; }
  VarItem& item(VarSlot slot) {
    return group(slot.group).pItems[static_cast<size_t>(slot.item)];
  }
  uint16_t uiVarGroupsAlloc() const { return static_cast<uint16_t>(pVarGroups.size()); }
  uint16_t uiVarGroupsCurr() const { return uiVarGroupsCurr_; }
  uint32_t ulVarsCurr() const { return ulVarsCurr_; }
  uint32_t ulVarsMax() const { return ulVarsMax_; }
  uint16_t uiVarLenMax() const { return uiVarLenMax_; }
  // A description of the first broken invariant of the tables, or an empty text.
  std::string invariantViolation() const;

 private:
  static constexpr size_t kGrowStep = 10;
  // Slot numbers + 1 travel as 16-bit numbers, so tables stop short of 65535 slots.
  static constexpr size_t kMaxSlots = 65530;

  // REQUIRES: mutex_VARS held.
  std::optional<int> createGroupLocked(std::string_view name);
  void forgetOwnedEntry(const VarItem& var, VarSlot slot);

  std::vector<VarGroup> pVarGroups;  // size() is uiVarGroupsAlloc
  uint16_t uiVarGroupsCurr_ = 0;
  uint32_t ulVarsCurr_ = 0;
  const uint32_t ulVarsMax_;
  const uint16_t uiVarLenMax_;
  // The lists of connections that own variables, by connection index, so a deletion by any
  // connection can update the owner's list.
  std::unordered_map<int, OwnedVars*> owners_;
};

}  // namespace orva
