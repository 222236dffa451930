/*
 * Evaluates an expression case and describes where the outcome departs from the recorded one;
 * throughout, an empty string means a match. runCase restores the starting state before each step,
 * then compares the TYPE answer, a plain evaluation and, if the case asks for it, one with errors
 * replaced by 0. evaluate sorts the outcome into value, BREAK or runtime error and passes it to
 * the matching check. These checks share compareCanonical, which walks a value and its JSON form
 * together and keeps object identities in a thread-local map during the walk.
 */
#include "xbase/cases/case_check.h"

#include <cmath>
#include <map>

#include "xbase/date.h"
#include "xbase/expression.h"
#include "xbase/memvar.h"
#include "xbase/numeric.h"
#include "xbase/serialize.h"
#include "xbase/settings.h"

namespace orva::xbase::cases {

namespace {

using nlohmann::json;

std::string hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Takes the digits in pairs, in either letter case: "C3a9" gives the bytes C3 A9. A last digit
// without a partner is dropped, and a character that isn't a hex digit counts as 0.
std::string unhex(std::string_view h) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(nib(h[i]) * 16 + nib(h[i + 1])));
  return out;
}

// hex() writes capitals while the expected text may use either case, so letters are folded before
// comparing. The cast to unsigned char is needed because toupper is undefined for negative values
// other than EOF.
bool sameHex(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string checkResult(const json& r, const Value& v) {
  // A block is judged by its type alone and returns before the serialization checks, which could
  // tell nothing about it since it serializes as NIL.
  if (r["type"] == "B") return v.isBlock() ? "" : std::string("expected a block, got ") + v.typeLetter();
  std::string why = compareCanonical(r, v);
  if (!why.empty()) return why;
  // This and the checks below depend on what the case recorded. The key is tested first because
  // operator[] on a const json requires it to exist.
  if (r.contains("ser")) {
    const std::string got = hex(serialize(v, kSerializeNumSize));
    if (!sameHex(got, r["ser"].get<std::string>())) return "ser " + got + " != " + r["ser"].get<std::string>();
  }
  if (r.contains("ser_plain")) {
    const std::string got = hex(serialize(v));
    if (!sameHex(got, r["ser_plain"].get<std::string>())) return "ser_plain " + got + " != " + r["ser_plain"].get<std::string>();
  }
  if (r.contains("str") && formatNumber(v, -1, -1) != r["str"].get<std::string>())
    return "str '" + formatNumber(v, -1, -1) + "' != '" + r["str"].get<std::string>() + "'";
  if (r.contains("dtoc") && dtoc(v.julian()) != r["dtoc"].get<std::string>())
    return "dtoc '" + dtoc(v.julian()) + "' != '" + r["dtoc"].get<std::string>() + "'";
  return "";
}

std::string checkError(const json& e, const RuntimeError& got) {
  auto differs = [](const char* what, const std::string& want, const std::string& have) {
    return std::string(what) + " want '" + want + "' got '" + have + "'";
  };
  // Both codes are joined, as in "1/2", and compared before the other fields, so that a different
  // error is reported as such and not by some detail of it. The message also carries the operation
  // that failed.
  const std::string wantCode = std::to_string(e["gencode"].get<int>()) + "/" + std::to_string(e["subcode"].get<int>());
  const std::string haveCode = std::to_string(got.genCode) + "/" + std::to_string(got.subCode);
  if (wantCode != haveCode) return differs("code", wantCode, haveCode + " " + got.operation);
  if (e["severity"].get<int>() != got.severity) return differs("severity", e["severity"].dump(), std::to_string(got.severity));
  if (e["subsystem"].get<std::string>() != got.subsystem) return differs("subsystem", e["subsystem"], got.subsystem);
  if (e["description"].get<std::string>() != got.description) return differs("description", e["description"], got.description);
  if (e["operation"].get<std::string>() != got.operation) return differs("operation", e["operation"], got.operation);
  if (e["filename"].get<std::string>() != got.filename) return differs("filename", e["filename"], got.filename);
  if (e["oscode"].get<int>() != got.osCode) return differs("oscode", e["oscode"].dump(), std::to_string(got.osCode));
  if (e["canDefault"].get<bool>() != got.canDefault) return "canDefault";
  if (e["canRetry"].get<bool>() != got.canRetry) return "canRetry";
  if (e["canSubstitute"].get<bool>() != got.canSubstitute) return "canSubstitute";
  if (e["tries"].get<int>() != got.tries) return differs("tries", e["tries"].dump(), std::to_string(got.tries));
  const json& args = e["args"];
  // Null and an empty array mean different things here: null demands an error without arguments,
  // while an empty array demands one that has an argument list of size 0.
  if (args.is_null()) return got.hasArgs ? "args present" : "";
  if (!got.hasArgs) return "args missing";
  if (args.size() != got.args.size()) return differs("arg count", std::to_string(args.size()), std::to_string(got.args.size()));
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string w = compareCanonical(args[i], got.args[i]);
    if (!w.empty()) return "arg " + std::to_string(i + 1) + ": " + w;
  }
  return "";
}

// One evaluation of the case's text with the thread's current handler: "" or what differs
// from `want` (an object with `result`, `error` or `break`).
std::string evaluate(const std::string& text, RecordSource* area, const json& want) {
  try {
    // Compiling happens inside the try as well, so an expression that fails to compile can satisfy
    // an expected `error` just as one that fails while running.
    Value v = Expression::compile(text).eval(area);
    if (want.contains("result")) return checkResult(want["result"], v);
    if (want.contains("error")) return std::string("expected an error, got a value of type ") + v.typeLetter();
    return std::string("expected a BREAK, got a value of type ") + v.typeLetter();
  } catch (const BreakSignal& b) {
    // A BREAK satisfies only a case that records one, and then the value it carries has to match
    // too. If an error or a result was expected, the BREAK itself is the difference.
    if (!want.contains("break")) return "unexpected BREAK";
    return compareCanonical(want["break"]["value"], b.value);
  } catch (const RuntimeError& e) {
    if (want.contains("error")) return checkError(want["error"], e);
    return "unexpected error " + errorMessage(e);
  }
}

}  // namespace

namespace {
// Arrays and hashes that carry an "offset" by that offset, for the "REF" entries after them.
thread_local std::map<int64_t, const void*>* seenObjects = nullptr;
}  // namespace

std::string compareCanonical(const json& j, const Value& v, bool checkSizes) {
  std::map<int64_t, const void*> objects;
  // The first call on the thread owns the map. Calls for elements find the pointer already set and
  // share it, so an object noted in one branch can be recognized in a later one.
  const bool outermost = seenObjects == nullptr;
  if (outermost) seenObjects = &objects;
  // Clears the pointer on each return path and also when a JSON access throws. Otherwise it would
  // keep pointing at this call's local map after that is gone, and the next comparison would take
  // itself for a nested one.
  struct Reset {
    bool active;
    ~Reset() {
      if (active) seenObjects = nullptr;
    }
  } reset{outermost};
  const std::string t = j.value("type", "");
  if (t == "REF") {
    // A REF matches by identity and not by content: the value has to be the very object noted
    // under that offset. An equal copy fails, and so does an offset that hasn't been met yet.
    const auto it = seenObjects->find(j["offset"].get<int64_t>());
    return it != seenObjects->end() && it->second == v.objectId() ? "" : "not the same object as at offset " + j["offset"].dump();
  }
  // Noted before the elements are visited, so an object may contain itself: an array at offset 0
  // whose item is a REF to 0 finds its own id already in the map.
  if (j.contains("offset") && v.objectId()) (*seenObjects)[j["offset"].get<int64_t>()] = v.objectId();
  auto fail = [&](const std::string& why) { return why + ": expected " + j.dump() + " got type " + v.typeLetter(); };
  // A codeblock has no canonical form of its own (it serializes as NIL).
  if (t == "U") return (v.isNil() || v.isBlock()) ? "" : fail("type");
  if (t == "L") return (v.isLogical() && v.asLogical() == j["value"].get<bool>()) ? "" : fail("logical");
  if (t == "N") {
    if (!v.isNumeric()) return fail("type");
    const bool isInt = j.value("int", false);
    // Whether the number is held as an integer is part of the expectation, so a double 1.0 fails
    // against an integer 1 although they are equal in value.
    if (isInt != v.isInteger()) return fail("int/double");
    const json& val = j["value"];
    // JSON has no literals for infinities and NaN, so they are written as strings. NaN needs isnan
    // because it is unequal even to itself.
    if (val.is_string()) {
      const std::string s = val.get<std::string>();
      const double d = v.asDouble();
      if (s == "inf" && !(std::isinf(d) && d > 0)) return fail("inf");
      if (s == "-inf" && !(std::isinf(d) && d < 0)) return fail("-inf");
      if (s == "nan" && !std::isnan(d)) return fail("nan");
    } else if (isInt) {
      if (val.get<int64_t>() != v.asInteger()) return fail("value " + std::to_string(v.asInteger()));
    } else if (val.get<double>() != v.asDouble()) {
      // Doubles are compared exactly, with no tolerance. The text shows 15 decimals, so two values
      // that differ by less can look alike in the message.
      return fail("value " + numberToStr(v.asDouble(), 30, 15));
    }
    if (checkSizes && j.contains("width") && j["width"].get<int>() != v.width()) return fail("width " + std::to_string(v.width()));
    if (checkSizes && j.contains("dec") && j["dec"].get<int>() != v.decimals()) return fail("dec " + std::to_string(v.decimals()));
    return "";
  }
  if (t == "C" || t == "M") {
    if (!v.isString()) return fail("type");
    // `hex` wins over `value` when present. It can hold bytes that aren't valid UTF-8 and so can't
    // stand in a JSON string.
    const std::string expected = j.contains("hex") ? unhex(j["hex"].get<std::string>()) : j.value("value", std::string());
    return expected == v.str() ? "" : fail("string '" + std::string(v.str()) + "'");
  }
  if (t == "D") {
    if (!v.isDate()) return fail("type");
    return j["julian"].get<int64_t>() == v.julian() ? "" : fail("julian " + std::to_string(v.julian()));
  }
  if (t == "T") {
    if (!v.isTimestamp()) return fail("type");
    return (j["julian"].get<int64_t>() == v.julian() && j["ms"].get<int64_t>() == v.millis())
               ? ""
               : fail("timestamp " + std::to_string(v.julian()) + "/" + std::to_string(v.millis()));
  }
  if (t == "A") {
    if (!v.isArray()) return fail("type");
    const auto& items = v.arrayData()->items;
    if (items.size() != j["value"].size()) return fail("array size " + std::to_string(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string r = compareCanonical(j["value"][i], items[i], checkSizes);
      // Positions are counted from 1, and each level puts its own in front: a mismatch in the
      // first item of the second item reads "[2] [1] ...".
      if (!r.empty()) return "[" + std::to_string(i + 1) + "] " + r;
    }
    return "";
  }
  if (t == "H") {
    if (!v.isHash()) return fail("type");
    const auto& pairs = v.hashData()->pairs();
    if (pairs.size() != j["value"].size()) return fail("hash size " + std::to_string(pairs.size()));
    // Pairs are matched by position, so a hash with the same entries in another order differs. The
    // key is compared before the value, and the value only if the key matched.
    for (size_t i = 0; i < pairs.size(); ++i) {
      std::string r = compareCanonical(j["value"][i][0], pairs[i].first, checkSizes);
      if (r.empty()) r = compareCanonical(j["value"][i][1], pairs[i].second, checkSizes);
      if (!r.empty()) return "{" + std::to_string(i + 1) + "} " + r;
    }
    return "";
  }
  if (t == "B") return v.isBlock() ? "" : fail("type");
  return fail("unknown canonical type");
}

void applySettings(const json& s) {
  threadSettings() = ThreadSettings();
  setDateFormat(s["datefmt"].get<std::string>());
  setCentury(s["century"].get<bool>());
  ThreadSettings& t = threadSettings();
  t.exact = s["exact"].get<bool>();
  t.deleted = s["deleted"].get<bool>();
  t.epoch = s["epoch"].get<int>();
  t.decimals = s["decimals"].get<int>();
  // `fixed` may be left out of a case and is then off; the other settings read here have to be
  // present.
  t.fixed = s.value("fixed", false);
}

std::vector<std::string> runCase(const json& c, const PrepareArea& prepare) {
  std::vector<std::string> problems;
  const std::string text = c["expr"];
  // An evaluation can change memvars, settings and the table, so this runs before each one. The
  // area has to be taken anew from its return value, since prepare may give a different pointer
  // each time.
  auto reset = [&]() {
    clearMemvars();
    applySettings(c["settings"]);
    return prepare(c);
  };

  RecordSource* area = reset();
  std::string type;
  try {
    // typeOf gets its own reset and its own catch: a BREAK that escapes from it is turned into the
    // type "?ERR", which is then compared like any other answer.
    type = typeOf(text, area);
  } catch (const BreakSignal&) {
    type = "?ERR";
  }
  if (type != c["type_of"].get<std::string>()) problems.push_back("TYPE " + type + " != " + c["type_of"].get<std::string>());

  area = reset();
  std::string why = evaluate(text, area, c);
  if (!why.empty()) problems.push_back(why);

  if (c.contains("subst0")) {
    area = reset();
    // The handler is in place for this block's evaluation only, as it is destroyed at the closing
    // brace. An error that doesn't allow substitution gets the default ErrorOutcome and can still
    // match an expected error.
    ScopedErrorHandler zero([](RuntimeError& e) {
      ErrorOutcome o;
      if (e.canSubstitute) {
        o.action = ErrorAction::Substitute;
        o.value = Value::integer(0);
      }
      return o;
    });
    // `subst0` has the shape of a case's outcome, with `result`, `error` or `break`, so evaluate
    // can take it in place of the case.
    why = evaluate(text, area, c["subst0"]);
    if (!why.empty()) problems.push_back("with 0 substituted: " + why);
  }
  clearMemvars();
  return problems;
}

}  // namespace orva::xbase::cases
