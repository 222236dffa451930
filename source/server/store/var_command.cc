/*
 * Runs one variable sub-command of a client request and builds its reply text. The text is split
 * into a sub-command and fields, run() picks the handler by name, and the handler looks the
 * variable or group up in the store, checks this user's access where values are read or changed,
 * and then acts. Set, inc and dec share findOrCreate and previousValue, through which the flags
 * field can ask for creation and for the old value as the reply.
 */
#include "server/store/var_command.h"

#include "common/param_fields.h"

#include <array>
#include <cstdint>
#include <limits>

namespace orva {

namespace {

constexpr std::string_view kOk = "++++";
constexpr std::string_view kErr2 = "-002";  // malformed request
constexpr std::string_view kErr3 = "-003";  // no such variable, or no room
constexpr std::string_view kErr4 = "-004";  // type mismatch or no value
constexpr std::string_view kErrAcc = "-ACC";

constexpr uint8_t kLowestFlagChar = 32;
constexpr size_t kMaxLimitDigits = 3;

// The sub-command and up to four fields, each ended by ';'; `count` is 6 when a further ';'
// follows the fourth field.
using VarParams = ParamFields<4>;

// The three characters of a flags field; missing ones read as 0.
struct Flags {
  uint8_t type = 0;
  uint8_t create = 0;
  uint8_t reply = 0;
  // Missing characters read as 0, below 32, so this also rejects a flags field shorter than three
  // characters.
  bool printable() const { return create >= kLowestFlagChar && reply >= kLowestFlagChar; }
  bool wantsPrevious() const { return (reply & VAR_PREVIOUS) != 0; }
};

Flags readFlags(std::string_view field) {
  auto at = [&](size_t i) -> uint8_t {
    return i < field.size() ? static_cast<uint8_t>(field[i]) : uint8_t{0};
  };
  return {at(0), at(1), at(2)};
}

// A signed decimal number as clients write it: optional blanks and sign, then digits up to
// the first other character. A text without digits gives 0; values beyond 32 bits saturate.
int32_t parseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at every digit keeps value at 2147483648 or less, so the next value * 10 cannot
    // overflow 64 bits however many digits follow.
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), kLimit);
  }
  // The limit is one above the positive maximum because -2147483648 is a valid result; without a
  // minus sign the value stops at 2147483647.
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, kLimit - 1));
}

// The limit of "list": one to three leading decimal digits; 0 otherwise.
uint32_t parseLimit(std::string_view field) {
  // Length is tested before content: "12x" gives 12, but "1000" gives 0, which list takes as names
  // only.
  if (field.empty() || field.size() > kMaxLimitDigits) return 0;
  uint32_t limit = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    limit = limit * 10 + static_cast<uint32_t>(c - '0');
  }
  return limit;
}

// Holds references to the store and the caller's owned variables, so it must not outlive the call
// it is built for.
class VarCommand {
 public:
  VarCommand(VarStore& store, OwnedVars& owned, int iUserIndex)
      : store_(store), owned_(owned), user_(iUserIndex) {}

  std::string run(std::string_view params) {
    const VarParams p = splitParamFields<4>(params);
    // count includes the sub-command, so this asks for at least two fields; set, inc and dec ask
    // for more themselves.
    if (p.count < 3) return std::string(kErr2);
    if (p.first == "set") return set(p);
    if (p.first == "get") return get(p);
    if (p.first == "inc") return incDec(p, +1);
    if (p.first == "dec") return incDec(p, -1);
    if (p.first == "del") return del(p);
    if (p.first == "list") return list(p);
    return std::string(kErr2);
  }

 private:
  // Finds the variable, creating it when the flags allow and the store has room.
  // Returns the error reply when there is none afterwards.
  std::optional<std::string_view> findOrCreate(std::string_view group, std::string_view name,
                                               uint8_t createFlag, VarItem** var) {
    VarSlot slot;
    *var = store_.orva_var_find(group, name, &slot);
    // An existing variable needs neither the create flag nor free room in the store.
    if (*var != nullptr) return std::nullopt;
    if ((createFlag & VAR_CREATE) == 0 || store_.ulVarsCurr() >= store_.ulVarsMax()) {
      return kErr3;
    }
    // The failed lookup has still filled slot.group, which tells the store where the new variable
    // goes.
    const auto created = store_.orva_var_create(owned_, user_, slot.group, group, name,
                                                createFlag);
    if (!created) return kErr3;
    *var = &store_.item(*created);
    return std::nullopt;
  }

  // The value before a change, when asked for and when this connection may read it.
  std::optional<std::string> previousValue(const VarItem& var, const Flags& flags) const {
    // Being denied the old value does not stop the change; the caller then replies "++++" instead.
    if (!flags.wantsPrevious() || VarStore::orva_var_accessdeny(user_, var, kVarMaskRead)) {
      return std::nullopt;
    }
    return VarStore::orva_var_get(var);
  }

  std::string set(const VarParams& p) {
    const std::string_view group = p.field[0], name = p.field[1], value = p.field[2];
    const Flags flags = readFlags(p.field[3]);
    if (p.count < 5 || group.empty() || name.empty() || flags.type <= '0' ||
        !flags.printable()) {
      return std::string(kErr2);
    }
    VarItem* var = nullptr;
    if (auto error = findOrCreate(group, name, flags.create, &var)) return std::string(*error);
    // A variable keeps its type once set: only a cType of 0 accepts whatever type the flags name.
    if (var->cType != 0 && static_cast<uint8_t>(var->cType) != flags.type) {
      return std::string(kErr4);
    }
    if (VarStore::orva_var_accessdeny(user_, *var, kVarMaskWrite)) return std::string(kErrAcc);
    if (flags.type == kVarString && value.size() > store_.uiVarLenMax()) {
      return std::string(kErr3);
    }
    // Keeps higher types away from the switch, whose default branch stores the value as text.
    if (flags.type > kVarString) return std::string(kErr2);

    // Must be read before the switch overwrites the value and before cType changes.
    std::optional<std::string> previous = previousValue(*var, flags);
    switch (flags.type) {
      case kVarLogical:
        // Only a leading '0' means false: "0" and "007" store 0, while "", "1" and "no" store 1.
        var->lValue = value.empty() || value.front() != '0' ? 1 : 0;
        break;
      case kVarInteger:
        var->lValue = parseInteger(value);
        break;
      default:
        VarStore::orva_var_set_str(*var, value);
        break;
    }
    var->cType = static_cast<char>(flags.type);
    return previous ? std::move(*previous) : std::string(kOk);
  }

  std::string get(const VarParams& p) {
    VarSlot slot;
    // An empty name is not looked up here; del and list use one to address a whole group.
    const VarItem* var = p.field[1].empty() ? nullptr
                                            : store_.orva_var_find(p.field[0], p.field[1], &slot);
    if (var == nullptr) return std::string(kErr3);
    if (VarStore::orva_var_accessdeny(user_, *var, kVarMaskRead)) return std::string(kErrAcc);
    auto answer = VarStore::orva_var_get(*var);
    return answer ? std::move(*answer) : std::string(kErr4);
  }

  std::string incDec(const VarParams& p, int step) {
    const std::string_view group = p.field[0], name = p.field[1];
    const Flags flags = readFlags(p.field[2]);
    if (p.count < 4 || group.empty() || name.empty() || flags.type != kVarInteger ||
        !flags.printable()) {
      return std::string(kErr2);
    }
    VarSlot slot;
    VarItem* var = store_.orva_var_find(group, name, &slot);
    // Only a variable that was missing is set to integer 0, so its first inc leaves 1 and its
    // first dec -1; an existing one must already be an integer.
    if (var == nullptr) {
      if (auto error = findOrCreate(group, name, flags.create, &var)) return std::string(*error);
      var->cType = kVarInteger;
      var->lValue = 0;
    }
    if (var->cType != kVarInteger) return std::string(kErr4);
    if (VarStore::orva_var_accessdeny(user_, *var, kVarMaskIncDec)) return std::string(kErrAcc);

    std::optional<std::string> previous = previousValue(*var, flags);
    // Wraps at 32 bits.
    var->lValue = static_cast<int32_t>(static_cast<uint32_t>(var->lValue) +
                                       static_cast<uint32_t>(step));
    return previous ? std::move(*previous) : std::string(kOk);
  }

  std::string del(const VarParams& p) {
    const std::string_view group = p.field[0], name = p.field[1];
    VarSlot slot;
    VarItem* var = store_.orva_var_find(group, name, &slot);
    if (var != nullptr) {
      if (VarStore::orva_var_accessdeny(user_, *var, kVarMaskWrite)) return std::string(kErrAcc);
      store_.orva_var_del(VarStore::OwnerList::kUpdate, slot);
      return std::string(kOk);
    }
    // With a name given, a miss is an error. With an empty name the whole group is meant, and a
    // group that does not exist counts as already deleted.
    if (!name.empty()) return std::string(kErr3);
    if (slot.group < 0) return std::string(kOk);
    // The variables are checked before any is deleted, so one denial leaves the group whole.
    for (const VarItem& item : store_.group(slot.group).pItems) {
      if (item.inUse() && VarStore::orva_var_accessdeny(user_, item, kVarMaskWrite)) {
        return std::string(kErrAcc);
      }
    }
    store_.orva_var_delgroup(slot.group);
    return std::string(kOk);
  }

  std::string list(const VarParams& p) {
    std::string answer = "+";
    // Without a group the reply is the group names, such as "+a;b;", and unlike the variable list
    // it has no closing CR LF.
    if (p.field[0].empty()) {
      for (const VarGroup& g : store_.groups()) {
        if (!g.inUse()) continue;
        answer.append(*g.szName);
        answer.push_back(';');
      }
      return answer;
    }
    VarSlot slot;
    // The empty name serves only to fill slot.group; the returned pointer is not needed.
    store_.orva_var_find(p.field[0], {}, &slot);
    if (slot.group < 0) return std::string(kErr2);
    const uint32_t limit = parseLimit(p.field[2]);
    for (const VarItem& var : store_.group(slot.group).pItems) {
      if (!var.inUse()) continue;
      answer.append(*var.szName);
      // With limit 0 the reply is names only, as in "+x;y;" and CR LF. Otherwise further fields
      // follow each name, and a variable this user may not read still shows its name but not its
      // value.
      if (limit == 0) {
        answer.push_back(';');
      } else if (VarStore::orva_var_accessdeny(user_, var, kVarMaskRead)) {
        answer.append(";C;;");
      } else if (auto value = VarStore::orva_var_get(var, limit)) {
        answer.push_back(';');
        answer.append(*value, 1);  // without its leading "+"
      } else {
        answer.append(";;;");  // untyped: empty type and value
      }
    }
    answer.append("\r\n");
    return answer;
  }

  VarStore& store_;
  OwnedVars& owned_;
  const int user_;
};

}  // namespace

std::string orva_Variables(VarStore& store, OwnedVars& owned, int iUserIndex,
                           std::string_view params) {
  return VarCommand(store, owned, iUserIndex).run(params);
}

}  // namespace orva
