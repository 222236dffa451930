// Server-side functions over the protocol: the fixture module loaded from the program
// directory, its calls answered as the reference answers them (the fixture's call list), the
// codes, the name rule and the rights, runtime errors that leave the connection usable,
// enciphered results, and reloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

const std::string kHrb = std::string(ORVA_FIXTURES_DIR) + "/hrb";

nlohmann::json expected() {
  std::ifstream in(kHrb + "/orvaudf_expected.json");
  return nlohmann::json::parse(in);
}

// A server whose program directory holds the fixture module and whose data directory holds
// the table the module's area calls ran on.
struct UdfServer {
  explicit UdfServer(const std::string& ini = "", bool withModule = true) : server(ini, false) {
    data = server.dir() + "data";
    std::filesystem::create_directories(data);
    if (withModule) std::filesystem::copy_file(kHrb + "/orvaudf.hrb", server.dir() + "orvaudf.hrb");
    for (const char* ext : {".dbf", ".cdx"})
      std::filesystem::copy_file(kHrb + "/udfdata" + ext, data + "/udfdata" + ext);
    server.writeIni("[MAIN]\nPORT=" + std::to_string(server.port()) + "\nDATAPATH=" + data + "\n" + ini);
    EXPECT_TRUE(server.start());
  }
  ServerProcess server;
  std::string data;
};

// The payload of a framed binary answer: count byte k, length in k bytes, one skipped byte.
std::string payload(const std::string& reply) {
  if (reply.empty()) return "<empty>";
  const size_t k = static_cast<unsigned char>(reply[0]);
  if (k < 1 || k > 4 || reply.size() < k + 2) return "<unframed " + reply + ">";
  return reply.substr(k + 2);
}

// The fixtures write hex in lower case; the wire codec reads upper case.
std::string upperHex(std::string h) {
  for (char& ch : h) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return h;
}

std::string call(client::Connection& c, const std::string& head, const std::string& argsHex) {
  const std::string args = fromHex(upperHex(argsHex));
  std::string reply;
  if (!c.requestCounted(head + std::to_string(args.size()) + ";" + args, reply)) return "<no reply>";
  return reply;
}

TEST(Udf, TheModuleLoadsAtStartAndAnswersEveryFixtureCallAsTheReference) {
  UdfServer us;
  EXPECT_TRUE(us.server.waitForLog(us.server.dir() + "orvaudf.hrb has been loaded."));
  auto c = us.server.connect();
  std::string reply;
  auto t = client::Table::open(c, "udfdata", "", true, false, &reply);
  ASSERT_TRUE(t) << text(reply);
  // The reference ran the area calls with the NAME order in focus: the connection's last
  // command sets it, and module code on the area runs under it.
  ASSERT_TRUE(t->goTo(-1, "name"));
  const nlohmann::json cases = expected();
  for (const auto& k : cases.at("calls")) {
    const std::string id = k.at("id");
    SCOPED_TRACE(id);
    const std::string fn = k.at("function");
    const bool area = k.at("area") == "area";
    const std::string head = area ? "udf_dbf;" + std::to_string(t->areaId()) + ";01;" + fn + ";" : "udf_fun;01;" + fn + ";";
    const std::string got = call(c, head, k.at("args_hex"));
    const auto& r = k.at("result");
    const std::string status = r.at("status");
    if (status == "ok") EXPECT_EQ(toHex(payload(got)), upperHex(r.at("hex_numsize").get<std::string>()));
    else if (status == "error") EXPECT_EQ(text(got), "-004");
    else EXPECT_EQ(text(got), "-002");
    EXPECT_EQ(ask(c, "ping;"), "pong;") << "the connection stays usable";
  }
}

TEST(Udf, AreaCallsRunUnderTheCallersOrderWhatOtherConnectionsChose) {
  UdfServer us;
  auto a = us.server.connect();
  auto b = us.server.connect();
  std::string reply;
  auto ta = client::Table::open(a, "udfdata", "", true, false, &reply);
  ASSERT_TRUE(ta) << text(reply);
  auto tb = client::Table::open(b, "udfdata", "", true, false, &reply);
  ASSERT_TRUE(tb) << text(reply);
  const std::string find = "udf_dbf;" + std::to_string(ta->areaId()) + ";01;UDF_FIND;";
  ASSERT_TRUE(ta->goTo(-1, "name"));
  ASSERT_TRUE(tb->goTo(-1, ""));  // the other connection walks the table in natural order
  // dbSeek("cherry") on the NAME order: record 3, found.
  EXPECT_EQ(toHex(payload(call(a, find, "0e010b06636865727279"))), "0E0321030A0101");
  // dbSeek("ba") keeps working on the next call, after the other connection moved again.
  ASSERT_TRUE(tb->goTo(-2, ""));
  EXPECT_EQ(toHex(payload(call(a, find, "0e010b026261"))), "0E0321020A0101");
}

TEST(Udf, CodesNameRuleAndFieldCounts) {
  UdfServer us;
  auto c = us.server.connect();
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"udf_fun;03;udf_none;", "+F;"},
      {"udf_fun;03;udf_sum;", "+T;"},
      {"udf_fun;03;UPPER;", "-004"},           // not a module name under ENABLEUDF 1
      {"udf_fun;01;SUM;0;", "-004"},
      {"udf_fun;01;udf_;0;", "-004"},          // four characters are not enough
      {"udf_fun;01;udf_sum;", "-002"},         // "01" needs its argument field
      {"udf_fun;01;udf_none;0;", "-002"},
      {"udf_fun;02;udf_err;", "-004"},         // a runtime error
      {"udf_fun;05;udf_sum;0;", "-001"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request), k.reply) << k.request;
  // "02" without the argument field runs the function with the connection index alone.
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;02;udf_echo;", ""))), "00");
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;01;udf_initcount;", "0e00"))), "21010A");
  // Arguments that do not deserialize count as none.
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;01;udf_echo;", "0e05"))), "00");
}

TEST(Udf, AnyRuntimeFunctionUnderEnableUdf2) {
  UdfServer us("ENABLEUDF=2\n");
  auto c = us.server.connect();
  EXPECT_EQ(ask(c, "udf_fun;03;UPPER;"), "+T;");
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;01;udf_sum;", "0e020401040a"))), "210B0A");
}

TEST(Udf, RightsRefuseTheCall) {
  for (const std::string ini : {"ENABLEUDF=0\n", "PASS_FOR_DATA=1\nCRYPT_KEY=0123456789\n"}) {
    SCOPED_TRACE(ini);
    UdfServer us(ini);
    auto c = us.server.connect();
    EXPECT_EQ(ask(c, "udf_fun;03;udf_sum;"), "-ACC");
    EXPECT_EQ(ask(c, "udf_fun;01;udf_sum;0;"), "-ACC");
  }
}

TEST(Udf, ResultsAreEncipheredUnderCryptTraffic) {
  const std::string key = "0123456789";
  UdfServer us("CRYPT_TRAFFIC=1\nCRYPT_KEY=" + key + "\n");
  auto c = us.server.connect();
  const std::string got = payload(call(c, "udf_fun;01;udf_echo;", "0e010b0474657874"));
  EXPECT_EQ(got.size() % 8, 0u);
  EXPECT_EQ(decryptText(got, key), fromHex("0B0474657874"));
}

// A reload runs on the connection thread that received "udf_rel": its lines go to that
// connection's log.
bool waitForConnectionLog(const ServerProcess& server, const std::string& part, size_t times) {
  for (int i = 0; i < 200; ++i) {
    const std::string logs = server.readConnectionLogs();
    size_t n = 0;
    for (size_t at = logs.find(part); at != std::string::npos; at = logs.find(part, at + 1)) ++n;
    if (n >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Udf, ReloadUnloadsAndLoadsAgainOrLeavesNoModule) {
  UdfServer us;
  auto c = us.server.connect();
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;01;udf_initcount;", "0e00"))), "21010A");
  EXPECT_EQ(us.server.runMode("reload"), 0);
  ASSERT_TRUE(waitForConnectionLog(us.server, "orvaudf.hrb has been unloaded.", 1));
  ASSERT_TRUE(waitForConnectionLog(us.server, "orvaudf.hrb has been loaded.", 1));
  // A fresh module: its statics start again, and UDF_Init ran once for it.
  EXPECT_EQ(toHex(payload(call(c, "udf_fun;01;udf_initcount;", "0e00"))), "21010A");
  std::filesystem::remove(us.server.dir() + "orvaudf.hrb");
  ASSERT_TRUE(c.sendFrame("udf_rel;\r\n"));
  ASSERT_TRUE(waitForConnectionLog(us.server, "orvaudf.hrb has been unloaded.", 2));
  EXPECT_EQ(ask(c, "ping;"), "pong;");
  EXPECT_EQ(ask(c, "udf_fun;01;udf_initcount;0;"), "-002");
  EXPECT_EQ(ask(c, "udf_fun;03;udf_initcount;"), "+F;");
}

TEST(Udf, NoModuleMeansNoSuchFunction) {
  UdfServer us("", false);
  auto c = us.server.connect();
  EXPECT_EQ(ask(c, "udf_fun;01;udf_sum;0;"), "-002");
  EXPECT_EQ(ask(c, "udf_fun;03;udf_sum;"), "+F;");
}

}  // namespace
}  // namespace orva::testing
