// Index bags over the protocol: "open_i" and "creat_i" on NTX tables, walks in every order of
// the golden tables in the manifests' order, seeks with the manifests' results, and orders
// created through the protocol kept current by later writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "manifest_walk.h"

namespace orva::testing {
namespace {

using client::Record;
using client::Table;
using nlohmann::json;

TEST(Orders, EveryNtxOrderOfThePeopleTableWalksInTheManifestsOrder) {
  const json m = manifest("people_ntx.json");
  std::vector<std::string> files = {"people_ntx.dbf", "people_ntx.dbt"};
  for (const json& o : m["orders"]) files.push_back(o["bag"].get<std::string>());
  TableServer ts("DEFAULT_DRIVER=NTX\n", files);
  auto c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  for (const json& o : m["orders"]) {
    const std::string reply = openBag(c, t, o["bag"].get<std::string>());
    ASSERT_EQ(reply.substr(0, 3), "+1;") << o["bag"] << ": " << text(reply);
    // The reply lists the bag's one order with its description.
    const std::string tag = o["tag"].get<std::string>();
    EXPECT_NE(reply.find(";" + tag + ";" + o["key"].get<std::string>() + ";"), std::string::npos) << text(reply);
  }
  for (const json& o : m["orders"]) {
    const std::string tag = o["tag"].get<std::string>();
    std::vector<uint32_t> expected = o["recnos"].get<std::vector<uint32_t>>();
    EXPECT_EQ(walk(t, tag), expected) << tag;
  }
  // A second connection joins the table and walks in its own order while the first stays
  // in another: each command installs its own order.
  auto d = ts.server.connect();
  Table u = openTable(d, "people_ntx");
  openBag(d, u, "age.ntx");
  const std::vector<uint32_t> byAge = walk(u, "AGE");
  EXPECT_EQ(byAge, m["orders"][1]["recnos"].get<std::vector<uint32_t>>());
  EXPECT_EQ(walk(t, ""), [&] {
    std::vector<uint32_t> natural;
    for (uint32_t i = 1; i <= 12000; ++i) natural.push_back(i);
    return natural;
  }());
}

TEST(Orders, TheStructuralCdxBagOpensWithItsTableAndEveryTagWalksInTheManifestsOrder) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");  // no open_i: the structural bag comes with the table
  for (const json& o : m["orders"]) {
    const std::string tag = o["tag"].get<std::string>();
    EXPECT_EQ(walk(t, tag), o["recnos"].get<std::vector<uint32_t>>()) << tag;
  }
}

TEST(Orders, SeeksGiveTheManifestsResults) {
  const json m = manifest("people_ntx.json");
  std::vector<std::string> files = {"people_ntx.dbf", "people_ntx.dbt"};
  for (const json& o : m["orders"]) files.push_back(o["bag"].get<std::string>());
  TableServer ts("DEFAULT_DRIVER=NTX\n", files);
  auto c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  for (const json& o : m["orders"]) ASSERT_EQ(openBag(c, t, o["bag"].get<std::string>()).substr(0, 1), "+");
  int checked = 0;
  for (const json& s : m["seeks"]) {
    const std::string key = keyText(s["key"]);
    if (key.size() > 255) continue;
    ASSERT_TRUE(t.seek(s["tag"].get<std::string>(), key, s["soft"].get<bool>(), s["last"].get<bool>(),
                       s["deleted_on"].get<bool>()))
        << s["id"] << ": " << text(t.lastReply());
    const Record& r = t.current();
    EXPECT_EQ(r.found(), s["found"].get<bool>()) << s["id"];
    EXPECT_EQ(r.eof(), s["eof"].get<bool>()) << s["id"];
    if (!s["eof"].get<bool>()) {
      EXPECT_EQ(r.recNo, s["recno"].get<uint32_t>()) << s["id"];
    }
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

TEST(Orders, AJoiningClientStartsAtTheTopOfTheAutorderOrder) {
  const json m = manifest("people_ntx.json");
  for (const char* autorder : {"0", "1"}) {
    TableServer ts(std::string("DEFAULT_DRIVER=NTX\nAUTORDER=") + autorder + "\n",
                   {"people_ntx.dbf", "people_ntx.dbt", "age.ntx"});
    auto a = ts.server.connect();
    Table t = openTable(a, "people_ntx");
    ASSERT_EQ(openBag(a, t, "age.ntx").substr(0, 3), "+1;");
    ASSERT_TRUE(t.goTo(500));
    auto b = ts.server.connect();
    Table u = openTable(b, "people_ntx");
    EXPECT_EQ(u.areaId(), t.areaId());
    const uint32_t first = autorder[0] == '1' ? m["orders"][1]["recnos"][0].get<uint32_t>() : 1u;
    EXPECT_EQ(u.current().recNo, first) << "AUTORDER=" << autorder;
  }
}

TEST(Orders, OpenAndCreateFailures) {
  TableServer ts("DEFAULT_DRIVER=NTX\n", {"people_ntx.dbf", "people_ntx.dbt", "name.ntx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  const std::string id = std::to_string(t.areaId());
  struct Case {
    std::string request, prefix;
  } cases[] = {
      {"open_i;" + id + ";;", "-002"},
      {"open_i;" + id + ";name.ntx", "-002"},
      {"open_i;" + id + ";missing.ntx;", "-003:"},
      {"open_i;" + id + ";../name.ntx;", "-003:"},
      {"creat_i;" + id + ";;;AGE;;", "-002"},                  // neither bag nor order name
      {"creat_i;" + id + ";x.ntx;x;;;", "-002"},                // no key
      {"creat_i;" + id + ";x.txt;x;AGE;;", "-004"},
      {"creat_i;" + id + ";x.cd;x;AGE;;", "-004"},
      {"creat_i;" + id + ";x.ntx;x;NOSUCHFIELD+1;;", "-003:"},
      {"creat_i;" + id + ";../x.ntx;x;AGE;;", "-003:"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request).substr(0, k.prefix.size()), k.prefix) << k.request;
  EXPECT_FALSE(std::ifstream(ts.server.dir() + "x.ntx").good());
  EXPECT_FALSE(std::ifstream(ts.data + "/x.txt").good());
}

TEST(Orders, CreatedOrdersFollowLaterWritesAndPassTheChecker) {
  TableServer ts("DEFAULT_DRIVER=NTX\n");
  auto c = ts.server.connect();
  Table t = createTable(c, "made", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}});
  for (int i = 0; i < 50; ++i)
    ASSERT_NE(t.append({{1, "n" + std::to_string((i * 37) % 50)}, {2, std::to_string((i * 17) % 90)}}, true, true), 0u);
  const std::string id = std::to_string(t.areaId());
  EXPECT_EQ(ask(c, "creat_i;" + id + ";byage.ntx;byage;AGE;F;;;;;;;;;;").substr(0, 3), "++;");
  // Items 4 to 14: unique, FOR, WHILE, ALL, start, NEXT, RECORD, REST, DESCENDING, CUSTOM,
  // ADDITIVE (keep byage open beside the new order).
  EXPECT_EQ(ask(c, "creat_i;" + id + ";;byname;NAME;F;;;;;;;;;;T;").substr(0, 3), "++;");
  // Another connection changes keys and appends; both orders follow.
  auto d = ts.server.connect();
  Table u = openTable(d, "made");
  ASSERT_TRUE(u.lock(5));
  ASSERT_TRUE(u.update(5, {{2, "1"}, {1, "aaa"}}, 0, true));
  ASSERT_NE(u.append({{1, "zzz"}, {2, "99"}}, true, true), 0u);
  const std::vector<uint32_t> byAge = walk(t, "byage");
  ASSERT_EQ(byAge.size(), 51u);
  std::vector<std::string> ages;
  for (uint32_t r : byAge) {
    ASSERT_TRUE(t.goTo(r));
    ages.push_back(t.current().values[1]);
  }
  EXPECT_TRUE(std::is_sorted(ages.begin(), ages.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str()) < std::atoi(b.c_str());
  }));
  EXPECT_EQ(walk(t, "byname").size(), 51u);
  ASSERT_TRUE(t.seek("byname", "zzz"));
  EXPECT_TRUE(t.current().found());
  EXPECT_EQ(t.current().recNo, 51u);
  ASSERT_EQ(ts.server.stop(), 0);
  for (const char* order : {"byage.ntx", "byname.ntx"}) {  // a bag without a name is named by its order
    const std::string cmd = std::string(ORVA_BIN_DIR) + "/orva-dbu --ntx --index " + ts.data + "/" + order +
                            " check " + ts.data + "/made.dbf 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
  }
}

// A new order never closes the bags the registry lists for the table: whatever ADDITIVE
// says, later appends reach every order.
TEST(Orders, CreatingAnOrderKeepsEveryOtherBagMaintained) {
  for (const char* additive : {"", "F", "T"}) {
    SCOPED_TRACE(std::string("ADDITIVE ") + additive);
    TableServer ts("DEFAULT_DRIVER=NTX\n");
    auto c = ts.server.connect();
    Table t = createTable(c, "two", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}});
    const std::string id = std::to_string(t.areaId());
    ASSERT_EQ(ask(c, "creat_i;" + id + ";byage.ntx;byage;AGE;F;" + std::string(9, ';') + additive + ";").substr(0, 3), "++;");
    ASSERT_EQ(ask(c, "creat_i;" + id + ";byname.ntx;byname;NAME;F;" + std::string(9, ';') + additive + ";").substr(0, 3), "++;");
    for (int i = 0; i < 200; ++i)
      ASSERT_NE(t.append({{1, "n" + std::to_string(i % 37)}, {2, std::to_string(i % 90)}}, true), 0u);
    EXPECT_EQ(walk(t, "byage").size(), 200u);
    EXPECT_EQ(walk(t, "byname").size(), 200u);
    ASSERT_EQ(ts.server.stop(), 0);
    const std::string cmd = std::string(ORVA_BIN_DIR) + "/orva-dbu --ntx --index " + ts.data +
                            "/byage.ntx check " + ts.data + "/two.dbf >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
}

// Under SHARE_TABLES a CDX tag is created on a table opened shared, and a failing creation
// leaves no file behind that would break the table.
TEST(Orders, CdxTagsOnASharedTable) {
  TableServer ts("SHARE_TABLES=1\n");
  auto c = ts.server.connect();
  Table made = createTable(c, "shr", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}});
  ASSERT_TRUE(made.close());
  Table t = openTable(c, "shr");
  const std::string id = std::to_string(t.areaId());
  for (int i = 0; i < 20; ++i) ASSERT_NE(t.append({{1, "n" + std::to_string(i)}, {2, std::to_string(i)}}, true), 0u);
  const std::string cdx = ts.data + "/shr.cdx";
  EXPECT_EQ(ask(c, "creat_i;" + id + ";;bad;NOSUCHFIELD+1;F;;;;;;;;;;").substr(0, 5), "-003:");
  EXPECT_FALSE(std::filesystem::exists(cdx));
  EXPECT_EQ(ask(c, "creat_i;" + id + ";;byage;AGE;F;;;;;;;;;;").substr(0, 3), "++;");
  EXPECT_EQ(ask(c, "creat_i;" + id + ";;byname;NAME;F;;;;;;;;;;").substr(0, 3), "++;");
  ASSERT_TRUE(t.append({{1, "zz"}, {2, "99"}}, true));
  EXPECT_EQ(walk(t, "byage").size(), 21u);
  // A second connection opens the table with both tags.
  auto d = ts.server.connect();
  Table u = openTable(d, "shr");
  EXPECT_EQ(u.orders().size(), 2u);
  EXPECT_EQ(walk(u, "byname").size(), 21u);
}

}  // namespace
}  // namespace orva::testing
