// Error objects: arrays of class ERROR whose slots are the error's fields, read and written with
// the messages the runtime's Error class answers (genCode, _genCode, ...).
#include <array>
#include <cstring>

#include "vm/items.h"
#include "xbase/error.h"

namespace orva::vm {

using xbase::Value;

namespace {

// The order here must match kNames, because slotOf returns a position in that table and it is used
// directly as an index into the object's items. A new field goes before kSlotCount, with its
// upper-case name at the same place in kNames. A missing name would still compile, leaving an
// empty last entry that an empty message matches.
enum Slot : size_t {
  kArgs, kCanDefault, kCanRetry, kCanSubstitute, kCargo, kDescription, kFilename, kGenCode,
  kOperation, kOsCode, kSeverity, kSubCode, kSubSystem, kTries, kSlotCount
};
constexpr std::array<std::string_view, kSlotCount> kNames = {
    "ARGS", "CANDEFAULT", "CANRETRY", "CANSUBSTITUTE", "CARGO", "DESCRIPTION", "FILENAME", "GENCODE",
    "OPERATION", "OSCODE", "SEVERITY", "SUBCODE", "SUBSYSTEM", "TRIES"};

// Only the caller's letters are folded, a to z, so the names in the table have to stay upper case.
// "genCode" folds to GENCODE and gives 7; an unknown or empty name gives -1.
int slotOf(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string_view n = kNames[i];
    // Equal lengths keep name[k] in range below and stop a mere prefix from matching.
    if (n.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      same = c == n[k];
    }
    if (same) return int(i);
  }
  return -1;
}

}  // namespace

Value newErrorObject() {
  Value obj = Value::array();
  xbase::ArrayData* a = obj.arrayData();
  a->objectClass = std::make_unique<xbase::ArrayData::ObjectClass>(xbase::ArrayData::ObjectClass{"ERROR", "ERRORNEW"});
  // ARGS and CARGO get no value below and keep the default Value from this resize.
  a->items.resize(kSlotCount);
  a->items[kCanDefault] = Value::logical(false);
  a->items[kCanRetry] = Value::logical(false);
  a->items[kCanSubstitute] = Value::logical(false);
  a->items[kDescription] = Value::string("");
  a->items[kFilename] = Value::string("");
  a->items[kGenCode] = Value::integer(0);
  a->items[kOperation] = Value::string("");
  a->items[kOsCode] = Value::integer(0);
  a->items[kSeverity] = Value::integer(xbase::ES_ERROR);
  a->items[kSubCode] = Value::integer(0);
  a->items[kSubSystem] = Value::string("");
  a->items[kTries] = Value::integer(0);
  return obj;
}

Value makeErrorObject(const xbase::RuntimeError& e) {
  Value obj = newErrorObject();
  auto& it = obj.arrayData()->items;
  // Without arguments the slot keeps its default, while an empty argument list still becomes an
  // array, so errorFromObject can tell the two apart.
  if (e.hasArgs) it[kArgs] = Value::array(std::vector<Value>(e.args.begin(), e.args.end()));
  it[kCanDefault] = Value::logical(e.canDefault);
  it[kCanRetry] = Value::logical(e.canRetry);
  it[kCanSubstitute] = Value::logical(e.canSubstitute);
  it[kCargo] = e.cargo;
  it[kDescription] = Value::string(e.description);
  it[kFilename] = Value::string(e.filename);
  it[kGenCode] = Value::integer(e.genCode);
  it[kOperation] = Value::string(e.operation);
  it[kOsCode] = Value::integer(e.osCode);
  it[kSeverity] = Value::integer(e.severity);
  it[kSubCode] = Value::integer(e.subCode);
  it[kSubSystem] = Value::string(e.subsystem);
  it[kTries] = Value::integer(e.tries);
  return obj;
}

// The size test lets the callers index any Slot without a further bounds check; an ERROR array
// that was resized no longer counts as an error object.
bool isErrorObject(const Value& v) noexcept {
  const xbase::ArrayData* a = v.arrayData();
  return a && a->objectClass && a->objectClass->className == "ERROR" && a->items.size() == kSlotCount;
}

// Anything that fails isErrorObject yields a default RuntimeError with no sign of failure, so a
// caller that must know the difference has to test first.
xbase::RuntimeError errorFromObject(const Value& obj) {
  xbase::RuntimeError e;
  if (!isErrorObject(obj)) return e;
  const auto& it = obj.arrayData()->items;
  if (it[kArgs].isArray()) e.withArgs(it[kArgs].arrayData()->items);
  e.canDefault = it[kCanDefault].asLogical();
  e.canRetry = it[kCanRetry].asLogical();
  e.canSubstitute = it[kCanSubstitute].asLogical();
  e.cargo = it[kCargo];
  e.description = std::string(it[kDescription].str());
  e.filename = std::string(it[kFilename].str());
  e.genCode = int(it[kGenCode].asInteger());
  e.operation = std::string(it[kOperation].str());
  e.osCode = int(it[kOsCode].asInteger());
  e.severity = int(it[kSeverity].asInteger());
  e.subCode = int(it[kSubCode].asInteger());
  e.subsystem = std::string(it[kSubSystem].str());
  e.tries = int(it[kTries].asInteger());
  return e;
}

int errorObjectSlot(const Value& obj, std::string_view name) { return isErrorObject(obj) ? slotOf(name) : -1; }

// A leading underscore makes the message an assignment: "_genCode" is looked up as "genCode" and
// writes slot 7, while "genCode" reads it. On false, neither out nor the object has been changed.
bool errorObjectSend(const Value& obj, std::string_view message, xbase::Args args, Value& out) {
  if (!isErrorObject(obj)) return false;
  auto& it = obj.arrayData()->items;
  if (!message.empty() && message[0] == '_') {
    const int s = slotOf(message.substr(1));
    if (s < 0) return false;
    // An assignment without arguments resets the slot to a default Value.
    it[size_t(s)] = args.empty() ? Value() : args[0].owned();
    // An assignment also answers with the value just stored.
    out = it[size_t(s)];
    return true;
  }
  const int s = slotOf(message);
  if (s < 0) return false;
  out = it[size_t(s)];
  return true;
}

}  // namespace orva::vm
