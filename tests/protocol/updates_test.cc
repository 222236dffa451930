// Updates, appends, commits and memo values over the protocol, with the value decoder's
// rules and the refusals that leave the table unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::FieldDesc;
using client::Record;
using client::Table;

const std::vector<FieldDesc> kNameAge = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}};

std::string raw(client::Connection& c, const std::string& request, bool counted = true) {
  std::string reply;
  EXPECT_TRUE(counted ? c.requestCounted(request, reply) : c.request(request, reply));
  return reply;
}

// A literal that may hold zero bytes.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

std::vector<std::string> valuesOf(Table& t, uint32_t recNo) {
  EXPECT_TRUE(t.goTo(recNo)) << t.lastReply();
  return t.current().values;
}

TEST(Updates, LocksDecideWhoMayWrite) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = createTable(a, "shared", kNameAge);
  ASSERT_EQ(t.append({{1, "one"}}, false, true), 1u);
  Table u = openTable(b, "shared");
  const std::string id = std::to_string(t.areaId());
  const std::string upd = "upd;" + id + ";1;1;0;\x02\x01" "9";
  EXPECT_EQ(text(raw(b, upd)), "-004:38-1022-0-5");  // nobody holds the lock
  ASSERT_TRUE(t.lock(1));
  EXPECT_EQ(text(raw(b, upd)), "-004:38-1022-0-5");  // another connection holds it
  EXPECT_EQ(text(raw(a, upd)), "++++");
  EXPECT_EQ(valuesOf(u, 1), (std::vector<std::string>{"one", "9"}));
  // The table lock of one area stops the other's appends.
  ASSERT_TRUE(t.lockTable());
  EXPECT_EQ(text(raw(b, "add;" + id + ";0;0;0;")), "-004:40-1024-0-4");
  EXPECT_EQ(u.recCount(), 1u);
  EXPECT_EQ(text(raw(a, "add;" + id + ";0;0;0;")), "+2;");
  ASSERT_TRUE(t.unlockTable());

  // A table whose creator has not shared it needs no lock.
  auto c = ts.server.connect();
  const std::string created = raw(c, "creat;own;;2;NAME;C;10;0;AGE;N;3;0;", false);
  const uint32_t own = areaIdOf(created);
  ASSERT_NE(own, 0u);
  EXPECT_EQ(text(raw(c, "add;" + std::to_string(own) + ";0;0;0;")), "+1;");
  EXPECT_EQ(text(raw(c, "unlock;" + std::to_string(own) + ";01;1;", false)), "++++");
  EXPECT_EQ(text(raw(c, "upd;" + std::to_string(own) + ";1;1;0;\x01\x03" "abc")), "++++");
}

TEST(Updates, AppendsLockTheNewRecordAndCommitsReleaseAll) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = createTable(a, "app", kNameAge);
  Table u = openTable(b, "app");
  const std::string id = std::to_string(t.areaId());
  EXPECT_EQ(text(raw(a, "add;" + id + ";0;1;0;\x01\x03" "abc")), "+1;");
  EXPECT_EQ(u.isLocked(1), true);
  ASSERT_TRUE(t.lock(1));
  EXPECT_EQ(text(raw(a, "add;" + id + ";1;0;0;")), "+2;");  // item 1 set: earlier locks go first
  EXPECT_EQ(t.isLocked(1), false);
  EXPECT_EQ(t.isLocked(2), true);
  ASSERT_TRUE(t.goTo(2));
  EXPECT_TRUE(t.current().locked());
  EXPECT_EQ(text(raw(a, "cmta;" + id + ";0;1;0;\x01\x01" "c")), "+3;");
  for (uint32_t r : {2u, 3u}) EXPECT_EQ(u.isLocked(r), false) << r;
  ASSERT_TRUE(t.lock(1));
  ASSERT_TRUE(t.lock(3));
  EXPECT_EQ(text(raw(a, "cmtu;" + id + ";1;1;0;\x02\x01" "5")), "++++");
  for (uint32_t r : {1u, 3u}) EXPECT_EQ(u.isLocked(r), false) << r;
  EXPECT_EQ(valuesOf(u, 1), (std::vector<std::string>{"abc", "5"}));
  EXPECT_EQ(valuesOf(u, 3), (std::vector<std::string>{"c", " "}));
  // "cmtu" wrote the table: another process reading the file sees the values.
  EXPECT_EQ(u.recCount(), 3u);
}

TEST(Updates, DeleteRecallAndTheDecoderRules) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = createTable(c, "rules", {{"NAME", 'C', 5, 0}, {"AGE", 'N', 3, 0}, {"PRICE", 'N', 6, 2},
                                     {"BIG", 'I', 8, 0}, {"BORN", 'D', 8, 0}, {"M", 'M', 10, 0}});
  ASSERT_EQ(t.append({{1, "x"}}, false, true), 1u);
  ASSERT_TRUE(t.lock(1));
  const std::string id = std::to_string(t.areaId());
  const std::string upd = "upd;" + id + ";1;";
  struct Case {
    std::string request, reply;
    std::vector<std::string> after;  // NAME, AGE, PRICE, BORN
  } cases[] = {
      {upd + "0;1;", "++++", {"x", " ", " ", ""}},  // delete (blank numbers travel as one space)
      {upd + "0;1;", "++++", {"x", " ", " ", ""}},  // already deleted
      {upd + "0;2;", "++++", {"x", " ", " ", ""}},  // recall
      {upd + "2;0;\x02\x02" "42\x03\x04" "1.25", "++++", {"x", "42", "1.25", ""}},
      {upd + B("2;0;\x01\x02" "ab\x00\x01" "z"), "-003", {"ab", "42", "1.25", ""}},  // field 0 after a good one
      {upd + "1;0;\x01\x06" "abcdef", "-003", {"ab", "42", "1.25", ""}},         // longer than the field
      {upd + "1;0;\x02\x04" "1234", "-003", {"ab", "42", "1.25", ""}},           // numeric longer than its field
      {upd + "1;0;\x07\x01" "x", "-003", {"ab", "42", "1.25", ""}},              // no field 7
      {upd + "1;0;\x06\x01" "x", "-003", {"ab", "42", "1.25", ""}},              // memo values travel with "memo"
      {upd + B("2;0;\x02\x00\x05" "20240229"), "++++", {"ab", "", "1.25", "20240229"}},  // length 0 writes zero
      {upd + "2;0;\x01\x01" "q", "-003", {"q", "", "1.25", "20240229"}},         // the message ends early
      {upd + "1;0;\x05" "2024", "-003", {"q", "", "1.25", "20240229"}},          // date cut short
      {upd + "1;0;\x01", "-003", {"q", "", "1.25", "20240229"}},
      {upd + "1;0;", "-003", {"q", "", "1.25", "20240229"}},
      {"upd;" + id + ";1;1;", "-002", {"q", "", "1.25", "20240229"}},           // fewer than three items
      {"upd;" + id + ";99;1;0;\x01\x01" "z", "-004:38-1022-0-5", {"q", "", "1.25", "20240229"}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(text(raw(c, k.request)), k.reply) << k.request;
    const std::vector<std::string> v = valuesOf(t, 1);
    EXPECT_EQ((std::vector<std::string>{v[0], v[1], v[2], v[4]}), k.after) << k.request;
  }
  ASSERT_TRUE(t.goTo(1));
  EXPECT_FALSE(t.current().deleted());
  // The full signed 64-bit range of an 8-byte integer field.
  const std::string min = std::string("\x00\x00\x00\x00\x00\x00\x00\x80", 8);
  EXPECT_EQ(text(raw(c, upd + "1;0;\x04" + min)), "++++");
  EXPECT_EQ(valuesOf(t, 1)[3], min);
  // A record that does not exist takes no values, even when "locked".
  ASSERT_TRUE(t.lock(50));
  EXPECT_EQ(text(raw(c, "upd;" + id + ";50;1;0;\x01\x01" "z")), "-003");
  EXPECT_EQ(t.recCount(), 1u);
}

TEST(Updates, WideTablesNumberFieldsInTwoBytes) {
  TableServer ts;
  auto c = ts.server.connect();
  for (int count : {255, 300}) {
    std::vector<FieldDesc> fields;
    for (int i = 1; i <= count; ++i) fields.push_back({"F" + std::to_string(i), 'C', 2, 0});
    Table t = createTable(c, "wide" + std::to_string(count), fields);
    const uint32_t rec = t.append({{count, "zz"}, {1, "aa"}}, false, true);
    ASSERT_EQ(rec, 1u) << t.lastReply();
    const std::vector<std::string> v = valuesOf(t, 1);
    EXPECT_EQ(v.front(), "aa");
    EXPECT_EQ(v.back(), "zz");
  }
}

TEST(Updates, WritingNeedsTheWriteRight) {
  const std::string key = "0123456789";
  TableServer ts("PASS_FOR_DATA=1\nCRYPT_KEY=" + key + "\n", {"people_ntx.dbf", "people_ntx.dbt"});
  auto c = ts.server.connect();
  // Without a login the connection has no rights: tables open, but nothing is written.
  EXPECT_EQ(ask(c, "creat;t;;1;F;C;1;0;"), "-ACC");
  Table t = openTable(c, "people_ntx");
  EXPECT_EQ(ask(c, "creat_i;" + std::to_string(t.areaId()) + ";x.ntx;x;AGE;;"), "-ACC");
  EXPECT_FALSE(std::filesystem::exists(ts.data + "/x.ntx"));
}

TEST(Memo, GetPutAndTheirRules) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = createTable(a, "memo", {{"ID", 'N', 3, 0}, {"NOTE", 'M', 10, 0}});
  ASSERT_EQ(t.append({{1, "1"}}, false, true), 1u);
  Table u = openTable(b, "memo");
  const std::string id = std::to_string(t.areaId());
  // An empty memo: the framed answer with no data.
  EXPECT_EQ(raw(a, "memo;" + id + ";get;1;2;", false), std::string("\x01\x01\x00", 3));
  std::string value(300, 'v');
  value[0] = '\0';
  value[299] = ';';
  EXPECT_FALSE(u.memoPut(1, 2, value));  // not locked by b
  EXPECT_EQ(text(u.lastReply()), "-004");
  ASSERT_TRUE(t.lock(1));
  const std::string put = "memo;" + id + ";put;1;2;\x02\x2C\x01" + value;
  EXPECT_EQ(text(raw(a, put)), "++++");
  // Anybody reads it, locked or not; the record says that it has a memo.
  EXPECT_EQ(u.memoGet(1, 2), value);
  EXPECT_EQ(valuesOf(u, 1)[1], "!");
  EXPECT_EQ(text(raw(a, "memo;" + id + ";add;1;2;\x01\x02" "hi")), "++++");
  EXPECT_EQ(u.memoGet(1, 2), "hi");
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"memo;" + id + ";get;1;", "-002"},
      {"memo;" + id + ";take;1;2;", "-002"},
      {"memo;" + id + ";get;0;2;", "-002"},
      {"memo;" + id + ";get;1;0;", "-002"},
      {"memo;" + id + ";put;1;2;\x0A" "0123456789", "-002"},  // k above 9
      {"memo;" + id + ";put;1;2;\x01\x09" "short", "-002"},    // fewer bytes than announced
      {"memo;" + id + ";put;1;2;", "-002"},
      {"memo;" + id + ";get;1;9;", "-002"},                     // no such field
      {"memo;" + id + ";put;1;1;\x01\x01" "x", "-101"},          // the field cannot hold it
  };
  for (const Case& k : cases) EXPECT_EQ(text(raw(a, k.request)), k.reply) << k.request;
  EXPECT_EQ(u.memoGet(1, 2), "hi");
}

// Without the write right under PASS_FOR_DATA every change is refused, reading is not.
TEST(Updates, WithoutTheWriteRightEveryChangeIsRefused) {
  TableServer ts("PASS_FOR_DATA=1\nCRYPT_KEY=0123456789\n", {"types_cdx.dbf", "types_cdx.fpt", "types_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "types_cdx");
  const std::string id = std::to_string(t.areaId());
  const std::vector<std::string> changes = {
      "memo;" + id + ";put;1;1;" + B("\x01\x01") + "x", "memo;" + id + ";add;1;1;" + B("\x01\x01") + "x",
      "upd;" + id + ";1;0;1;",  "add;" + id + ";0;0;0;", "cmtu;" + id + ";1;0;1;", "cmta;" + id + ";0;0;0;",
      "zap;" + id + ";",        "pack;" + id + ";",      "creat_i;" + id + ";;x;C1;;",
      "var;set;g;v;1;",         "var;inc;g;v;1;",        "var;del;g;v;",
  };
  for (const std::string& request : changes) EXPECT_EQ(text(raw(c, request)), "-ACC") << request;
  EXPECT_EQ(t.recCount(), 20u);
  EXPECT_EQ(text(raw(c, "var;get;g;v;")), "-003");  // reading goes on
}

TEST(Memo, MemoInformationOfEachMemoKind) {
  TableServer ts("", {"types_cdx.dbf", "types_cdx.fpt", "types_cdx.cdx", "types_ntx.dbf", "types_ntx.dbt",
                      "types_smt.dbf", "types_smt.smt", "types_smt.cdx"});
  auto c = ts.server.connect();
  EXPECT_EQ(openTable(c, "types_cdx").memoInfo().substr(0, 7), ".fpt;2;");
  EXPECT_EQ(openTable(c, "types_ntx").memoInfo().substr(0, 7), ".dbt;1;");
  EXPECT_EQ(openTable(c, "types_smt").memoInfo().substr(0, 7), ".smt;3;");
}

}  // namespace
}  // namespace orva::testing
