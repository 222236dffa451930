// Hash functions: HB_HASH, look-ups and updates by key and by position, copies and merges,
// scans and EVAL over pairs, and the flags (auto-add, case match, kept order, binary). A
// wrong first argument is the argument error 1123 (2017 for the flag functions), never
// substitutable; positions outside the hash are 2/1187.
#include "xbase/error.h"
#include "xbase/operators.h"
#include "xbase/rtl.h"

namespace orva::xbase {

namespace {

// Being noreturn, this can end a function that must return a value, as in HB_HGET. The arguments
// are copied into the error, which therefore does not depend on the caller's list.
[[noreturn]] void hashError(int genCode, int subCode, std::string_view operation, Args a) {
  RuntimeError e(genCode, subCode, operation);
  if (!a.empty()) e.withArgs(std::vector<Value>(a.begin(), a.end()));
  throwError(std::move(e));
}

// The hash argument, or the function's argument error.
HashData& hashArg(CallContext& c, Args a, size_t minArgs = 1, int subCode = 1123) {
  // Checking the count here is what lets callers index a[1] or a[2] directly after asking for that
  // many arguments. The result refers to the hash's own data, so changes made through it reach the
  // caller's hash.
  if (a.size() < minArgs || !a[0].isHash()) hashError(EG_ARG, subCode, c.name(), a);
  return *a[0].hashData();
}

// A 1-based position argument inside the hash, or 2/1187.
size_t pairIndex(CallContext& c, Args a, const HashData& h) {
  // A missing or non-numeric position becomes 0 and so fails the same range test as a real 0.
  const int64_t n = argAt(a, 1).isNumeric() ? intParam(a[1]) : 0;
  if (n < 1 || static_cast<size_t>(n) > h.size()) hashError(EG_BOUND, 1187, c.name(), a);
  // Scripts count pairs from 1 while pairs() and valueAt() count from 0; the conversion is done
  // here so that callers can use the result as an index.
  return static_cast<size_t>(n - 1);
}

// Declared ahead because cloneHash and cloneDeep call each other for nested containers.
Value cloneDeep(const Value& v, int depth);

Value cloneHash(const HashData& src, int depth) {
  Value out = Value::hash();
  HashData& h = *out.hashData();
  // The flags must be in place before the first set(), since they govern how keys are matched and
  // ordered. Cloning a case-sensitive hash with default flags could merge keys that differ only in
  // case.
  h.flags = src.flags;
  // The default value is assigned as it is; cloneDeep is applied to the items alone.
  h.defaultValue = src.defaultValue;
  for (const auto& [k, item] : src.pairs()) h.set(k, cloneDeep(item, depth + 1));
  return out;
}

Value cloneDeep(const Value& v, int depth) {
  // Past 256 levels the value is returned without cloning, which also ends the recursion for a
  // container that holds itself.
  if (depth > 256) return v;
  if (v.isHash()) return cloneHash(*v.hashData(), depth);
  if (v.isArray()) {
    std::vector<Value> items;
    for (const Value& item : v.arrayData()->items) items.push_back(cloneDeep(item, depth + 1));
    return Value::array(std::move(items));
  }
  return v;
}

// Decides whether a block's answer counts as yes: .T. or a non-zero number. NIL, strings and the
// remaining types count as no, so a block without a useful result selects nothing.
bool truthy(const Value& v) { return v.isLogical() ? v.asLogical() : v.isNumeric() && v.asDouble() != 0; }

// The type of `wanted` picks the comparison, and an item of another kind simply does not match.
// Numbers compare by value, so integer 1 matches 1.0; `exact` affects strings only.
bool sameValue(const Value& item, const Value& wanted, bool exact) {
  if (wanted.isString()) return item.isString() && compareStrings(item.str(), wanted.str(), exact) == 0;
  if (wanted.isNumeric()) return item.isNumeric() && item.asDouble() == wanted.asDouble();
  if (wanted.isDateTime()) return item.isDateTime() && item.julian() == wanted.julian() && item.millis() == wanted.millis();
  if (wanted.isLogical()) return item.isLogical() && item.asLogical() == wanted.asLogical();
  if (wanted.isNil()) return item.isNil();
  // Arrays, hashes and other objects match by identity, not by content. The first test keeps two
  // values without an object id from counting as equal.
  return item.objectId() && item.objectId() == wanted.objectId();
}

// Getter/setter of one flag: answers whether it was set; a logical second argument sets it
// (`invert`: the flag means the opposite of the function's answer, as kIgnoreCase for
// HB_HCASEMATCH). `alsoClear` goes with setting the flag.
Value flagFunction(CallContext& c, Args a, uint16_t flag, bool invert, uint16_t alsoClear, bool returnHash) {
  HashData& h = hashArg(c, a, 1, 2017);
  // Comparing with `invert` flips the answer when needed. For HB_HCASEMATCH on a hash with
  // kIgnoreCase set, true != true gives false: case is not matched.
  const bool was = ((h.flags & flag) != 0) != invert;
  if (argAt(a, 1).isLogical()) {
    // `on` is the wanted state of the stored bit, not of the function's answer: HB_HCASEMATCH(h,
    // .T.) gives false here and so clears kIgnoreCase.
    const bool on = a[1].asLogical() != invert;
    uint16_t f = on ? static_cast<uint16_t>(h.flags | flag) : static_cast<uint16_t>(h.flags & ~flag);
    if (on) f = static_cast<uint16_t>(f & ~alsoClear);
    else f = static_cast<uint16_t>(f | alsoClear);
    h.setFlags(f);
  }
  // `was` was read before the update, so a call that sets the flag still reports the earlier
  // state.
  return returnHash ? a[0] : Value::logical(was);
}

// HB_HAUTOADD(h, lOn|nMode[, default]): the old auto-add mode; .T. means on access too when
// the hash has a default value.
Value autoAdd(CallContext& c, Args a, bool returnHash) {
  HashData& h = hashArg(c, a, 1, 2017);
  // Saved before anything changes, because HB_HAUTOADD answers the previous mode.
  const uint16_t old = h.flags & HashData::kAutoAddMask;
  // The default has to be stored before the mode is worked out, since .T. looks at it below: a
  // call that passes both .T. and a default turns on access as well as assignment.
  if (a.size() >= 3) h.defaultValue = a[2].owned();
  const Value& mode = argAt(a, 1);
  uint16_t f = h.flags;
  if (mode.isLogical()) {
    // Both mode bits are cleared first, so .F. switches auto-add off entirely and .T. does not
    // inherit an old access bit.
    f = static_cast<uint16_t>(f & ~HashData::kAutoAddMask);
    if (mode.asLogical())
      f |= h.defaultValue.isNil() ? HashData::kAutoAddAssign : (HashData::kAutoAddAssign | HashData::kAutoAddAccess);
  } else if (mode.isNumeric()) {
    // The mask on the number keeps stray bits of the argument from changing unrelated flags such
    // as kKeepOrder.
    f = static_cast<uint16_t>((f & ~HashData::kAutoAddMask) | (intParam(mode) & HashData::kAutoAddMask));
  }
  h.setFlags(f);
  return returnHash ? a[0] : Value::integer(old);
}

// Validated key of a call (1123 when missing or of a type a hash cannot hold).
const Value& keyArg(CallContext& c, Args a, size_t i = 1) {
  // The size test comes first so that a[i] is read only when it exists. The returned reference
  // points into the argument list and is valid as long as that is.
  if (a.size() <= i || !HashData::validKey(a[i])) hashError(EG_ARG, 1123, c.name(), a);
  return a[i];
}

}  // namespace

void registerHashFunctions(FunctionRegistry& r) {
  r.add("HB_HASH", [](CallContext&, Args a) -> Value {
    // Arguments come in key and value pairs, so an odd count is rejected before anything is built.
    // No arguments at all gives an empty hash.
    if (a.size() % 2) hashError(EG_BOUND, 1131, "array dimension", a);
    Value h = Value::hash();
    for (size_t i = 0; i < a.size(); i += 2) {
      // The error carries the hash built so far together with the offending key and value, not the
      // whole argument list.
      if (!HashData::validKey(a[i])) hashError(EG_BOUND, 1133, "array assign", std::vector<Value>{h, a[i], a[i + 1]});
      h.hashData()->set(a[i], a[i + 1]);
    }
    return h;
  });
  r.add("HB_HGET", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    const Value& key = keyArg(c, a);
    if (const Value* v = h.find(key)) return *v;
    // Only the hash and the key go into the error, even if more arguments were passed.
    hashError(EG_BOUND, 1132, "array access", a.first(2));
  });
  r.add("HB_HGETDEF", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    const Value& key = keyArg(c, a);
    if (const Value* v = h.find(key)) return *v;
    // A key that is not found yields the third argument, but an unusable key is still an error
    // through keyArg.
    return argAt(a, 2);
  });
  r.add("HB_HSET", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 3);
    // The key is checked by keyArg before the hash changes, and the same hash is answered so that
    // calls can be nested.
    h.set(keyArg(c, a), a[2]);
    return a[0];
  });
  r.add("HB_HHASKEY", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    // A key of a type no hash can hold is simply absent here, where HB_HGET would raise 1123.
    // HB_HPOS and HB_HDEL are equally lenient.
    if (!HashData::validKey(a[1])) return Value::logical(false);
    return Value::logical(h.find(a[1]) != nullptr);
  });
  r.add("HB_HPOS", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    if (!HashData::validKey(a[1])) return Value::integer(0);
    // Adds 1 because position() counts from 0 while HB_HKEYAT and the other positional functions
    // expect 1 for the first pair.
    return Value::integer(h.position(a[1]) + 1);
  });
  r.add("HB_HDEL", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    if (HashData::validKey(a[1])) h.erase(a[1]);
    return a[0];
  });
  r.add("HB_HKEYS", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    std::vector<Value> keys;
    keys.reserve(h.size());
    // Keys come out in the order of pairs(), as the values do in HB_HVALUES, so equal positions in
    // the two arrays belong together.
    for (const auto& p : h.pairs()) keys.push_back(p.first);
    return Value::array(std::move(keys));
  });
  r.add("HB_HVALUES", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    std::vector<Value> values;
    values.reserve(h.size());
    for (const auto& p : h.pairs()) values.push_back(p.second);
    return Value::array(std::move(values));
  });
  r.add("HB_HKEYAT", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    return h.pairs()[pairIndex(c, a, h)].first;
  });
  r.add("HB_HVALUEAT", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    // The position is checked before the optional assignment, so a bad one leaves the hash
    // unchanged.
    const size_t i = pairIndex(c, a, h);
    if (a.size() >= 3) h.valueAt(i) = a[2].owned();
    // Reads the pair again after a possible assignment, so with three arguments the answer is the
    // new value, not the old one.
    return h.pairs()[i].second;
  });
  r.add("HB_HPAIRAT", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    const auto& p = h.pairs()[pairIndex(c, a, h)];
    return Value::array({p.first, p.second});
  });
  r.add("HB_HDELAT", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a);
    const int64_t n = argAt(a, 1).isNumeric() ? intParam(a[1]) : 0;
    // Does its own range check instead of calling pairIndex, because deleting reports 1133 with
    // "array assign" where the reading functions report 1187.
    if (n < 1 || static_cast<size_t>(n) > h.size()) hashError(EG_BOUND, 1133, "array assign", a);
    h.eraseAt(static_cast<size_t>(n - 1));
    return a[0];
  });
  r.add("HB_HCLONE", [](CallContext& c, Args a) -> Value { return cloneHash(hashArg(c, a), 0); });
  // HB_HMERGE(h, h2[, block|method]): union (0), intersection (1), difference (2) or removal
  // (3) of h2's keys, or the pairs of h2 the block accepts; answers h.
  r.add("HB_HMERGE", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    if (!a[1].isHash()) hashError(EG_ARG, 1123, c.name(), a);
    // Keeps a Value of its own for the second hash, so `h2` stays valid while a block runs script
    // code.
    const Value other = a[1];
    const HashData& h2 = *other.hashData();
    if (argAt(a, 2).isBlock()) {
      for (size_t i = 0; i < h2.size(); ++i) {
        // The pair is copied because the block, or the set() after it, may alter the storage that
        // pairs() refers to.
        const auto p = h2.pairs()[i];
        const Value params[] = {p.first, p.second, Value::integer(static_cast<int64_t>(i + 1))};
        if (truthy(c.evalBlock(a[2], params))) h.set(p.first, p.second);
      }
      return a[0];
    }
    const int64_t method = argAt(a, 2).isNumeric() ? intParam(a[2]) : 0;
    if (method == 1) {
      // Runs from the last pair to the first: erasing pair i shifts only the later ones, which
      // have already been handled. Going forward would skip the pair that moves into the gap.
      for (size_t i = h.size(); i-- > 0;) {
        const Value* v = h2.find(h.pairs()[i].first);
        // Keys present in both hashes take the value from h2, not the one they had.
        if (v) h.valueAt(i) = *v;
        else h.eraseAt(i);
      }
    } else if (method == 2) {
      // This difference is symmetric: shared keys are removed and keys found only in h2 are added.
      // Keys a, b merged with b, c leave a, c.
      for (const auto& p : h2.pairs()) {
        if (h.find(p.first)) h.erase(p.first);
        else h.set(p.first, p.second);
      }
    } else if (method == 3) {
      for (const auto& p : h2.pairs()) h.erase(p.first);
    } else {
      // Also reached by method numbers other than 1 to 3. For a key in both hashes the pair from
      // h2 is set last.
      for (const auto& p : h2.pairs()) h.set(p.first, p.second);
    }
    return a[0];
  });
  // HB_HCOPY(src, dst[, start, count[, block]]): pairs of src into dst; answers dst.
  r.add("HB_HCOPY", [](CallContext& c, Args a) -> Value {
    HashData& src = hashArg(c, a, 2);
    if (!a[1].isHash()) hashError(EG_ARG, 1123, c.name(), a);
    HashData& dst = *a[1].hashData();
    int64_t start = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
    if (start < 1) start = 1;
    // The number of pairs from `start` to the end, which caps the count. With 5 pairs and start 4
    // it is 2, so asking for 10 copies 2; with start 7 it is -1 and the loop does not run.
    const int64_t room = static_cast<int64_t>(src.size()) - start + 1;
    const int64_t count = std::min(argAt(a, 3).isNumeric() ? intParam(a[3]) : room, room);
    for (int64_t k = 0; k < count; ++k) {
      const auto p = src.pairs()[static_cast<size_t>(start - 1 + k)];
      if (argAt(a, 4).isBlock()) {
        // The block receives the pair's position within the whole source hash, not its place
        // within the copied range.
        const Value params[] = {p.first, p.second, Value::integer(start + k)};
        if (!truthy(c.evalBlock(a[4], params))) continue;
      }
      dst.set(p.first, p.second);
    }
    return a[1];
  });
  r.add("HB_HEVAL", [](CallContext& c, Args a) -> Value {
    // Checks hash and block together, and the error lists exactly these two arguments, whatever
    // else was passed.
    if (!argAt(a, 0).isHash() || !argAt(a, 1).isBlock())
      hashError(EG_ARG, 1123, c.name(), std::vector<Value>{argAt(a, 0), argAt(a, 1)});
    HashData& h = *a[0].hashData();
    int64_t start = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
    if (start < 1) start = 1;
    const int64_t room = static_cast<int64_t>(h.size()) - start + 1;
    const int64_t count = std::min(argAt(a, 3).isNumeric() ? intParam(a[3]) : room, room);
    // The size is tested again on each pass because the block may delete pairs, which would leave
    // the count worked out beforehand too high.
    for (int64_t k = 0; k < count && static_cast<size_t>(start - 1 + k) < h.size(); ++k) {
      // Copied, not referenced, so the key and value given to the block survive changes it makes
      // to the hash.
      const auto p = h.pairs()[static_cast<size_t>(start - 1 + k)];
      const Value params[] = {p.first, p.second, Value::integer(start + k)};
      c.evalBlock(a[1], params);
    }
    return a[0];
  });
  // HB_HSCAN(h, value|block[, start, count, exact]): position of the first matching value.
  r.add("HB_HSCAN", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    const Value wanted = a[1];
    const bool exact = argAt(a, 4).isLogical() && a[4].asLogical();
    int64_t start = argAt(a, 2).isNumeric() ? intParam(a[2]) : 1;
    if (start < 1) start = 1;
    const int64_t room = static_cast<int64_t>(h.size()) - start + 1;
    const int64_t count = std::min(argAt(a, 3).isNumeric() ? intParam(a[3]) : room, room);
    // As in HB_HEVAL, the live size is part of the condition, since a search block can shrink the
    // hash.
    for (int64_t k = 0; k < count && static_cast<size_t>(start - 1 + k) < h.size(); ++k) {
      const size_t i = static_cast<size_t>(start - 1 + k);
      const auto p = h.pairs()[i];
      bool hit;
      if (wanted.isBlock()) {
        const Value params[] = {p.first, p.second, Value::integer(static_cast<int64_t>(i + 1))};
        hit = truthy(c.evalBlock(wanted, params));
      } else {
        hit = sameValue(p.second, wanted, exact);
      }
      // The answer counts from the start of the hash even when the scan began later: a hit on the
      // third pair gives 3 with start 2 as well.
      if (hit) return Value::integer(static_cast<int64_t>(i + 1));
    }
    return Value::integer(0);
  });
  r.add("HB_HSORT", [](CallContext& c, Args a) -> Value {
    hashArg(c, a).sortByKey();
    return a[0];
  });
  r.add("HB_HFILL", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 2);
    // Keys and order stay as they are; each existing pair just gets the new value, so an empty
    // hash stays empty.
    for (size_t i = 0; i < h.size(); ++i) h.valueAt(i) = a[1].owned();
    return a[0];
  });
  r.add("HB_HCLEAR", [](CallContext& c, Args a) -> Value {
    hashArg(c, a).clear();
    return a[0];
  });
  r.add("HB_HALLOCATE", [](CallContext& c, Args a) -> Value {
    // Only the argument check has an effect here; the requested size is not used and the answer is
    // NIL.
    hashArg(c, a);
    return Value();
  });
  r.add("HB_HDEFAULT", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 1, 2017);
    // Copied before the assignment so that the previous default can be answered; with one argument
    // the call is a plain query.
    const Value old = h.defaultValue;
    if (a.size() >= 2) h.defaultValue = a[1].owned();
    return old;
  });
  r.add("HB_HSETDEF", [](CallContext& c, Args a) -> Value {
    HashData& h = hashArg(c, a, 1, 2017);
    if (a.size() >= 2) h.defaultValue = a[1].owned();
    return Value();
  });
  // Both names share autoAdd and differ in the answer: HB_HAUTOADD gives the old mode as a number,
  // HB_HSETAUTOADD the hash itself.
  r.add("HB_HAUTOADD", [](CallContext& c, Args a) { return autoAdd(c, a, false); });
  r.add("HB_HSETAUTOADD", [](CallContext& c, Args a) { return autoAdd(c, a, true); });
  r.add("HB_HCASEMATCH", [](CallContext& c, Args a) {
    // Works on the inverted kIgnoreCase bit and moves kBinary along with it, so setting case
    // matching also changes what HB_HBINARY reports.
    return flagFunction(c, a, HashData::kIgnoreCase, true, HashData::kBinary, false);
  });
  r.add("HB_HSETCASEMATCH", [](CallContext& c, Args a) {
    return flagFunction(c, a, HashData::kIgnoreCase, true, HashData::kBinary, true);
  });
  r.add("HB_HKEEPORDER", [](CallContext& c, Args a) { return flagFunction(c, a, HashData::kKeepOrder, false, 0, false); });
  r.add("HB_HSETORDER", [](CallContext& c, Args a) { return flagFunction(c, a, HashData::kKeepOrder, false, 0, true); });
  // Touches kBinary alone; unlike HB_HCASEMATCH it leaves kIgnoreCase as it was.
  r.add("HB_HBINARY", [](CallContext& c, Args a) { return flagFunction(c, a, HashData::kBinary, false, 0, false); });
  r.add("HB_HSETBINARY", [](CallContext& c, Args a) { return flagFunction(c, a, HashData::kBinary, false, 0, true); });
}

}  // namespace orva::xbase
