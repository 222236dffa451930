// "trans" and "sort" from the people fixture into tables created over the protocol: the scope
// items, field pairs and sort keys decide which records arrive in which order; the result is a
// table that orva-dbu checks clean; refusals write nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using json = nlohmann::json;
using client::Record;
using client::Table;

struct Person {
  uint32_t recNo = 0;
  int age = 0;
  double salary = 0;
  bool active = false;
  std::string id;
};

std::vector<Person> people() {
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/tables/people_cdx.json");
  const json manifest = json::parse(in);
  std::vector<Person> out;
  for (const json& r : manifest["records"]) {
    out.push_back({r["recno"].get<uint32_t>(), r["f"][2]["v"].get<int>(),
                   r["f"][3]["v"].get<double>(), r["f"][5]["v"].get<bool>(), r["f"][7]["s"].get<std::string>()});
    out.back().id.erase(0, out.back().id.find_first_not_of(' '));
  }
  return out;
}

// Every record of the table in natural order.
std::vector<Record> records(Table& t) {
  std::vector<Record> out;
  EXPECT_TRUE(t.goTo(-1)) << t.lastReply();
  Record last = t.current();
  std::vector<Record> batch;
  while (!last.eof()) {
    out.push_back(last);
    if (!t.skip(1, batch, "", false, 100, last.recNo)) {
      ADD_FAILURE() << t.lastReply();
      break;
    }
    for (size_t i = 0; i + 1 < batch.size(); ++i) out.push_back(batch[i]);
    last = batch.back();
  }
  return out;
}

// The ID field (8) of each record: the source record it came from.
std::vector<std::string> ids(Table& t) {
  std::vector<std::string> out;
  for (const Record& r : records(t)) out.push_back(r.values[7]);
  return out;
}

std::vector<std::string> idsOf(const std::vector<Person>& ps) {
  std::vector<std::string> out;
  for (const Person& p : ps) out.push_back(p.id);
  return out;
}

// The copy text with every field paired with itself.
std::string copyText(const std::string& scope, const std::string& flags = "F;F;F;F;F;F;0;") {
  std::string text = scope + flags + "8;";
  for (int f = 1; f <= 8; ++f) text += std::to_string(f) + "," + std::to_string(f) + ";";
  return text;
}

class Copy : public ::testing::Test {
 protected:
  Copy() : ts("", {"people_cdx.dbf", "people_cdx.cdx", "people_cdx.fpt"}), c(ts.server.connect()),
           src(openTable(c, "people_cdx")), all(people()) {}

  Table destination(const std::string& name) { return createTable(c, name, src.fields()); }
  std::string run(const char* command, uint32_t recNo, const Table& dst, const std::string& text,
                  const std::string& order = "") {
    return askCounted(c, std::string(command) + ";" + std::to_string(src.areaId()) + ";" + std::to_string(recNo) +
                             ";" + order + ";F;" + std::to_string(dst.areaId()) + ";" + text);
  }
  std::vector<Person> where(bool (*keep)(const Person&)) const {
    std::vector<Person> out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out), keep);
    return out;
  }

  TableServer ts;
  client::Connection c;
  Table src;
  std::vector<Person> all;
};

TEST_F(Copy, TransCopiesTheRecordsInScopeIntoACheckedTable) {
  Table dst = destination("older");
  EXPECT_EQ(run("trans", 1, dst, copyText("AGE > 60;;0;0;F;")), "++++");  // a client before 2.16
  const std::vector<Person> older = where([](const Person& p) { return p.age > 60; });
  EXPECT_EQ(ids(dst), idsOf(older));
  // Every field and the memo arrive.
  const std::vector<Record> copied = records(dst);
  ASSERT_EQ(copied.size(), older.size());
  ASSERT_TRUE(src.goTo(older[0].recNo));
  EXPECT_EQ(copied[0].values, src.current().values);
  EXPECT_EQ(dst.memoGet(1, 7), src.memoGet(older[0].recNo, 7));
  ASSERT_TRUE(dst.close());

  ASSERT_EQ(ts.server.stop(), 0);
  std::string out;
  EXPECT_TRUE(dbuClean("check " + ts.data + "/older.dbf", out)) << out;
}

TEST_F(Copy, ScopeItemsDecideWhereTheCopyStartsAndEnds) {
  auto range = [&](uint32_t from, uint32_t to) {
    std::vector<Person> out;
    for (const Person& p : all) {
      if (p.recNo >= from && p.recNo <= to) out.push_back(p);
    }
    return out;
  };
  std::vector<Person> whileOld;
  for (size_t i = 4; i < all.size() && all[i].age > 25; ++i) whileOld.push_back(all[i]);
  std::vector<Person> backward = range(98, 100);
  std::reverse(backward.begin(), backward.end());
  struct Case {
    uint32_t recNo;
    std::string text;
    std::vector<Person> expected;
  };
  const std::vector<Case> cases = {
      {10, copyText(";;5;0;F;"), range(10, 14)},                           // NEXT from the start record
      {10, copyText(";;0;7;F;"), range(7, 7)},                             // RECORD
      {11990, copyText(";;0;0;T;"), range(11990, 12000)},                  // REST
      {5, copyText(";AGE > 25;0;0;T;"), whileOld},                         // WHILE ends the walk
      {10, copyText("AGE = 33;;0;0;F;"), where([](const Person& p) { return p.age == 33; })},  // from the top
      {100, copyText(";;3;0;F;", "F;F;F;F;T;F;0;"), backward},           // NEXT backward
      {10, ";;0;3;", range(3, 3)},                                         // items after RECORD missing
  };
  int n = 0;
  for (const Case& k : cases) {
    Table dst = destination("scope" + std::to_string(++n));
    EXPECT_EQ(run("trans", k.recNo, dst, k.text), "++++") << k.text;
    EXPECT_EQ(ids(dst), idsOf(k.expected)) << k.text;
  }
}

TEST_F(Copy, SortOrdersByItsKeysAndKeepsTiesInWalkOrder) {
  std::vector<Person> byAge = where([](const Person& p) { return p.active; });
  std::stable_sort(byAge.begin(), byAge.end(), [](const Person& a, const Person& b) { return a.age < b.age; });
  Table one = destination("byage");
  EXPECT_EQ(run("sort", 1, one, copyText("ACTIVE;;0;0;F;") + "1;3,1;"), "++++");
  EXPECT_EQ(ids(one), idsOf(byAge));

  std::vector<Person> twoKeys = where([](const Person& p) { return p.age > 50; });
  std::stable_sort(twoKeys.begin(), twoKeys.end(), [](const Person& a, const Person& b) {
    if (a.age != b.age) return a.age > b.age;
    return a.salary < b.salary;
  });
  Table two = destination("twokeys");
  EXPECT_EQ(run("sort", 1, two, copyText("AGE > 50;;0;0;F;") + "2;3,4;4,1;"), "++++");
  EXPECT_EQ(ids(two), idsOf(twoKeys));
}

TEST_F(Copy, NewClientsGetTheDestinationRecord) {
  ASSERT_EQ(ask(c, "intro;2.16;pc;app;").substr(0, 1), "+");
  Table dst = destination("withrec");
  const std::string reply = run("trans", 1, dst, copyText(";;0;3;F;"));
  ASSERT_EQ(reply.substr(0, 5), "++++;");
  Record r;
  ASSERT_NE(dst.decodeRecordText(std::string_view(reply).substr(5), r), 0u) << reply;
  EXPECT_EQ(r.recNo, 1u);
  EXPECT_EQ(r.values[7], all[2].id);
}

TEST_F(Copy, RefusalsWriteNothing) {
  auto d = ts.server.connect();
  Table dst = destination("refused");
  const std::string srcId = std::to_string(src.areaId()), dstId = std::to_string(dst.areaId());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"trans;" + srcId + ";1;;F;", "-002"},                                  // fewer than four fields
      {"trans;" + srcId + ";1;;F;999;" + copyText(";;0;0;F;"), "-002"},      // no such destination
      {"trans;" + srcId + ";1;;F;" + dstId + ";;;0;0;F;F;F;F;F;F;F;0;1;9,1;", "-002"},  // no field 9
      {"trans;" + srcId + ";1;;F;" + dstId + ";;;0;0;F;F;F;F;F;F;F;0;1;1,3;", "-002"},  // text into a number
      {"sort;" + srcId + ";1;;F;" + dstId + ";" + copyText(";;0;0;F;") + "1;12,1;", "-002"},  // no key field 12
      {"trans;" + srcId + ";1;;F;" + dstId + ";" + copyText("AGE + NAME > 0;;0;0;F;"), "-101"},
      {"trans;" + srcId + ";1;;F;" + dstId + ";" + copyText("NOSUCH(;;0;0;F;"), "-101"},
  };
  for (const auto& [request, reply] : cases) {
    EXPECT_EQ(askCounted(c, request), reply) << request;
    EXPECT_EQ(dst.recCount(), 0u) << request;
  }
  // Another area's table lock keeps the copy out.
  Table other = openTable(d, "refused");
  ASSERT_TRUE(other.lockTable());
  EXPECT_EQ(run("trans", 1, dst, copyText(";;0;0;F;")), "-004:40-1024-0-4");
  EXPECT_EQ(dst.recCount(), 0u);
}

}  // namespace
}  // namespace orva::testing
