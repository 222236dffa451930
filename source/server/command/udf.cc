/*
 * Calls a function by name for a connection and answers its serialized result, or for code 03 just
 * whether the name resolves. orva_udf checks the code and the access options, split cuts the text
 * into fields, lookupFunction picks the function module ahead of the runtime's registry, and
 * arguments decodes the client's array. When the dispatcher selected an area, its environment is
 * set before the call and cleared after it, also when the call fails. user.bRuntimeError carries a
 * failure from either step to the reply.
 */
#include "server/command/udf.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/crypt_text.h"
#include "rdd/work_area.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/log.h"
#include "server/options.h"
#include "server/protect.h"
#include "server/registry/area_env.h"
#include "server/registry/area_record.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"
#include "server/udf_module.h"
#include "xbase/error.h"
#include "xbase/function_registry.h"
#include "xbase/serialize.h"

namespace orva {

namespace {

void debugLog(UserRecord& user, std::string_view line) { orva_wUsLog(&user, line.data(), line.size()); }

// The fields of the request: code, name, the argument count, and the bytes behind the count.
struct UdfRequest {
  int fields = 0;
  std::string code, name;
  std::string_view count, rest;
};

// fields counts the parts closed by a semicolon, and an unclosed part stays empty:
// "01;UDF_A;5;xyz" gives 3 fields with count "5" and rest "xyz", while "01;UDF_A" gives 1. count
// and rest are views, so the text must outlive the request.
UdfRequest split(std::string_view text) {
  UdfRequest r;
  std::string* outs[] = {&r.code, &r.name};
  size_t pos = 0;
  for (std::string* out : outs) {
    const size_t semi = text.find(';', pos);
    if (semi == std::string_view::npos) return r;
    out->assign(text.substr(pos, semi - pos));
    ++r.fields;
    pos = semi + 1;
  }
  const size_t semi = text.find(';', pos);
  if (semi == std::string_view::npos) return r;
  r.count = text.substr(pos, semi - pos);
  r.rest = text.substr(semi + 1);
  ++r.fields;
  return r;
}

// The client's argument array ("n;" then n bytes); none when absent or not an array.
std::vector<xbase::Value> arguments(const UdfRequest& r) {
  uint64_t n = 0;
  for (char c : r.count) {
    // The bound is tested before the multiplication, so n cannot overflow. A stray character or a
    // huge count ends with n at 0 and no client arguments.
    if (c < '0' || c > '9' || n > (uint64_t(1) << 40)) { n = 0; break; }
    n = n * 10 + uint64_t(c - '0');
  }
  std::vector<xbase::Value> out;
  if (n == 0) return out;
  xbase::Value v;
  // A count beyond the bytes received is cut to them: 12 with 5 bytes behind it decodes 5.
  if (xbase::deserialize(r.rest.substr(0, size_t(std::min<uint64_t>(n, r.rest.size()))), v) && v.isArray())
    out = v.arrayData()->items;
  return out;
}

bool validName(std::string_view name) {
  return name.size() > 4 && name.substr(0, 4) == "UDF_";
}

enum class Target { None, Module, Native };

// native is written on a module miss, even for a routed name that then ends as None, so the caller
// must go by the returned target.
Target lookupFunction(const std::string& name, const xbase::FunctionEntry*& native) {
  if (orva_UdfHasFunction(name)) return Target::Module;
  native = xbase::FunctionRegistry::global().find(name);
  if (native && !orva_UdfIsRouted(name)) return Target::Native;
  return Target::None;
}

}  // namespace

void orva_udf(UserRecord& user, char* text, uint32_t len, bool withArea) {
  const std::string_view all(text, len);
  const std::string_view code = all.substr(0, std::min<size_t>(2, all.size()));
  if (code != "01" && code != "02" && code != "03") {
    debugLog(user, "ERROR! UDF: not a valid command\r\n");
    return;
  }
  if (uiUDF == 0 || orva_WriteDeny(user)) return answer(user, szErrAcc);
  UdfRequest req = split(all);
  for (char& c : req.name)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  if (uiUDF == 1 && !validName(req.name)) {
    debugLog(user, "ERROR! UDF: not a valid name\r\n");
    return answer(user, szErr4);
  }
  const int needed = code == "01" ? 3 : code == "02" ? 2 : 1;
  if (req.fields < needed) return answer(user, szErr2);
  const xbase::FunctionEntry* native = nullptr;
  const Target target = lookupFunction(req.name, native);
  if (code == "03") return answer(user, target != Target::None ? "+T;" : "+F;");
  if (target == Target::None) return answer(user, szErr2);

  // The connection index takes the first place; the client's values follow it.
  std::vector<xbase::Value> args{xbase::Value::integer(user.iUserIndex)};
  for (xbase::Value& v : arguments(req)) args.push_back(std::move(v));
  rdd::WorkArea* wa = withArea ? hb_rddGetCurrentWorkAreaPointer() : nullptr;
  AreaRecord* rec = withArea ? user.pCurArea : nullptr;
  xbase::RecordSource* area = wa;
  xbase::Value result;
  TagEntry* tag = nullptr;
  bool env = false;
  try {
    // Module code sees the area as the connection's own commands do: its order in focus, its
    // SET DELETED, the order's scopes and the filter.
    if (wa != nullptr && rec != nullptr) {
      // Set ahead of the setup, so an error thrown halfway through it is still followed by the
      // cleanup.
      env = true;
      const std::string order = rec->envOrder;
      orva_SetAreaEnv(&user, rec, wa, rec->envDeleted, order.c_str(), &tag, true);
    }
    if (target == Target::Module) {
      result = orva_UdfCall(req.name, args, area);
    } else {
      xbase::CallContext ctx(area, native, args);
      result = native->fn(ctx, args);
    }
  } catch (const xbase::RuntimeError& e) {
    // The server's error handler logged it and marked the connection; errors that end a call
    // without it (limits) are logged here.
    if (!user.bRuntimeError) WRLOG(xbase::errorMessage(e));
    user.bRuntimeError = true;
  }
  if (env) orva_Protected(&user, [&] { orva_ClearAreaEnv(wa, tag); });
  // Tested after the cleanup, so an error marked there also discards the result.
  if (user.bRuntimeError) return answer(user, szErr4);
  const std::string bytes = xbase::serialize(result, xbase::kSerializeNumSize);
  std::string framed;
  if (orva_CryptText(framed, bytes, bCryptTraf, szCryptKey) == 0) return answer(user, szErr4);
  answer(user, framed);
}

}  // namespace orva
