// Transactions over the protocol: a batch of changes is staged whole, then applied in order
// and flushed; any refused item rejects the batch with every file left as it was, and an item
// that fails while the batch is applied rolls back what the batch applied before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::FieldDesc;
using client::Table;
using client::transactionRequest;

// The item helpers number fields from 1 in this order, so {2, "7"} sets AGE and field 3 is the
// memo. The widths set the limits the refusal cases step over: 10 characters for NAME, 3 for AGE.
const std::vector<FieldDesc> kFields = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"NOTE", 'M', 10, 0}};

// The options byte defaults to 0, which leaves the connection's locks alone; passing 1 sets bit 0
// and gives them up.
std::string ta(client::Connection& c, const std::vector<std::string>& items, uint8_t options = 0) {
  return askCounted(c, transactionRequest(items, options));
}

// Every file of the data directory with its bytes (the rollback journals are scratch).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the directory is listed in.
  // A file that appears or vanishes makes them differ just as changed bytes do.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".ojr") != std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[e.path().filename().string()] = bytes.str();
  }
  return files;
}

// Moves the table to recNo and leaves it there, so a caller can go on to check t.current() for the
// same record. A failed goTo is reported but does not stop the test.
std::vector<std::string> valuesOf(Table& t, uint32_t recNo) {
  EXPECT_TRUE(t.goTo(recNo)) << t.lastReply();
  return t.current().values;
}

TEST(Transactions, AppliesInOrderAndAnswersTheLastAppendOfEachArea) {
  TableServer ts;
  auto a = ts.server.connect();
  Table t = createTable(a, "people", kFields);
  Table u = createTable(a, "other", kFields);
  ASSERT_EQ(t.append({{1, "first"}}, false, true), 1u);
  ASSERT_TRUE(t.unlock(1));
  ASSERT_TRUE(t.lock(1));
  const std::string id = std::to_string(t.areaId()), uid = std::to_string(u.areaId());

  // Record 1 exists already, so "second" becomes record 2 and "third" record 3. The memo item with
  // true as its last argument appends a record of its own, number 4, instead of writing to record
  // 3. The last item carries no values and only marks record 1 deleted.
  const std::string reply = ta(a, {t.updateItem(1, {{2, "7"}}),
                                   t.appendItem({{1, "second"}}),
                                   t.updateItem(0, {{2, "42"}}),  // record 0: the one just appended
                                   t.memoItem(0, 3, "note of two"),
                                   u.appendItem({{1, "elsewhere"}}),
                                   t.appendItem({{1, "third"}}),
                                   t.memoItem(0, 3, "added with its memo", true),
                                   t.updateItem(1, {}, 1)});
  // The 2 counts the areas that got appends, followed by one pair of area ID and record number for
  // each. The first table took records 2, 3 and 4, and only 4 is named.
  EXPECT_EQ(reply, "++++;2;" + id + ",4;" + uid + ",1;");
  EXPECT_EQ(valuesOf(t, 1), (std::vector<std::string>{"first", "7", ""}));
  EXPECT_TRUE(t.current().deleted());
  // A record shows "!" for a memo field that holds text and an empty string for one that does not;
  // the text itself has to be fetched with memoGet.
  EXPECT_EQ(valuesOf(t, 2), (std::vector<std::string>{"second", "42", "!"}));
  EXPECT_EQ(t.memoGet(2, 3), "note of two");
  EXPECT_EQ(valuesOf(t, 3)[0], "third");
  EXPECT_EQ(t.memoGet(4, 3), "added with its memo");
  EXPECT_EQ(valuesOf(u, 1)[0], "elsewhere");
  // The batch's appends are not locked by anyone.
  auto b = ts.server.connect();
  Table tb = openTable(b, "people");
  for (uint32_t r : {2u, 3u, 4u}) EXPECT_EQ(tb.isLocked(r), false) << r;

  EXPECT_EQ(ta(a, {}), "++++");
  EXPECT_EQ(ta(a, {t.updateItem(1, {{2, "8"}})}), "++++");  // no append: no list
}

TEST(Transactions, ARefusedItemRejectsTheBatchWithEveryFileUnchanged) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = createTable(a, "people", kFields);
  for (const char* name : {"one", "two", "three"}) ASSERT_NE(t.append({{1, name}}, false, true), 0u);
  // The cases need three lock states: record 1 locked by this connection, record 2 by nobody, and
  // record 3 by the other connection, which can lock it only once it is free here.
  ASSERT_TRUE(t.unlock(2));
  ASSERT_TRUE(t.unlock(3));
  ASSERT_TRUE(t.lock(1));
  Table other = openTable(b, "people");
  ASSERT_TRUE(other.lock(3));
  const std::string id = std::to_string(t.areaId());
  // The first item alone would change the table.
  const std::string good = t.updateItem(1, {{1, "changed"}});
  // Cutting three bytes off the end of this request leaves the last item's announced length
  // pointing past the end of the message.
  const std::string valid = transactionRequest({good, good});

  struct Case {
    std::string name;
    std::string request;
    std::string reply;
  };
  // Byte 3, right after "ta;", is the low byte of the item count, so replacing it with 3 announces
  // one item more than follows. Literals with zero bytes inside need the explicit length, or the
  // string would end at the first zero. A length is written as its own width and then its bytes,
  // so \x0A claims a ten-byte length. An unlocked record is answered "-201;" for an update but
  // "-004" for a memo.
  const std::vector<Case> cases = {
      {"shorter than its head", "ta;\x01\x00", "-002"},
      {"more items announced than sent", transactionRequest({good, good}).replace(3, 1, "\x03"), "-002"},
      {"item length beyond the message", valid.substr(0, valid.size() - 3), "-002"},
      {"length width above 9", std::string("ta;\x02\x00\x00\x00\x00", 8) + "\x01" + char(good.size()) + good + "\x0A",
       "-002"},
      {"unknown item word", transactionRequest({good, "del;" + id + ";1;"}), "-002"},
      {"area that does not exist", transactionRequest({good, "upd;999;1;1;0;\x01\x01x"}), "-002"},
      {"area ID 0", transactionRequest({good, "upd;0;1;1;0;\x01\x01x"}), "-002"},
      {"item without an area", transactionRequest({good, "upd"}), "-002"},
      {"field that does not exist", transactionRequest({good, t.updateItem(1, {{9, "x"}})}), "-003"},
      {"field number 0", transactionRequest({good, t.updateItem(1, {{0, "x"}})}), "-003"},
      {"text longer than its field", transactionRequest({good, t.updateItem(1, {{1, "eleven char"}})}), "-003"},
      {"number wider than its field", transactionRequest({good, t.updateItem(1, {{2, "1234"}})}), "-003"},
      {"memo field as a record value", transactionRequest({good, t.updateItem(1, {{3, "x"}})}), "-003"},
      {"values cut short", transactionRequest({good, "upd;" + id + ";1;2;0;\x01\x01x"}), "-003"},
      {"record past the end", transactionRequest({good, t.updateItem(9, {{1, "x"}})}), "-003"},
      {"record 0 without an append before it", transactionRequest({good, t.updateItem(0, {{1, "x"}})}), "-002"},
      {"record not locked", transactionRequest({good, t.updateItem(2, {{1, "x"}})}), "-201;"},
      {"record locked by another connection", transactionRequest({good, t.updateItem(3, {{1, "x"}})}), "-201;"},
      {"memo on a record not locked", transactionRequest({good, t.memoItem(2, 3, "x")}), "-004"},
      {"memo length width above 9", transactionRequest({good, "memo;" + id + ";put;1;3;\x0A"}), "-002"},
      {"memo of an unknown verb", transactionRequest({good, "memo;" + id + ";set;1;3;\x01\x01x"}), "-002"},
  };
  // Taken once for all cases, so a change left by one batch would also show in those after it.
  const auto before = snapshot(ts.data);
  for (const Case& c : cases) {
    EXPECT_EQ(askCounted(a, c.request), c.reply) << c.name;
    // Compared inside EXPECT_TRUE so that a failure prints the case name and not the bytes of
    // every file.
    EXPECT_TRUE(snapshot(ts.data) == before) << c.name;
  }
  // Asks the server as well, since a staged value kept in its memory would not show in the files.
  EXPECT_EQ(valuesOf(t, 1)[0], "one");

  // Another area's table lock refuses the batch's appends.
  ASSERT_TRUE(other.unlock(3));
  ASSERT_TRUE(other.lockTable());
  EXPECT_EQ(ta(a, {good, t.appendItem({{1, "new"}})}), "-201;");
  EXPECT_TRUE(snapshot(ts.data) == before);
}

TEST(Transactions, AnItemFailingWhileAppliedRollsBackEveryTableOfTheBatch) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table t = createTable(a, "people", kFields);
  Table u = createTable(a, "other", kFields);
  ASSERT_EQ(t.append({{1, "one"}}, false, true), 1u);
  ASSERT_TRUE(t.unlock(1));
  ASSERT_TRUE(t.lock(1));
  // Gives the rollback an earlier memo to bring back; without it the batch would only be adding a
  // first note.
  ASSERT_TRUE(t.memoPut(1, 3, "old note")) << t.lastReply();
  ASSERT_EQ(u.append({{1, "first"}}, false, true), 1u);
  ASSERT_TRUE(u.unlock(1));
  Table blocker = openTable(b, "other");
  const auto before = snapshot(ts.data);
  // Items on both tables apply, then the append to the table another connection locked fails.
  ASSERT_TRUE(blocker.lockTable());
  // The 3000-byte memo replaces an 8-byte one and the append lengthens the table, so the rollback
  // has to undo growth as well as overwritten bytes.
  EXPECT_EQ(ta(a, {t.updateItem(1, {{1, "changed"}, {2, "5"}}), t.memoItem(1, 3, std::string(3000, 'm')),
                   t.appendItem({{1, "added"}}), u.appendItem({{1, "refused"}})}),
            "-201;");
  EXPECT_TRUE(snapshot(ts.data) == before);
  ASSERT_TRUE(blocker.unlockTable());
  // Both tables read and take changes as before the batch.
  EXPECT_EQ(t.recCount(), 1u);
  EXPECT_EQ(valuesOf(t, 1)[0], "one");
  EXPECT_EQ(t.memoGet(1, 3), "old note");
  EXPECT_EQ(u.recCount(), 1u);
  const std::string reply = ta(a, {t.updateItem(1, {{1, "changed"}}), u.appendItem({{1, "second"}})});
  // The new record is number 2, so the refused append used up no number. The first table is not
  // listed because it was only updated.
  EXPECT_EQ(reply, "++++;1;" + std::to_string(u.areaId()) + ",2;");
  EXPECT_EQ(valuesOf(t, 1)[0], "changed");
  EXPECT_EQ(valuesOf(u, 2)[0], "second");
  Table seen = openTable(b, "people");
  EXPECT_EQ(valuesOf(seen, 1)[0], "changed");
}

TEST(Transactions, OptionBitZeroReleasesEveryRecordLockWhateverTheOutcome) {
  TableServer ts;
  auto a = ts.server.connect();
  Table t = createTable(a, "first", kFields);
  Table u = createTable(a, "second", kFields);
  for (Table* x : {&t, &u}) {
    ASSERT_EQ(x->append({{1, "r1"}}, false, true), 1u);
    ASSERT_EQ(x->append({{1, "r2"}}, false, true), 2u);
    ASSERT_TRUE(x->lock(1));
    ASSERT_TRUE(x->lock(2));
  }
  // Record 5 is past the end of a two-record table, so the batch is refused. It names only the
  // first table, yet the locks on the second go too: the release covers the whole connection.
  EXPECT_EQ(ta(a, {t.updateItem(5, {{1, "x"}})}, 1), "-003");
  EXPECT_EQ(t.isLocked(1), false);
  EXPECT_EQ(u.isLocked(2), false);
  ASSERT_TRUE(t.lock(1));
  ASSERT_TRUE(u.lock(2));
  // The locks are taken again because the refused batch dropped them. A batch without items then
  // serves purely to release them.
  EXPECT_EQ(ta(a, {}, 1), "++++");
  EXPECT_EQ(t.isLocked(1), false);
  EXPECT_EQ(u.isLocked(2), false);
  // Without the bit the locks stay.
  ASSERT_TRUE(t.lock(1));
  EXPECT_EQ(ta(a, {t.updateItem(1, {{1, "kept"}})}), "++++");
  EXPECT_EQ(t.isLocked(1), true);
}

}  // namespace
}  // namespace orva::testing
