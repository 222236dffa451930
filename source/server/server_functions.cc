/*
 * Binds server functions to names in the global function registry, each through a small lambda
 * that converts the call's arguments, calls the native function and wraps its result as a Value.
 * The variable functions share one path: owned resolves the connection in argument 0, text and
 * number turn others into optionals, and the answer is converted back. Where a lambda checks a
 * type, a mismatch becomes a default or an absent value, not an error.
 */
#include "server/server_functions.h"

#include "common/wire_codec.h"
#include "server/command/open.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/log.h"
#include "server/options.h"
#include "server/registry/user_log.h"
#include "server/registry/user_registry.h"
#include "server/store/var_functions.h"
#include "server/stores.h"
#include "xbase/function_registry.h"

namespace orva {

namespace {

using xbase::Args;
using xbase::CallContext;
using xbase::Value;

// A variant that holds none of the three types becomes a default Value.
Value toValue(const VarValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return Value::logical(*b);
  if (const int32_t* i = std::get_if<int32_t>(&v)) return Value::integer(*i);
  if (const std::string* s = std::get_if<std::string>(&v)) return Value::string(*s);
  return Value();
}

// Integers are kept in 32 bits. A value that is not logical, integer or string becomes monostate,
// which toValue turns back into a default Value.
VarValue toVarValue(const Value& v) {
  if (v.isLogical()) return v.asLogical();
  if (v.isInteger()) return static_cast<int32_t>(v.asInteger());
  if (v.isString()) return std::string(v.str());
  return std::monostate{};
}

// nullopt marks an argument that is not a string, so the callee can tell it from an empty string.
VarTextArg text(const CallContext& c, size_t i) {
  const Value& v = c.arg(i);
  return v.isString() ? VarTextArg(v.str()) : std::nullopt;
}

std::optional<int64_t> number(const CallContext& c, size_t i) {
  const Value& v = c.arg(i);
  return v.isNumeric() ? std::optional<int64_t>(v.asInteger()) : std::nullopt;
}

// The owned-variable list of connection nUser, or null when nUser is not a connection in use.
OwnedVars* owned(const CallContext& c, int& nUser) {
  // A non-numeric argument gives -1. nUser is set even when null is returned, because the callers
  // pass both on.
  nUser = c.arg(0).isNumeric() ? static_cast<int>(c.arg(0).asInteger()) : -1;
  if (nUser < 0) return nullptr;
  // The record may be absent or not in use, so both are checked before its list is handed out.
  UserRecord* u = s_users.at(static_cast<size_t>(nUser));
  return u != nullptr && u->bInUse ? &u->ownedVars : nullptr;
}

Value appOption(const AppOption& o) {
  if (const bool* b = std::get_if<bool>(&o)) return Value::logical(*b);
  if (const int64_t* i = std::get_if<int64_t>(&o)) return Value::integer(*i);
  if (const std::string* s = std::get_if<std::string>(&o)) return Value::string(*s);
  return Value();
}

}  // namespace

void registerServerFunctions() {
  auto& r = xbase::FunctionRegistry::global();
  r.add("ORVA_CLIENTID", [](CallContext&, Args) { return Value::integer(ORVA_CLIENTID()); });

  r.add("ORVA_VARGET", [](CallContext& c, Args) {
    int n;
    // owned must finish before the call below: it fills n, and C++ does not specify the order in
    // which arguments are evaluated.
    OwnedVars* o = owned(c, n);
    return toValue(ORVA_VARGET(varStore(), o, n, text(c, 1), text(c, 2)));
  });
  r.add("ORVA_VARSET", [](CallContext& c, Args) {
    int n;
    OwnedVars* o = owned(c, n);
    return toValue(ORVA_VARSET(varStore(), o, n, text(c, 1), text(c, 2), toVarValue(c.arg(3)), number(c, 4)));
  });
  r.add("ORVA_VARINCR", [](CallContext& c, Args) {
    int n;
    OwnedVars* o = owned(c, n);
    return toValue(ORVA_VARINCR(varStore(), o, n, text(c, 1), text(c, 2), number(c, 3)));
  });
  r.add("ORVA_VARDECR", [](CallContext& c, Args) {
    int n;
    OwnedVars* o = owned(c, n);
    return toValue(ORVA_VARDECR(varStore(), o, n, text(c, 1), text(c, 2), number(c, 3)));
  });
  r.add("ORVA_VARDEL", [](CallContext& c, Args) {
    int n;
    OwnedVars* o = owned(c, n);
    return Value::logical(ORVA_VARDEL(varStore(), o, n, text(c, 1), text(c, 2)));
  });
  r.add("ORVA_VARGETLIST", [](CallContext& c, Args) {
    int n;
    OwnedVars* o = owned(c, n);
    const bool withValues = c.arg(2).asLogical();
    std::vector<Value> items;
    for (const VarListEntry& e : ORVA_VARGETLIST(varStore(), o, n, text(c, 1), withValues)) {
      // With values each item is a {name, value} pair, otherwise a bare name, so the shape of the
      // result depends on argument 2.
      if (withValues) items.push_back(Value::array({Value::string(e.name), toValue(e.value)}));
      else items.push_back(Value::string(e.name));
    }
    return Value::array(std::move(items));
  });

  r.add("ORVA_SETUSERENV", [](CallContext& c, Args) {
    // Anything but a number is passed on as -1.
    ORVA_SETUSERENV(c.arg(0).isNumeric() ? static_cast<int>(c.arg(0).asInteger()) : -1);
    return Value();
  });
  r.add("ORVA_N2B", [](CallContext& c, Args) {
    return Value::string(n2bString(static_cast<uint32_t>(c.arg(0).asInteger())));
  });
  r.add("ORVA_B2N", [](CallContext& c, Args) {
    return Value::integer(c.arg(0).isString() ? b2nString(c.arg(0).str()) : 0);
  });
  r.add("ORVA_GETAPPOPTIONS", [](CallContext& c, Args) {
    return appOption(ORVA_GETAPPOPTIONS(static_cast<int>(c.arg(0).asInteger())));
  });
  r.add("ORVA_GETDRIVER", [](CallContext& c, Args) {
    return Value::integer(orva_getDriver(std::string(c.arg(0).str())));
  });
  r.add("ORVA_DRIVER", [](CallContext& c, Args) {
    return Value::string(orva_Driver(static_cast<unsigned>(c.arg(0).asInteger())));
  });
  r.add("ORVA_WUSLOG", [](CallContext& c, Args) {
    if (c.arg(0).isString()) ORVA_WUSLOG(c.arg(0).str());
    return Value();
  });
  r.add("WRLOG", [](CallContext& c, Args) {
    // A non-string still reaches WRLOG, as empty text, whereas ORVA_WUSLOG above is not called for
    // one.
    return Value::logical(WRLOG(c.arg(0).isString() ? c.arg(0).str() : std::string_view()));
  });
  r.add("GETCMDITEM", [](CallContext& c, Args) {
    // Both types are checked first; on a mismatch the answer is an empty string and GETCMDITEM is
    // not called.
    if (!c.arg(0).isString() || !c.arg(1).isNumeric()) return Value::string("");
    return Value::string(GETCMDITEM(c.arg(0).str(), static_cast<long>(c.arg(1).asInteger())));
  });
  r.add("SETHRBERROR", [](CallContext&, Args) {
    SETHRBERROR();
    return Value();
  });
  registerTableFunctions();
}

}  // namespace orva
