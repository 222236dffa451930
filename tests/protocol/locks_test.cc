// Record and table locks over the protocol: the server's own lists, the refusals, the record
// sent with a lock to newer clients, and the locks' end with unlocks, closes and connections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::Record;
using client::Table;

const std::vector<client::FieldDesc> kNameAge = {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}};

Table filled(client::Connection& c, const std::string& file, int n) {
  Table t = createTable(c, file, kNameAge);
  for (int i = 1; i <= n; ++i) EXPECT_EQ(t.append({{1, "r" + std::to_string(i)}}, true, false), uint32_t(i));
  EXPECT_TRUE(t.unlock(static_cast<uint32_t>(n)));
  EXPECT_TRUE(t.flush());
  return t;
}

TEST(Locks, RecordLocksBelongToOneArea) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table ta = filled(a, "t", 5);
  Table tb = openTable(b, "t");
  const std::string ida = std::to_string(ta.areaId());
  EXPECT_EQ(ask(a, "lock;" + ida + ";01;2;"), "++++");
  EXPECT_EQ(ask(a, "lock;" + ida + ";01;2;"), "++++");  // twice: still one lock
  EXPECT_EQ(ask(b, "lock;" + ida + ";01;2;"), "-004");
  EXPECT_EQ(tb.isLocked(2), true);
  EXPECT_EQ(ta.isLocked(2), true);
  ASSERT_TRUE(ta.goTo(2));
  ASSERT_TRUE(tb.goTo(2));
  EXPECT_TRUE(ta.current().locked());
  EXPECT_FALSE(tb.current().locked());
  EXPECT_EQ(ask(b, "unlock;" + ida + ";01;2;"), "++++");  // not b's: left in place
  EXPECT_EQ(tb.isLocked(2), true);
  EXPECT_EQ(ask(a, "unlock;" + ida + ";01;2;"), "++++");  // one unlock releases it
  EXPECT_EQ(tb.isLocked(2), false);
  EXPECT_EQ(ask(b, "lock;" + ida + ";01;2;"), "++++");
}

TEST(Locks, TheTableLockStopsOthersButNotItsHolder) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table ta = filled(a, "t", 3);
  Table tb = openTable(b, "t");
  const std::string id = std::to_string(ta.areaId());
  ASSERT_TRUE(tb.lock(3));  // the table lock does not wait for these
  EXPECT_EQ(ask(a, "lock;" + id + ";02;1;"), "++++");
  EXPECT_EQ(ask(b, "lock;" + id + ";01;1;"), "-004");
  EXPECT_EQ(ask(b, "lock;" + id + ";02;1;"), "-004");
  EXPECT_EQ(ask(a, "lock;" + id + ";01;1;"), "++++");
  // The holder updates without record locks; the table lock's release drops all of them.
  EXPECT_TRUE(ta.update(2, {{1, "held"}}));
  EXPECT_EQ(ask(a, "unlock;" + id + ";02;0;"), "++++");
  EXPECT_EQ(tb.isLocked(1), false);
  EXPECT_EQ(tb.isLocked(3), true);  // b's own lock stays
  EXPECT_EQ(ask(b, "lock;" + id + ";01;1;"), "++++");
  // A table unlock refused for another's table lock still drops the caller's record locks.
  ASSERT_TRUE(ta.lockTable());
  EXPECT_EQ(ask(b, "unlock;" + id + ";02;0;"), "-004");
  EXPECT_EQ(ta.isLocked(3), false);
}

TEST(Locks, MalformedLockRequests) {
  TableServer ts;
  auto c = ts.server.connect();
  Table t = filled(c, "t", 2);
  const std::string id = std::to_string(t.areaId());
  for (const std::string p : {"", "01;", "1;", "03;1;", "001;1;", "11;1;", "0"}) {
    EXPECT_EQ(ask(c, "lock;" + id + ";" + p), "-002") << p;
    EXPECT_EQ(ask(c, "unlock;" + id + ";" + p), "-002") << p;
  }
  EXPECT_EQ(ask(c, "islock;" + id + ";"), "-002");
  EXPECT_EQ(ask(c, "islock;" + id + ";1"), "-002");
  EXPECT_EQ(t.isLocked(1), false);  // nothing was taken by the refused requests
  EXPECT_EQ(t.isLocked(0), false);
}

TEST(Locks, NewerClientsGetTheRecordWhenTheTableChanged) {
  TableServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  ASSERT_EQ(ask(b, "intro;2.13;pc;app;").substr(0, 1), "+");
  Table ta = filled(a, "t", 3);
  Table tb = openTable(b, "t");
  const std::string id = std::to_string(tb.areaId());
  ASSERT_TRUE(tb.goTo(2));
  EXPECT_EQ(ask(b, "lock;" + id + ";01;2;"), "++++");  // nothing written since b's last record
  ASSERT_TRUE(tb.unlock(2));
  ASSERT_TRUE(ta.lock(2));
  ASSERT_TRUE(ta.update(2, {{1, "fresh"}}, 0, true));
  std::string reply;
  ASSERT_TRUE(b.request("lock;" + id + ";01;2;", reply));
  ASSERT_EQ(reply.substr(0, 5), "++++;");
  Record r;
  ASSERT_GT(tb.decodeRecordText(std::string_view(reply).substr(5, reply.size() - 7), r), 0u);
  EXPECT_EQ(r.recNo, 2u);
  EXPECT_EQ(r.values[0], "fresh");
  EXPECT_TRUE(r.locked());
  // An older client just gets "++++".
  ASSERT_TRUE(tb.unlock(2));
  ASSERT_TRUE(ta.lock(2));
  ASSERT_TRUE(ta.update(2, {{1, "again"}}, 0, true));
  EXPECT_EQ(ask(a, "lock;" + std::to_string(ta.areaId()) + ";01;1;"), "++++");
}

TEST(Locks, ClosingAnAreaOrAConnectionReleasesItsLocks) {
  TableServer ts;
  auto b = ts.server.connect();
  uint32_t id = 0;
  {
    auto a = ts.server.connect();
    Table ta = filled(a, "t", 3);
    id = ta.areaId();
    openTable(b, "t");
    ASSERT_TRUE(ta.lock(1));
    ASSERT_TRUE(ta.lockTable());
    // A second area of a on the same table: the ID reaches the first of the two areas.
    Table second = openTable(a, "t");
    ASSERT_EQ(second.areaId(), id);
    ASSERT_TRUE(second.lock(3));  // through the first area, which holds the table lock
    EXPECT_EQ(ask(a, "close;" + std::to_string(id) + ";"), "++++");  // closes the first of the two
    EXPECT_EQ(ask(b, "islock;" + std::to_string(id) + ";3;"), "+F;");
    ASSERT_TRUE(second.lock(2));
  }  // a ends: its remaining area and lock go with it
  const std::string ids = std::to_string(id);
  for (int i = 0; i < 200 && ask(b, "islock;" + ids + ";2;") == "+T;"; ++i) {
  }
  EXPECT_EQ(ask(b, "islock;" + ids + ";1;"), "+F;");
  EXPECT_EQ(ask(b, "islock;" + ids + ";2;"), "+F;");
  EXPECT_EQ(ask(b, "lock;" + ids + ";02;0;"), "++++");
}

TEST(Locks, TheServerLockRefusesOthersLocksAndAppends) {
  TableServer ts;
  auto admin = ts.server.connect();
  auto other = ts.server.connect();
  Table mine = filled(admin, "t", 2);
  Table theirs = openTable(other, "t");
  const std::string id = std::to_string(theirs.areaId());
  ASSERT_EQ(ask(admin, "admin;lockl;T;0;"), "++++");
  ASSERT_EQ(ask(admin, "admin;lockl;?;"), "++++");
  EXPECT_EQ(ask(other, "lock;" + id + ";01;2;"), "-004");
  EXPECT_EQ(ask(other, "lock;" + id + ";02;0;"), "-002");
  EXPECT_EQ(askCounted(other, "add;" + id + ";0;0;0;"), "-004:40-1024-0-4");
  EXPECT_EQ(theirs.recCount(), 2u);
  EXPECT_EQ(ask(other, "creat;u;;1;F;C;1;0;"), "-004");
  EXPECT_EQ(ask(other, "creat_i;" + id + ";x.ntx;x;AGE;;"), "-004");
  EXPECT_TRUE(mine.lock(2));  // the holder works as usual
  EXPECT_EQ(ask(admin, "admin;lockl;F;0;"), "-004");
  EXPECT_EQ(ask(other, "lock;" + id + ";01;2;"), "-004");  // held by the admin's area
  EXPECT_EQ(ask(other, "lock;" + id + ";01;1;"), "++++");
  // With a record still locked the server lock is given up at once.
  ASSERT_EQ(ask(admin, "admin;lockl;T;0;"), "++++");
  EXPECT_EQ(ask(admin, "admin;lockl;?;"), "-004");
}

TEST(Locks, ShareTablesAlsoTakesTheDriversLocks) {
  TableServer ts("SHARE_TABLES=1\n");
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  Table ta = filled(a, "t", 3);
  Table tb = openTable(b, "t");
  ASSERT_TRUE(ta.lock(1));
  EXPECT_FALSE(tb.lock(1));
  ASSERT_TRUE(tb.lock(2));
  ASSERT_TRUE(ta.lockTable());
  ASSERT_TRUE(ta.unlockTable());  // the driver drops all its locks; b's lock is taken again
  EXPECT_EQ(ta.isLocked(2), true);
  EXPECT_TRUE(tb.update(2, {{1, "b"}}, 0, true));
  EXPECT_EQ(tb.isLocked(2), false);
}

}  // namespace
}  // namespace orva::testing
