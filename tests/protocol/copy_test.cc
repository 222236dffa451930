// "trans" and "sort" from the people fixture into tables created over the protocol: the scope
// items, field pairs and sort keys decide which records arrive in which order; the result is a
// table that orva-dbu checks clean; refusals write nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

using json = nlohmann::json;
using client::Record;
using client::Table;

// What the tests need to know of one source record. It comes from the JSON manifest and not from
// the server, so the expected results do not depend on the code under test.
struct Person {
  uint32_t recNo = 0;
  int age = 0;
  double salary = 0;
  bool active = false;
  std::string id;
  bool deleted = false;
};

// Loads the manifest that belongs to a fixture table, in its stored order. Tests look a record up
// as all[recNo - 1], so the manifest has to list the records by rising number without gaps.
// Positions in "f" count from 0 while the protocol counts fields from 1: f[2] is field 3, AGE.
std::vector<Person> people(const std::string& table = "people_cdx") {
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/tables/" + table + ".json");
  const json manifest = json::parse(in);
  std::vector<Person> out;
  for (const json& r : manifest["records"]) {
    out.push_back({r["recno"].get<uint32_t>(), r["f"][2]["v"].get<int>(),
                   r["f"][3]["v"].get<double>(), r["f"][5]["v"].get<bool>(), r["f"][7]["s"].get<std::string>(), r["del"].get<bool>()});
    // IDs are compared with the values the client decodes, which come without the leading blanks.
    // For an ID of blanks alone, find_first_not_of gives npos and erase empties the string.
    out.back().id.erase(0, out.back().id.find_first_not_of(' '));
  }
  return out;
}

// Every record of the table in natural order.
std::vector<Record> records(Table& t) {
  std::vector<Record> out;
  EXPECT_TRUE(t.goTo(-1)) << t.lastReply();
  // `last` is the record already fetched but not yet stored. It is stored only once it is known
  // not to be the end-of-file position, so an empty table gives an empty list and the end position
  // never gets in.
  Record last = t.current();
  std::vector<Record> batch;
  while (!last.eof()) {
    out.push_back(last);
    if (!t.skip(1, batch, "", false, 100, last.recNo)) {
      // The gtest ASSERT macros need a void function, so a failed skip is recorded here and the
      // records read so far are returned.
      ADD_FAILURE() << t.lastReply();
      break;
    }
    // The final record of the batch is held back: it may be the end-of-file position, and
    // otherwise its number is where the next skip starts.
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

// Where two lists of IDs part: their sizes and the first index that differs.
std::string firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // For {"1","2"} and {"1","3","4"} this gives "sizes 2/3, first difference at 1". When one list
  // is the beginning of the other, the index is the length of the shorter one.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

// The copy text with every field paired with itself.
std::string copyText(const std::string& scope, const std::string& flags = "F;F;F;F;F;F;0;") {
  // The scope is five items: FOR, WHILE, NEXT, RECORD and REST. Six flags, the transfer number and
  // the count of field pairs follow, so ";;5;0;F;" becomes ";;5;0;F;F;F;F;F;F;F;0;8;1,1;2,2;" and
  // so on up to "8,8;". A sort appends its key list to this text.
  std::string text = scope + flags + "8;";
  for (int f = 1; f <= 8; ++f) text += std::to_string(f) + "," + std::to_string(f) + ";";
  return text;
}

// The members depend on one another in declaration order: the server must run before `c` connects,
// and `c` must exist before `src` is opened on it. Destruction goes the other way, so the server
// is the last of the three to go. Reordering the declarations would break both.
class Copy : public ::testing::Test {
 protected:
  Copy() : ts("", {"people_cdx.dbf", "people_cdx.cdx", "people_cdx.fpt"}), c(ts.server.connect()),
           src(openTable(c, "people_cdx")), all(people()) {}

  Table destination(const std::string& name) { return createTable(c, name, src.fields()); }
  // Builds the request as command, source area, start record, order, SET DELETED, destination area
  // and then the copy text. An empty order walks the source in record order.
  std::string run(const char* command, uint32_t recNo, const Table& dst, const std::string& text,
                  const std::string& order = "", bool setDeleted = false) {
    return askCounted(c, std::string(command) + ";" + std::to_string(src.areaId()) + ";" + std::to_string(recNo) +
                             ";" + order + ";" + (setDeleted ? "T" : "F") + ";" + std::to_string(dst.areaId()) +
                             ";" + text);
  }
  // Takes a plain function pointer, so only lambdas without captures can be passed. The result
  // stays in record order, which is also the order a forward walk without an index copies in.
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
  // The destination numbers its records from 1, so its record 1 is compared with the first source
  // record that passed the filter, whatever number that one has.
  ASSERT_TRUE(src.goTo(older[0].recNo));
  EXPECT_EQ(copied[0].values, src.current().values);
  EXPECT_EQ(dst.memoGet(1, 7), src.memoGet(older[0].recNo, 7));
  ASSERT_TRUE(dst.close());

  // orva-dbu reads the file from disk as a separate program, so the table is closed and the server
  // stopped first.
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
  // Index 4 is record 5, where the case starts. The loop stops at the first age of 25 or less, as
  // WHILE does, instead of passing over it as FOR would.
  for (size_t i = 4; i < all.size() && all[i].age > 25; ++i) whileOld.push_back(all[i]);
  // NEXT 3 backward from record 100 visits 100, 99 and 98, with the start record counted as the
  // first.
  std::vector<Person> backward = range(98, 100);
  std::reverse(backward.begin(), backward.end());
  struct Case {
    uint32_t recNo;
    std::string text;
    std::vector<Person> expected;
  };
  // The start record matters for NEXT, REST and WHILE with REST. A plain FOR begins at the top
  // although 10 is passed, and RECORD 7 goes to record 7 from there. The last text stops after
  // RECORD and so names no field pairs either, yet the ID is still expected to arrive.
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
    // Each case gets a new table under its own number, so the IDs read back come from this copy
    // alone.
    Table dst = destination("scope" + std::to_string(++n));
    EXPECT_EQ(run("trans", k.recNo, dst, k.text), "++++") << k.text;
    EXPECT_EQ(ids(dst), idsOf(k.expected)) << k.text;
  }
}

TEST_F(Copy, SortOrdersByItsKeysAndKeepsTiesInWalkOrder) {
  std::vector<Person> byAge = where([](const Person& p) { return p.active; });
  // The stable sort over records in natural order models the rule for ties: people of one age keep
  // the order in which the walk met them.
  std::stable_sort(byAge.begin(), byAge.end(), [](const Person& a, const Person& b) { return a.age < b.age; });
  Table one = destination("byage");
  // The key list "1;3,1;" means one key, field 3 (AGE), with 1 for ascending.
  EXPECT_EQ(run("sort", 1, one, copyText("ACTIVE;;0;0;F;") + "1;3,1;"), "++++");
  EXPECT_EQ(ids(one), idsOf(byAge));

  std::vector<Person> twoKeys = where([](const Person& p) { return p.age > 50; });
  std::stable_sort(twoKeys.begin(), twoKeys.end(), [](const Person& a, const Person& b) {
    if (a.age != b.age) return a.age > b.age;
    return a.salary < b.salary;
  });
  Table two = destination("twokeys");
  // Two keys: field 3 with 4 for descending, then field 4 (SALARY) with 1 for ascending. Salary
  // decides only between people of equal age.
  EXPECT_EQ(run("sort", 1, two, copyText("AGE > 50;;0;0;F;") + "2;3,4;4,1;"), "++++");
  EXPECT_EQ(ids(two), idsOf(twoKeys));
}

TEST_F(Copy, NewClientsGetTheDestinationRecord) {
  // The announced version belongs to this connection and has to be sent before the copy. Without
  // it the reply to a copy is the bare "++++".
  ASSERT_EQ(ask(c, "intro;2.16;pc;app;").substr(0, 1), "+");
  Table dst = destination("withrec");
  const std::string reply = run("trans", 1, dst, copyText(";;0;3;F;"));
  ASSERT_EQ(reply.substr(0, 5), "++++;");
  Record r;
  // Skips the five characters "++++;" and decodes the rest as a record; a result of 0 means that
  // it could not be decoded. The number is the destination's, 1, while the ID is that of source
  // record 3.
  ASSERT_NE(dst.decodeRecordText(std::string_view(reply).substr(5), r), 0u) << reply;
  EXPECT_EQ(r.recNo, 1u);
  EXPECT_EQ(r.values[7], all[2].id);
}

// Scope flag items 6..11 of the copy text, in order: ignore filter, include deleted, last,
// ignore duplicates, backward, optimized; then the transfer flags.
std::string flags(const char* six, int transfer = 0) {
  // flags("FFTFTF") gives "F;F;T;F;T;F;0;", which is last and backward. The string must have
  // exactly six letters, or every later item of the copy text shifts.
  std::string out;
  for (const char* f = six; *f != 0; ++f) out += std::string(1, *f) + ";";
  return out + std::to_string(transfer) + ";";
}

TEST_F(Copy, ScopeFlagsDecideWhichRecordsTheWalkSees) {
  // The fixture holds deleted records; the area's filter is AGE > 30.
  auto isDeleted = [&](uint32_t r) { return all[r - 1].deleted; };
  // The filter stays on the source area for all the cases below, and each of them also runs with
  // SET DELETED on. A case therefore sees filtered or deleted records only through its own flags.
  ASSERT_EQ(ask(c, "setf;" + std::to_string(src.areaId()) + ";AGE > 30;"), "++");
  auto select = [&](auto keep) {
    std::vector<Person> out;
    for (const Person& p : all) {
      if (keep(p, isDeleted(p.recNo))) out.push_back(p);
    }
    return out;
  };
  // What a walk sees with no flag set; several of the expected lists are derived from it.
  const std::vector<Person> visible = select([](const Person& p, bool del) { return p.age > 30 && !del; });
  // The first record of each age, in age order (the AGE order's ties are in record order).
  std::vector<Person> firstOfAge;
  // Keeps a person only if no earlier visible one has the same age. Sorted by age, the list serves
  // both the walk in AGE order and the sort on AGE, since in both the lowest record number of an
  // age comes first.
  for (const Person& p : visible) {
    auto at = std::find_if(firstOfAge.begin(), firstOfAge.end(), [&](const Person& q) { return q.age == p.age; });
    if (at == firstOfAge.end()) firstOfAge.push_back(p);
  }
  std::stable_sort(firstOfAge.begin(), firstOfAge.end(), [](const Person& a, const Person& b) { return a.age < b.age; });
  std::vector<Person> lastThree(visible.end() - 3, visible.end());
  std::reverse(lastThree.begin(), lastThree.end());

  struct Case {
    // Shown in failure traces, and also compared below to pick out the one case with its own
    // check, so that text has to match in both places.
    const char* what;
    const char* command;
    std::string order;
    std::string text;
    std::vector<Person> expected;
    uint32_t recNo = 1;
  };
  // The case with AGE < 25 would copy nothing under the area's filter of AGE > 30, so its records
  // show that the optimized walk drops the filter too. The case in NAME order has an empty
  // expected list because it is checked against a second copy instead.
  const std::vector<Case> cases = {
      {"filter and SET DELETED", "trans", "", copyText(";;0;0;F;"), visible},
      {"include deleted", "trans", "", copyText(";;0;0;F;", flags("FTFFFF")),
       select([](const Person& p, bool) { return p.age > 30; })},
      {"ignore filter", "trans", "", copyText(";;0;0;F;", flags("TFFFFF")),
       select([](const Person&, bool del) { return !del; })},
      {"ignore filter, include deleted", "trans", "", copyText(";;0;0;F;", flags("TTFFFF")), all},
      {"last", "trans", "", copyText(";;0;0;F;", flags("FFTFFF")), {visible.back()}},
      {"last, backward, next 3", "trans", "", copyText(";;3;0;F;", flags("FFTFTF")), lastThree},
      {"ignore duplicates of the order's key", "trans", "AGE", copyText(";;0;0;F;", flags("FFFTFF")), firstOfAge},
      {"ignore duplicates of the sort key", "sort", "", copyText(";;0;0;F;", flags("FFFTFF")) + "1;3,1;", firstOfAge},
      {"optimized FOR", "trans", "", copyText("AGE >= 40 .AND. AGE < 45;;0;0;F;", flags("FFFFFT")),
       select([](const Person& p, bool del) { return p.age >= 40 && p.age < 45 && !del; })},
      {"optimized FOR, ignore filter", "trans", "", copyText("AGE < 25;;0;0;F;", flags("TFFFFT")),
       select([](const Person& p, bool del) { return p.age < 25 && !del; })},
      {"optimized FOR in an order", "trans", "NAME", copyText("AGE = 44;;0;0;F;", flags("FFFFFT")), {}},
      {"optimized FOR with REST", "trans", "", copyText("AGE < 50;;0;0;T;", flags("FFFFFT")),
       select([](const Person& p, bool del) { return p.recNo >= 11988 && p.age > 30 && p.age < 50 && !del; }), 11988},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Table dst = destination("flags" + std::to_string(++n));
    ASSERT_EQ(run(k.command, k.recNo, dst, k.text, k.order, true), "++++");
    const std::vector<Record> copied = records(dst);
    std::vector<std::string> got;
    for (const Record& r : copied) got.push_back(r.values[7]);
    if (std::string(k.what) == "optimized FOR in an order") {
      // In NAME order: the same records as a walk without the flag.
      Table plain = destination("flags_plain");
      // The manifest data here has no names to sort by, so a copy without the optimized flag
      // supplies the expected order. The check for a non-empty result keeps two empty copies from
      // passing as equal.
      ASSERT_EQ(run("trans", 1, plain, copyText("AGE = 44;;0;0;F;"), "NAME", true), "++++");
      EXPECT_EQ(got, ids(plain));
      EXPECT_FALSE(got.empty());
      continue;
    }
    EXPECT_EQ(got, idsOf(k.expected)) << firstDifference(got, idsOf(k.expected));
    // A copied record keeps its source's deletion mark.
    for (size_t i = 0; i < copied.size() && i < k.expected.size(); ++i)
      EXPECT_EQ(copied[i].deleted(), isDeleted(k.expected[i].recNo)) << k.expected[i].recNo;
  }
}

TEST_F(Copy, RecordsOfOneLayoutGoAcrossAsTheyAreWithTheirMemos) {
  // kRecall is a bit of its own beside the value 3, so 3 | 4 = 7 asks for both.
  constexpr int kMatchPutRec = 3, kRecall = 4;
  std::vector<client::FieldDesc> wider = src.fields();
  wider[0].len = 40;  // another layout: the values are copied one by one
  struct Case {
    const char* what;
    std::vector<client::FieldDesc> fields;
    int transfer;
  };
  const std::vector<Case> cases = {
      {"raw", src.fields(), kMatchPutRec},
      {"raw, recalled", src.fields(), kMatchPutRec | kRecall},
      {"other layout", wider, kMatchPutRec},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string name = "layout" + std::to_string(++n);
    Table dst = createTable(c, name, k.fields);
    ASSERT_EQ(run("trans", 1, dst, copyText("RECNO() > 50 .AND. RECNO() <= 70;;0;0;F;", flags("FFFFFF", k.transfer))),
              "++++");
    const std::vector<Record> copied = records(dst);
    // The condition takes records 51 to 70, which is 20 of them, so copied[i] comes from source
    // record 51 + i. SET DELETED is off here, so deleted records are copied too.
    ASSERT_EQ(copied.size(), 20u);
    // Index 54 is record 55. Without a deleted record in the range, the checks of the deletion
    // mark would not tell a recall from a plain copy.
    ASSERT_TRUE(all[54].deleted) << "the range holds a deleted record";
    for (uint32_t i = 0; i < copied.size(); ++i) {
      const uint32_t from = 51 + i;
      ASSERT_TRUE(src.goTo(from));
      std::vector<std::string> expected = src.current().values;
      EXPECT_EQ(copied[i].values, expected) << from;
      // The mark is expected to follow the source unless kRecall is set, which clears it.
      EXPECT_EQ(copied[i].deleted(), all[from - 1].deleted && (k.transfer & kRecall) == 0) << from;
      EXPECT_EQ(dst.memoGet(i + 1, 7), src.memoGet(from, 7)) << from;
    }
    ASSERT_TRUE(dst.close());
  }
  ASSERT_EQ(ts.server.stop(), 0);
  for (int i = 1; i <= n; ++i) {
    std::string out;
    EXPECT_TRUE(dbuClean("check " + ts.data + "/layout" + std::to_string(i) + ".dbf", out)) << out;
  }
}

TEST_F(Copy, AFailureHalfWayLeavesTheNewTableEmpty) {
  // SALARY into N(7,2): the sort writes the small salaries first, then meets one of 10000 or
  // more, which does not fit.
  std::vector<client::FieldDesc> narrow = src.fields();
  // Seven characters with a point and two decimals leave four digits before the point: 9999.99
  // fits, 10000.00 needs eight.
  narrow[3].len = 7;
  const std::string text = copyText("SALARY > -100;;0;0;F;") + "1;4,1;";
  Table dst = createTable(c, "narrow", narrow);
  EXPECT_EQ(run("sort", 1, dst, text), "-101");
  // Ascending order puts fitting salaries first, so a count of 0 shows that records already added
  // were taken back.
  EXPECT_EQ(dst.recCount(), 0u);
  // A table that held records keeps them.
  Table kept = createTable(c, "kept", narrow);
  // Puts source record 25 alone into the table, so record 1 must still carry its ID after the sort
  // has failed.
  ASSERT_EQ(run("trans", 1, kept, copyText(";;0;25;F;")), "++++");
  EXPECT_EQ(run("sort", 1, kept, text), "-101");
  ASSERT_TRUE(kept.goTo(1));
  EXPECT_EQ(kept.current().values[7], all[24].id);
}

TEST_F(Copy, RefusalsWriteNothing) {
  // A second connection, needed at the end: the lock has to belong to someone other than the
  // client that asks for the copy.
  auto d = ts.server.connect();
  Table dst = destination("refused");
  const std::string srcId = std::to_string(src.areaId()), dstId = std::to_string(dst.areaId());
  // Requests that name something impossible get "-002": a missing item, area 999, field 9 of
  // eight, or mismatched types. A FOR that does not compile or fails while running gets "-101". In
  // the pair "1,3" the source field comes first.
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
    // All cases share one destination, so a record left by any of them would show here.
    EXPECT_EQ(dst.recCount(), 0u) << request;
  }
  // Another area's table lock keeps the copy out.
  Table other = openTable(d, "refused");
  ASSERT_TRUE(other.lockTable());
  EXPECT_EQ(run("trans", 1, dst, copyText(";;0;0;F;")), "-004:40-1024-0-4");
  EXPECT_EQ(dst.recCount(), 0u);
}

// ORVA_DBEVAL through a call of server-side code on an area (any function under ENABLEUDF 2):
// the records from the current one to the end, then the end-of-file position. The call walks
// the work area as it stands: a table without orders walks in record order.
TEST(DbEval, CollectsTheRecordsToTheEndInOneRecordReply) {
  TableServer ts("ENABLEUDF=2\n", {"people_ntx.dbf", "people_ntx.dbt"});
  client::Connection c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  const std::vector<Person> all = people("people_ntx");
  // From 11997 the reply holds four records and the end position, five in all; from 12000 it holds
  // one and the end position.
  for (const uint32_t from : {11997u, 12000u}) {
    SCOPED_TRACE(from);
    ASSERT_TRUE(t.goTo(from));
    std::string reply;
    ASSERT_TRUE(c.requestCounted("udf_dbf;" + std::to_string(t.areaId()) + ";02;ORVA_DBEVAL;", reply));
    // The serialized string ends with the record reply: byte 3 and its length in three bytes.
    size_t at = reply.find('\x03');
    while (at != std::string::npos && at + 4 <= reply.size()) {
      // The length is stored low byte first: 44, 1, 0 reads as 44 + 256 = 300. The casts keep
      // bytes above 127 from turning negative.
      const size_t len = static_cast<unsigned char>(reply[at + 1]) | static_cast<unsigned char>(reply[at + 2]) << 8 |
                         static_cast<size_t>(static_cast<unsigned char>(reply[at + 3])) << 16;
      // A byte 3 may also occur inside the data before the reply. A match counts only if its
      // length reaches exactly to the end of the string and its content begins with '+'; otherwise
      // the search goes on one byte later.
      if (at + 4 + len == reply.size() && reply[at + 4] == '+') break;
      at = reply.find('\x03', at + 1);
    }
    ASSERT_NE(at, std::string::npos) << toHex(reply);
    std::vector<Record> records;
    ASSERT_TRUE(t.decodeRecordReply(std::string_view(reply).substr(at), records)) << toHex(reply);
    ASSERT_EQ(records.size(), 12000 - from + 2);
    for (uint32_t r = from; r <= 12000; ++r) {
      EXPECT_EQ(records[r - from].recNo, r);
      EXPECT_EQ(records[r - from].values[7], all[r - 1].id);
      EXPECT_FALSE(records[r - from].eof());
    }
    EXPECT_TRUE(records.back().eof());
  }
}

}  // namespace
}  // namespace orva::testing
