// The server-side function module of the fixtures: every call as the server makes it (the
// connection index first, then the deserialized arguments), on the fixture table where the
// reference ran it, gives the reference's answer bytes or its error; the variable-store
// stand-ins see the same store before and after UDF_Exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "vm/area_functions.h"
#include "vm/module.h"
#include "xbase/error.h"
#include "xbase/serialize.h"

namespace orva::vm {
namespace {

using xbase::Args;
using xbase::CallContext;
using xbase::Value;

const std::string kHrb = std::string(ORVA_FIXTURES_DIR) + "/hrb";

// Lower-case digits, two per byte, because the result is compared as text with the expected file.
// The unsigned char matters: a negative char would index before the digit table.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) { out.push_back(d[c >> 4]); out.push_back(d[c & 15]); }
  return out;
}
// Takes two digits at a time, "4f" giving byte 0x4F; an odd last digit is ignored and a pair that
// does not start with a hex digit makes stoi throw.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The stand-ins the reference run used: a store "GROUP/NAME" -> value, names upper case.
struct Stand {
  // Kept as a hash value so that the whole store can be serialized and compared in one go.
  Value store = Value::hash();
  // Argument 0 is the connection index and is skipped: (0, "grp", "Name") gives "GRP/NAME". A
  // missing group or name counts as empty, so the index alone gives "/".
  std::string key(Args a) {
    auto up = [](std::string_view s) { std::string r(s); for (char& c : r) c = char(std::toupper(uint8_t(c))); return r; };
    return up(a.size() > 1 ? a[1].str() : "") + "/" + up(a.size() > 2 ? a[2].str() : "");
  }
  // The store functions capture this object, so it must stay alive and in place for as long as the
  // registry's functions can be called.
  void registerIn(xbase::FunctionRegistry& r) {
    // Answers the value it stored; without a fourth argument that is NIL.
    r.add("ORVA_VARSET", [this](CallContext&, Args a) {
      const Value v = a.size() > 3 ? a[3].owned() : Value();
      store.hashData()->set(Value::string(key(a)), v);
      return v;
    });
    r.add("ORVA_VARGET", [this](CallContext&, Args a) {
      const Value* v = store.hashData()->find(Value::string(key(a)));
      return v ? *v : Value();
    });
    // A missing entry counts as 0, so the first call stores and answers 1.
    r.add("ORVA_VARINCR", [this](CallContext&, Args a) {
      Value* v = store.hashData()->find(Value::string(key(a)));
      const Value n = Value::integer((v ? v->asInteger() : 0) + 1);
      store.hashData()->set(Value::string(key(a)), n);
      return n;
    });
    // With no current area, or one that is not a WorkArea, the cast gives null and the answer is
    // false.
    r.add("ORVA_RECLOCK", [](CallContext& c, Args a) {
      auto* w = dynamic_cast<rdd::WorkArea*>(c.area());
      return Value::logical(w && w->lock(1 /* DBLM_MULTIPLE */, uint32_t(a.size() > 1 ? a[1].asInteger() : 0)));
    });
    r.add("ORVA_RECUNLOCK", [](CallContext& c, Args a) {
      if (auto* w = dynamic_cast<rdd::WorkArea*>(c.area())) w->unlock(uint32_t(a.size() > 1 ? a[1].asInteger() : 0));
      return Value();
    });
  }
};

struct UdfRun : ::testing::Test {
  xbase::FunctionRegistry registry;
  Stand stand;
  std::filesystem::path dir;
  std::unique_ptr<rdd::DbfWorkArea> area;
  nlohmann::json expected;

  // The registry has to be filled before the test loads the module, which is linked against it.
  void SetUp() override {
    xbase::registerRuntimeFunctions(registry);
    registerAreaFunctions(registry);
    stand.registerIn(registry);
    std::ifstream in(kHrb + "/orvaudf_expected.json");
    expected = nlohmann::json::parse(in);
    // The process id keeps test processes running at the same time out of each other's copies.
    dir = std::filesystem::temp_directory_path() / ("orva-vm-udf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* ext : {".dbf", ".cdx"}) {
      const auto to = dir / (std::string("udfdata") + ext);
      std::filesystem::copy_file(kHrb + "/udfdata" + ext, to, std::filesystem::copy_options::overwrite_existing);
      // copy_file carries the permissions over too, so a read-only fixture would give a read-only
      // table.
      std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    rdd::TableOpenOptions o;
    o.driver = rdd::Driver::Cdx;
    o.shared = true;
    area = rdd::DbfWorkArea::open((dir / "udfdata.dbf").string(), "UDFDATA", o);
    rdd::OrderSet::attach(*area).setFocus(1);
  }
  void TearDown() override {
    // Closes the table before its files are removed. The error code keeps a failed removal from
    // throwing.
    area.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The steps depend on each other: the store and the open area carry over from call to call, so the
// calls must run in the order of the expected file, between the module's init and exit steps.
TEST_F(UdfRun, EveryCallGivesTheReferenceAnswer) {
  auto m = Module::loadFile(kHrb + "/orvaudf.hrb", registry);
  m->runInit(nullptr);
  EXPECT_EQ(hex(xbase::serialize(m->call("UDF_INIT", std::vector<Value>{}), xbase::kSerializeNumSize)),
            expected.at("init").at("hex_numsize").get<std::string>());
  for (const auto& c : expected.at("calls")) {
    const std::string id = c.at("id");
    SCOPED_TRACE(id);
    Value argArray;
    ASSERT_TRUE(xbase::deserialize(unhex(c.at("args_hex")), argArray));
    std::vector<Value> args{Value::integer(0)};
    for (const Value& v : argArray.arrayData()->items) args.push_back(v);
    // Calls not marked "area" run without a current record source, even though the table is open.
    xbase::RecordSource* on = c.at("area") == "area" ? area.get() : nullptr;
    const auto& r = c.at("result");
    const std::string status = r.at("status");
    // A negative index means the module lacks the function, which is right only if the reference
    // reported the same.
    if (m->findFunction(c.at("function").get<std::string>()) < 0) {
      EXPECT_EQ(status, "no such function");
      continue;
    }
    try {
      const Value got = m->call(c.at("function").get<std::string>(), args, on);
      // A differing status ends the whole test here, before result fields belonging to the other
      // status are read and before later calls run on a state that has drifted.
      ASSERT_EQ(status, "ok");
      EXPECT_EQ(hex(xbase::serialize(got, xbase::kSerializeNumSize)), r.at("hex_numsize").get<std::string>());
    } catch (const xbase::RuntimeError& e) {
      ASSERT_EQ(status, "error") << e.what();
      EXPECT_EQ(e.genCode, r.at("gencode").get<int>());
      EXPECT_EQ(e.subCode, r.at("subcode").get<int>());
      EXPECT_EQ(e.description, r.at("description").get<std::string>());
      EXPECT_EQ(e.operation, r.at("operation").get<std::string>());
      // Only the number of error arguments is compared, not their values.
      EXPECT_EQ(e.args.size(), r.at("args").size());
    }
  }
  // Taken before UDF_EXIT, so a store the calls left wrong is told apart from one changed on exit.
  EXPECT_EQ(hex(xbase::serialize(stand.store, xbase::kSerializeNumSize)),
            expected.at("store_before_exit").at("hex_numsize").get<std::string>());
  EXPECT_EQ(hex(xbase::serialize(m->call("UDF_EXIT", std::vector<Value>{}), xbase::kSerializeNumSize)),
            expected.at("exit").at("hex_numsize").get<std::string>());
  // Runs before the last comparison, which therefore covers what both UDF_EXIT and the exit
  // procedures do to the store.
  m->runExit(nullptr);
  EXPECT_EQ(hex(xbase::serialize(stand.store, xbase::kSerializeNumSize)),
            expected.at("store_after_exit").at("hex_numsize").get<std::string>());
}

}  // namespace
}  // namespace orva::vm
