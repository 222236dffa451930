/*
 * Computes totals over the current work area in one pass and sends them as a text reply. Both
 * commands turn the item list into TotalItem entries, let prepareWalk read the order, FOR
 * condition and key range, and hand walk a lambda that adds the matching records to running
 * totals. Blocks compile and run under orva_Protected, and a failure shows in user.bRuntimeError;
 * the commands test it before the walk and again before replying, so a failed pass sends an error
 * instead of partial totals. Without a current area they only log and send no answer.
 */
#include "server/command/aggregate.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rdd/work_area.h"
#include "server/command/filter.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/log.h"
#include "server/protect.h"
#include "server/registry/area_env.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"
#include "xbase/date.h"
#include "xbase/expression.h"
#include "xbase/numeric.h"

namespace orva {

namespace {

constexpr size_t kOrderNameMax = 15;
constexpr size_t kFieldNameMax = 11;

// One entry of the item list. kind: -1 count, > 0 a field number, 0 an expression.
struct TotalItem {
  int kind = 0;
  xbase::Value block;  // nil: an expression that is not numeric (its total stays 0)
  // Decimals of the printed total. A field's come from its definition; an expression starts at 0
  // and takes them from the values met during the walk.
  int decimals = 0;
};

// A running total: an integer until a value with decimals arrives.
struct Total {
  bool isDouble = false;
  int64_t i = 0;
  double d = 0;
  void addInteger(int64_t v) {
    if (isDouble) d += static_cast<double>(v);
    else i += v;
  }
  // After 3 and 4 the total is i = 7; a following 1.5 first copies 7 into d and then gives 8.5.
  // From then on integers are added to d as well, so i is stale once isDouble is set.
  void addDouble(double v) {
    if (!isDouble) {
      isDouble = true;
      d = static_cast<double>(i);
    }
    d += v;
  }
};

// orvaPutDouble: the number's text with exactly `dec` decimals, no leading blanks.
std::string putDouble(double d, int dec) {
  std::string s = xbase::formatNumber(xbase::Value::numberDec(d, dec), -1, -1);
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string totalText(const Total& t, int dec) { return t.isDouble ? putDouble(t.d, dec) : std::to_string(t.i); }

// orva_mkCodeBlock under the error module: nil for an empty text or one that does not compile.
xbase::Value makeBlock(UserRecord& user, std::string_view text) {
  xbase::Value block;
  orva_Protected(&user, [&] {
    if (std::optional<xbase::Value> b = orva_mkCodeBlock(text.data(), text.size())) block = std::move(*b);
  });
  return block;
}

char exprType(UserRecord& user, std::string_view text) { return orva_ExprGetType(&user, text.data(), text.size()); }

int fieldOf(rdd::WorkArea* wa, std::string_view name) {
  // A longer name is not looked up, so buildItems goes on to try it as an expression.
  return name.size() <= kFieldNameMax && !name.empty() ? wa->fieldIndex(name) : 0;
}

// The items of the comma-separated list; `keepOthers` keeps non-numeric expressions (sum).
std::vector<TotalItem> buildItems(UserRecord& user, rdd::WorkArea* wa, std::string_view list, bool keepOthers) {
  std::vector<TotalItem> items;
  items.reserve(10);
  size_t at = 0;
  // With <= an empty list, or the empty text after a trailing comma, still counts as one entry.
  // For "A,B" the position goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string_view entry = list.substr(at, comma - at);
    at = comma + 1;
    TotalItem item;
    if (entry.size() <= kFieldNameMax && !entry.empty() && entry[0] == '#') {
      item.kind = -1;
    } else if (const int field = fieldOf(wa, entry); field > 0) {
      // Fields are tried before expressions, so a plain field name is read straight from the
      // record with no block to evaluate.
      item.kind = field;
      item.decimals = wa->fieldInfo(field).dec;
    } else if (exprType(user, entry) == 'N') {
      item.block = makeBlock(user, entry);
    } else if (!keepOthers) {
      // Group drops the entry, and its reply carries the number of items left. Sum keeps it with a
      // nil block, so its totals stay in step with the client's list.
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The fields shared by both commands, and the key range after them.
struct Walk {
  std::string order;
  xbase::Value forBlock;
  bool deleted = false;
  std::optional<xbase::Value> top, bottom;
};

// The range is a length byte and the top key, then optionally a length byte and the bottom key.
// For 3 "ABC" 2 "XY" left is 7: the top is "ABC", next is 4, and 4 + 1 + 2 still fits, so the
// bottom is "XY".
void readKeyRange(rdd::WorkArea* wa, Walk& w, const char* at, size_t left) {
  if (left == 0 || static_cast<unsigned char>(at[0]) == 0) return;
  const size_t topLen = static_cast<unsigned char>(at[0]);
  if (topLen + 1 > left) return;  // a key cut short is no range
  const char* name = w.order.empty() ? nullptr : w.order.c_str();
  w.top = orva_KeyToItem(wa, at + 1, topLen, name);
  // Without a complete bottom key the range is the single key given as top.
  w.bottom = w.top;
  const size_t next = 1 + topLen;
  if (next < left) {
    const size_t bottomLen = static_cast<unsigned char>(at[next]);
    if (bottomLen > 0 && next + 1 + bottomLen <= left) w.bottom = orva_KeyToItem(wa, at + next + 1, bottomLen, name);
  }
}

bool prepareWalk(UserRecord& user, rdd::WorkArea* wa, Walk& w, const char* order, const char* forText,
                 const char* deleted, const char* params, uint32_t len) {
  w.order = std::strlen(order) > kOrderNameMax ? std::string() : std::string(order);
  w.deleted = deleted[0] == 'A';
  if (forText[0] != 0) w.forBlock = makeBlock(user, forText);
  // The deleted flag must point into params and be the last text field: what follows its
  // terminating zero, up to len, is the key range. Its length cannot be found with strlen because
  // keys are binary.
  const size_t at = static_cast<size_t>(deleted - params) + std::strlen(deleted) + 1;
  if (at < len) readKeyRange(wa, w, params + at, len - at);
  return !user.bRuntimeError;
}

// Runs `perRecord` on every record of the walk that satisfies FOR; the area environment is
// in place only for the walk. perRecord answers false to end the walk.
template <class F>
void walk(UserRecord& user, rdd::WorkArea* wa, const Walk& w, F&& perRecord) {
  AreaRecord* area = user.pCurArea;
  TagEntry* tag = nullptr;
  const bool range = w.top.has_value();
  orva_Protected(&user, [&] {
    if (range) {
      // The scope calls name no order, so the wanted one needs the focus before they run.
      if (!w.order.empty()) orva_SetFocus(wa, w.order.c_str());
      orva_ScopeCommand(wa, rdd::DBOI_SCOPETOP, &*w.top);
      if (w.bottom) orva_ScopeCommand(wa, rdd::DBOI_SCOPEBOTTOM, &*w.bottom);
      hb_setSetDeleted(w.deleted);
      orva_SetFilter(&user, area, wa);
    } else {
      orva_SetAreaEnv(&user, area, wa, w.deleted, w.order.c_str(), &tag, true);
    }
    const bool hasFor = !w.forBlock.isNil();
    for (wa->goTop(); !wa->eof(); wa->skip(1)) {
      if (hasFor) {
        const xbase::Value ok = xbase::evalBlock(w.forBlock, {}, wa);
        // A FOR result that is not logical leaves the record out, just as false does.
        if (!ok.isLogical() || !ok.asLogical()) continue;
      }
      if (!perRecord()) break;
    }
  });
  // A separate protected call, so that scope, filter and environment are taken down even when the
  // walk ended in a runtime error.
  orva_Protected(&user, [&] {
    if (range) {
      orva_ClearFilter(wa);
      orva_ScopeCommand(wa, rdd::DBOI_SCOPETOPCLEAR, nullptr);
      orva_ScopeCommand(wa, rdd::DBOI_SCOPEBOTTOMCLEAR, nullptr);
    } else {
      orva_ClearAreaEnv(wa, tag);
    }
  });
}

}  // namespace

void orva_Sum(UserRecord& user, char* params, uint32_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (params == nullptr || user.pCurArea == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Sum!\r\n", 0);
    return;
  }
  char *items = nullptr, *forText = nullptr, *deleted = nullptr;
  // Four fields: the order name, which stays at params itself, then items, FOR and the deleted
  // flag.
  if (orva_GetParam(params, &items, &forText, &deleted) < 4) return answer(user, szErr2);
  orva_SetUserEnv(&user);
  Walk w;
  std::vector<TotalItem> list = buildItems(user, wa, items, true);
  prepareWalk(user, wa, w, params, forText, deleted, params, len);
  std::vector<Total> totals(list.size());
  xbase::Value v;
  if (!user.bRuntimeError) {
    walk(user, wa, w, [&] {
      for (size_t k = 0; k < list.size(); ++k) {
        TotalItem& item = list[k];
        Total& t = totals[k];
        if (item.kind < 0) {
          t.addInteger(1);
        } else if (item.kind > 0) {
          wa->getField(item.kind, v);
          if (item.decimals > 0) t.addDouble(v.asDouble());
          else t.addInteger(v.asInteger());
        } else if (!item.block.isNil()) {
          v = xbase::evalBlock(item.block, {}, wa);
          if (item.decimals > 0 || v.isDouble()) {
            // The first value with decimals fixes the item's decimals, 2 if it reports none.
            // Values 1 and then 2.50 give d = 3.5 and the text "3.50"; later values no longer
            // change the count.
            if (item.decimals == 0) item.decimals = v.decimals() > 0 ? v.decimals() : 2;
            t.addDouble(v.asDouble());
          } else {
            t.addInteger(v.asInteger());
          }
        }
      }
      return true;
    });
  }
  if (user.bRuntimeError) return answer(user, szErr4);
  std::string reply = "+";
  for (size_t k = 0; k < list.size(); ++k) {
    if (k > 0) reply += ',';
    // A field total with decimals is a double from the start, even over no records.
    reply += list[k].decimals > 0 ? putDouble(totals[k].isDouble ? totals[k].d : static_cast<double>(totals[k].i),
                                              list[k].decimals)
                                  : totalText(totals[k], 0);
  }
  reply += ';';
  answer(user, reply);
}

namespace {

// Hash keys compare exactly; numbers by value, so 1 and 1.0 are one group.
bool groupKey(const xbase::Value& v, std::string& out) {
  out.clear();
  if (v.isString()) {
    out = 'C';
    out += v.str();
  } else if (v.isNumeric()) {
    double d = v.asDouble();
    if (d == 0) d = 0;  // -0 and 0 are one key
    out = 'N';
    out.append(reinterpret_cast<const char*>(&d), sizeof d);
  } else if (v.isDateTime()) {
    const int32_t parts[2] = {v.julian(), v.isTimestamp() ? v.millis() : 0};
    out = 'D';
    out.append(reinterpret_cast<const char*>(parts), sizeof parts);
  } else if (v.isLogical()) {
    out = v.asLogical() ? "LT" : "LF";
  } else {
    return false;  // nil, arrays, blocks, hashes serve as no key
  }
  return true;
}

void appendKeyText(const xbase::Value& v, std::string& out) {
  if (v.isString()) {
    const size_t n = v.str().size();
    // Strings carry a two-byte length, low byte first, because their text may itself contain ','
    // or ';'. A key of 300 bytes starts with 0x2C 0x01.
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += v.str();
  } else if (v.isDate()) {
    out += xbase::dtos(v.julian());
  } else if (v.isNumeric()) {
    out += xbase::formatNumber(v, -1, -1);
  } else if (v.isLogical()) {
    out += v.asLogical() ? 'T' : 'F';
  }
}

struct Group {
  xbase::Value key;
  // One total per item, at the same index as in the item list.
  std::vector<Total> totals;
};

}  // namespace

void orva_GroupBy(UserRecord& user, char* params, uint32_t len) {
  rdd::WorkArea* wa = hb_rddGetCurrentWorkAreaPointer();
  if (params == nullptr || user.pCurArea == nullptr || wa == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_GroupBy!\r\n", 0);
    return;
  }
  char *keyText = nullptr, *items = nullptr, *forText = nullptr, *deleted = nullptr;
  if (orva_GetParam(params, &keyText, &items, &forText, &deleted) < 5) return answer(user, szErr2);
  orva_SetUserEnv(&user);
  std::vector<TotalItem> list = buildItems(user, wa, items, false);
  const int keyField = fieldOf(wa, keyText);
  char keyType = ' ';
  xbase::Value keyBlock;
  if (keyField > 0) {
    keyType = wa->fieldInfo(keyField).type;
  } else {
    keyType = exprType(user, keyText);
    if (keyType != ' ') keyBlock = makeBlock(user, keyText);
    // A key that is neither a field nor an expression that compiles is refused before a record is
    // read.
    if (keyBlock.isNil()) return answer(user, szErr2);
  }
  if (list.empty()) return answer(user, szErr2);
  Walk w;
  prepareWalk(user, wa, w, params, forText, deleted, params, len);

  // The totals a new group starts with, fixed before the walk (decimals found later do not
  // change them).
  std::vector<bool> startDouble(list.size());
  for (size_t k = 0; k < list.size(); ++k) startDouble[k] = list[k].decimals > 0;
  std::vector<Group> groups;
  // Maps a hash key to a position in groups, so the reply lists the groups in the order the walk
  // first met them.
  std::unordered_map<std::string, size_t> index;
  std::string hashKey;
  xbase::Value key, v;
  if (!user.bRuntimeError) {
    walk(user, wa, w, [&] {
      if (keyField > 0) wa->getField(keyField, key);
      else key = xbase::evalBlock(keyBlock, {}, wa);
      if (!groupKey(key, hashKey)) return false;
      auto [it, added] = index.try_emplace(hashKey, groups.size());
      if (added) {
        Group g;
        key.own();
        g.key = key;
        g.totals.resize(list.size());
        for (size_t k = 0; k < list.size(); ++k) g.totals[k].isDouble = startDouble[k];
        groups.push_back(std::move(g));
      }
      // Looked up by index after the push_back above, which may move the vector's elements and
      // would leave an earlier reference dangling.
      Group& g = groups[it->second];
      for (size_t k = 0; k < list.size(); ++k) {
        TotalItem& item = list[k];
        Total& t = g.totals[k];
        if (item.kind < 0) {
          t.addInteger(1);
        } else if (item.kind > 0) {
          wa->getField(item.kind, v);
          if (t.isDouble) t.addDouble(v.asDouble());
          else t.addInteger(v.asInteger());
        } else {
          v = xbase::evalBlock(item.block, {}, wa);
          if (t.isDouble || v.isDouble()) {
            t.addDouble(v.asDouble());
            // Keeps the largest number of decimals seen in any group. With 1.5 in one group and
            // 2.25 in another, the reply prints "1.50" and "2.25"; a group that met only integers
            // prints without decimals.
            item.decimals = std::max(item.decimals, v.decimals());
          } else {
            t.addInteger(v.asInteger());
          }
        }
      }
      return true;
    });
  }
  if (user.bRuntimeError) return answer(user, szErr4);
  // The head gives group count, item count and key type, as in "+2;3;C;" for two groups of three
  // items on a string key. Each group follows as its key and comma-led totals, closed by ';', and
  // one more ';' ends the reply.
  std::string reply = "+" + std::to_string(groups.size()) + ";" + std::to_string(list.size()) + ";";
  reply += keyType;
  reply += ';';
  for (const Group& g : groups) {
    appendKeyText(g.key, reply);
    for (size_t k = 0; k < list.size(); ++k) {
      reply += ',';
      reply += totalText(g.totals[k], list[k].decimals);
    }
    reply += ';';
  }
  reply += ';';
  answer(user, reply);
}

}  // namespace orva
