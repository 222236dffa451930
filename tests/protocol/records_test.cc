// Record texts and navigation over the protocol: the encoding of every field form, goto,
// skip with read-ahead, seek and the record count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

using client::FieldDesc;
using client::Record;
using client::Table;

const std::vector<FieldDesc> kNameAge = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}};

// A shared table of `n` records NAME "n<i>", AGE i % 1000, committed.
Table filledTable(client::Connection& c, const std::string& file, int n) {
  Table t = createTable(c, file, kNameAge);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(t.append({{1, "n" + std::to_string(i)}, {2, std::to_string(i % 1000)}}, true), uint32_t(i));
  EXPECT_TRUE(t.unlock(static_cast<uint32_t>(n)));
  EXPECT_TRUE(t.flush());
  // The first skip after a flush sends one record and turns the read-ahead on again.
  std::vector<Record> recs;
  EXPECT_TRUE(t.goTo(1));
  EXPECT_TRUE(t.skip(0, recs));
  return t;
}

std::string raw(client::Connection& c, const std::string& request) {
  std::string reply;
  EXPECT_TRUE(c.request(request, reply));
  return reply;
}

// The record texts of a record reply, each without its 3 length bytes.
std::vector<std::string> recordTexts(const std::string& reply) {
  std::vector<std::string> out;
  if (reply.size() < 5 || reply[0] != 3 || reply[4] != '+') return out;
  size_t pos = 5;
  while (pos + 3 <= reply.size()) {
    const size_t n = static_cast<unsigned char>(reply[pos]) | static_cast<unsigned char>(reply[pos + 1]) << 8 |
                     static_cast<size_t>(static_cast<unsigned char>(reply[pos + 2])) << 16;
    out.push_back(reply.substr(pos + 3, n));
    pos += 3 + n;
  }
  return out;
}

std::vector<uint32_t> recNos(const std::vector<Record>& records) {
  std::vector<uint32_t> out;
  for (const Record& r : records) out.push_back(r.eof() ? 0 : r.recNo);
  return out;
}

TEST(RecordText, TheWorkedExampleByteForByte) {
  TableServer ts;
  auto old = ts.server.connect();
  ASSERT_EQ(ask(old, "intro;2.12;pc;app;").substr(0, 1), "+");
  Table t = filledTable(old, "people", 120);
  ASSERT_TRUE(t.lock(7));
  ASSERT_TRUE(t.update(7, {{1, "Smith"}, {2, "42"}}, 0, true));
  const std::string id = std::to_string(t.areaId());
  const std::string expected = std::string("\x40" "7;\x05Smith\x02" "42;120;", 17);
  EXPECT_EQ(recordTexts(raw(old, "goto;" + id + ";7;;0;")), std::vector<std::string>{expected});
  const std::string reply = raw(old, "goto;" + id + ";7;;0;");
  EXPECT_EQ(reply.substr(0, 8), std::string("\x03\x15\x00\x00+\x11\x00\x00", 8));

  auto newer = ts.server.connect();
  ASSERT_EQ(ask(newer, "intro;2.13;pc;app;").substr(0, 1), "+");
  Table t2 = openTable(newer, "people");
  EXPECT_EQ(recordTexts(raw(newer, "goto;" + std::to_string(t2.areaId()) + ";7;;0;")),
            std::vector<std::string>{expected + "0;0;"});
  // Asked for, the key position and count follow (natural order: record number and count).
  ASSERT_EQ(ask(newer, "set;03;T;"), "++++");
  ASSERT_EQ(ask(newer, "set;04;T;"), "++++");
  EXPECT_EQ(recordTexts(raw(newer, "goto;" + std::to_string(t2.areaId()) + ";7;;0;")),
            std::vector<std::string>{expected + "7;120;"});
}

TEST(RecordText, FieldFormsOfBlankAndSetValues) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = createTable(c, "forms", {{"C300", 'C', 300, 0}, {"C10", 'C', 10, 0}, {"N", 'N', 6, 2},
                                     {"D", 'D', 8, 0}, {"L", 'L', 1, 0}, {"M", 'M', 10, 0}, {"I8", 'I', 8, 0}});
  ASSERT_EQ(t.append({}, false, true), 1u);  // a blank record
  const std::string id = std::to_string(t.areaId());
  // C300 blank: 1, 0; C10 blank: 0; N blank: 1 and a space; D blank: 0; L: its byte; M: 0;
  // I8: the 8 stored bytes.
  const std::string blank = std::string("\x40" "1;" "\x01\x00" "\x00" "\x01 " "\x00" " " "\x00", 11) +
                            std::string(8, '\0') + ";1;";
  EXPECT_EQ(recordTexts(raw(c, "goto;" + id + ";1;;0;")), std::vector<std::string>{blank});

  ASSERT_TRUE(t.lock(1));
  const std::string i8 = std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 8);  // the largest 64-bit value
  ASSERT_TRUE(t.update(1, {{1, "abc"}, {3, "-0.50"}, {4, "20240131"}, {5, "T"}, {7, i8}}));
  ASSERT_TRUE(t.memoPut(1, 6, "memo text"));
  // Locked by this area: flag 0x44.
  const std::string set = std::string("\x44" "1;" "\x01\x03" "abc" "\x00" "\x05-0.50" "20240131" "T" "!", 25) + i8 +
                          ";1;";
  EXPECT_EQ(recordTexts(raw(c, "goto;" + id + ";1;;0;")), std::vector<std::string>{set});
  // Zero numbers travel as one byte 0, whatever their stored form.
  ASSERT_TRUE(t.update(1, {{3, "0"}}));
  EXPECT_EQ(recordTexts(raw(c, "goto;" + id + ";1;;0;"))[0].substr(9, 1), std::string(1, '\0'));
  // At the end of file every field is one byte 0 and the flag byte has 0x02 (a skip past the
  // last record: 0x42; a goto past it stands on the phantom record, at both ends).
  const std::string eof = std::string("2;", 2) + std::string(7, '\0') + ";1;";
  EXPECT_EQ(recordTexts(raw(c, "goto;" + id + ";-3;;0;")), std::vector<std::string>{"\x43" + eof});
  EXPECT_EQ(recordTexts(raw(c, "skip;" + id + ";1;1;;0;")), std::vector<std::string>{"\x42" + eof});
}

TEST(RecordText, FlagsOfDeletedAndLockedRecords) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = filledTable(a, "flags", 3);
  Table other = openTable(b, "flags");
  ASSERT_TRUE(t.lock(2));
  ASSERT_TRUE(t.update(2, {}, 1));  // delete
  ASSERT_TRUE(t.goTo(2));
  EXPECT_EQ(t.current().flags, 0x4C);  // deleted and locked by this area
  ASSERT_TRUE(other.goTo(2));
  EXPECT_EQ(other.current().flags, 0x48);  // another area's lock is not shown
  ASSERT_TRUE(t.goTo(-1));
  EXPECT_EQ(t.current().flags, 0x40);
}

TEST(RecordText, EncipheredTrafficCarriesTheCipherLength) {
  const std::string key = "0123456789";
  TableServer ts("CRYPT_TRAFFIC=1\nCRYPT_KEY=" + key + "\n");
  auto c = ts.server.connect();
  std::string reply;
  auto t = Table::create(c, "secret", "", kNameAge, &reply, key);
  ASSERT_TRUE(t) << text(reply);
  ASSERT_EQ(t->append({{1, "Smith"}, {2, "42"}}, false, true), 1u);
  const std::vector<std::string> texts = recordTexts(raw(c, "goto;" + std::to_string(t->areaId()) + ";1;;0;"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].size() % 8, 0u);
  EXPECT_EQ(decryptText(texts[0], key), std::string("\x40" "1;\x05Smith\x02" "42;1;", 15));
  ASSERT_TRUE(t->goTo(1));
  EXPECT_EQ(t->current().values, (std::vector<std::string>{"Smith", "42"}));
  // The empty memo answer is not enciphered: count, length 1 and the skipped byte.
  auto m = Table::create(c, "memos", "", {{"M", 'M', 10, 0}}, &reply, key);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->append({}, false, true), 1u);
  EXPECT_EQ(raw(c, "memo;" + std::to_string(m->areaId()) + ";get;1;1;"), std::string("\x01\x01\x00", 3));
}

TEST(Navigation, SkipReadsAheadInTheDirectionOfTheSkip) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = filledTable(c, "five", 5);
  std::vector<Record> recs;
  struct Case {
    long from, n;
    int readAhead;
    std::vector<uint32_t> expected;  // 0: the end-of-file record
  } cases[] = {
      {3, 1, 10, {4, 5, 0}},   // forward ends with the end-of-file record
      {3, -1, 10, {2, 1}},     // backward stops at the first record
      {5, 1, 10, {0}},
      {1, 5, 10, {0}},         // skips other than 1 and -1 send one record
      {1, 2, 10, {3}},
      {2, 0, 10, {2}},
      {1, 1, 2, {2, 3}},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(t.goTo(k.from));
    ASSERT_TRUE(t.skip(k.n, recs, "", false, k.readAhead)) << t.lastReply();
    EXPECT_EQ(recNos(recs), k.expected) << "from " << k.from << " by " << k.n;
  }
  ASSERT_TRUE(t.goTo(-3));
  EXPECT_TRUE(t.current().eof());
  ASSERT_TRUE(t.skip(-1, recs, "", false, 3));
  EXPECT_EQ(recNos(recs), (std::vector<uint32_t>{5, 4, 3}));
}

TEST(Navigation, TheReadAheadCountIsKeptAndCommitsPauseIt) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = filledTable(c, "many", 60);
  std::vector<Record> recs;
  ASSERT_TRUE(t.goTo(1));
  ASSERT_TRUE(t.skip(1, recs, "", false, 25));
  EXPECT_EQ(recs.size(), 25u);
  ASSERT_TRUE(t.goTo(1));
  ASSERT_TRUE(t.skip(1, recs));  // no item: the area keeps 25
  EXPECT_EQ(recs.size(), 25u);
  ASSERT_TRUE(t.lock(3));
  ASSERT_TRUE(t.update(3, {{2, "7"}}, 0, true));
  ASSERT_TRUE(t.goTo(1));
  ASSERT_TRUE(t.skip(1, recs));
  EXPECT_EQ(recs.size(), 1u);  // the first skip after a commit sends one record
  ASSERT_TRUE(t.skip(1, recs));
  EXPECT_EQ(recs.size(), 25u);
  ASSERT_TRUE(t.flush());
  ASSERT_TRUE(t.skip(1, recs));
  EXPECT_EQ(recs.size(), 1u);
  // "set" code 02 sets the count as well; 0 asks for CACHE_RECORDS (10) again.
  EXPECT_EQ(ask(c, "set;02;" + std::to_string(t.areaId()) + ";4;"), "++++");
  ASSERT_TRUE(t.skip(1, recs));
  EXPECT_EQ(recs.size(), 4u);
  ASSERT_TRUE(t.goTo(1));
  EXPECT_EQ(recordTexts(raw(c, "skip;" + std::to_string(t.areaId()) + ";1;1;;0;-5;")).size(), 10u);
}

TEST(Navigation, SetDeletedHidesDeletedRecords) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = filledTable(c, "del", 4);
  for (uint32_t r : {1u, 3u}) {
    ASSERT_TRUE(t.lock(r));
    ASSERT_TRUE(t.update(r, {}, 1, true));
  }
  std::vector<Record> recs;
  ASSERT_TRUE(t.skip(0, recs));
  ASSERT_TRUE(t.goTo(-1, "", true));
  EXPECT_EQ(t.current().recNo, 2u);
  ASSERT_TRUE(t.skip(1, recs, "", true, 10));
  EXPECT_EQ(recNos(recs), (std::vector<uint32_t>{4, 0}));
  ASSERT_TRUE(t.goTo(-2, "", true));
  EXPECT_EQ(t.current().recNo, 4u);
  ASSERT_TRUE(t.goTo(-1, "", false));
  EXPECT_EQ(t.current().recNo, 1u);
  EXPECT_TRUE(t.current().deleted());
}

TEST(Navigation, GotoCountsAndMalformedRequests) {
  TableServer ts;
  auto c = ts.server.connect();
  Table empty = createTable(c, "empty", kNameAge);
  const std::string e = std::to_string(empty.areaId());
  EXPECT_EQ(ask(c, "rcou;" + e + ";"), "+0;");
  ASSERT_TRUE(empty.goTo(-1));
  EXPECT_TRUE(empty.current().eof());
  Table t = filledTable(c, "three", 3);
  const std::string id = std::to_string(t.areaId());
  EXPECT_EQ(ask(c, "rcou;" + id + ";"), "+3;");
  ASSERT_TRUE(t.goTo(-2));
  EXPECT_EQ(t.current().recNo, 3u);
  ASSERT_TRUE(t.goTo(2));
  EXPECT_EQ(t.current().values, (std::vector<std::string>{"n2", "2"}));
  ASSERT_TRUE(t.goTo(99));
  EXPECT_TRUE(t.current().eof());
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"goto;" + id + ";1;;", "-002"},
      {"goto;" + id + ";", "-002"},
      {"skip;" + id + ";1;1;;", "-002"},
      {"seek;" + id + ";", "-002"},
      {"seek;" + id + ";;@;\x01" "a", "-004"},         // no order: the natural order has no keys
      {"seek;" + id + ";nosuch;@;\x01" "a", "-004"},
  };
  for (const Case& k : cases) EXPECT_EQ(askCounted(c, k.request), k.reply) << k.request;
  // A key whose length runs past the message is refused before anything moves.
  EXPECT_EQ(askCounted(c, "seek;" + id + ";name;@;\x09" "ab"), "-002");
  EXPECT_EQ(askCounted(c, "seek;" + id + ";name;@;"), "-002");
}

}  // namespace
}  // namespace orva::testing
