// A command that finds its table in use by another connection's command waits for it, for
// TABLE_WAIT at most: it then runs when the other command ends, or is answered "-001" once
// that time has run out. A lock of a record that another connection holds waits LOCK_WAIT
// for the unlock that hands it over, or is answered "-004".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::Table;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds since(Clock::time_point t0) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t0); }

// A sum over the whole table whose condition does `terms` times some work per record and is
// never true: it holds the table for as long as that takes. The work grows by terms, not by
// larger values, whose cost may jump under a sanitizer's allocator.
std::string slowSum(const std::string& id, int terms) {
  std::string condition = "LEN(SPACE(8192)+NAME)";
  for (int i = 1; i < terms; ++i) condition += "+LEN(SPACE(8192)+NAME)";
  return "sum;" + id + ";;#;" + condition + " < 0;N;";
}

TEST(TableWait, BusyTableAnswersOnlyAfterTheWaitRunsOut) {
  const struct Case {
    int waitMs;
    bool busy;  // the other command outlasts the wait
  } cases[] = {{300, true}, {60000, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.waitMs);
    TableServer ts("TABLE_WAIT=" + std::to_string(k.waitMs) + "\n",
                   {"people_cdx.dbf", "people_cdx.cdx", "people_cdx.fpt"});
    client::Connection a = ts.server.connect();
    client::Connection b = ts.server.connect();
    const std::string id = std::to_string(openTable(a, "people_cdx").areaId());
    ASSERT_EQ(std::to_string(openTable(b, "people_cdx").areaId()), id) << "one table, one area ID";

    // Make the holding command last well beyond the short wait on this machine.
    int terms = 1;
    milliseconds alone{0};
    for (; terms <= 4096; terms *= 2) {
      const auto t0 = Clock::now();
      ASSERT_EQ(askCounted(a, slowSum(id, terms)), "+0;");
      alone = since(t0);
      if (alone >= milliseconds(1000)) break;
    }
    ASSERT_GE(alone, milliseconds(1000));

    // A loaded machine may run the holding command faster than it did alone: a round whose
    // holder did not outlast the wait says nothing and runs again with more work.
    bool judged = false;
    for (int round = 0; round < 4 && !judged; ++round, terms *= 2) {
      std::string held;
      Clock::time_point heldEnd;
      std::thread holder([&] {
        held = askCounted(a, slowSum(id, terms));
        heldEnd = Clock::now();
      });
      // Well inside the other command, which lasts about `alone`.
      std::this_thread::sleep_for(milliseconds(200));
      const auto t0 = Clock::now();
      const std::string reply = ask(b, "rcou;" + id + ";");
      const auto end = Clock::now();
      holder.join();
      EXPECT_EQ(held, "+0;");
      if (k.busy && heldEnd < t0 + milliseconds(k.waitMs)) continue;
      judged = true;
      if (k.busy) {
        EXPECT_EQ(reply, "-001");
        EXPECT_GE(end - t0, milliseconds(k.waitMs));
        EXPECT_LT(end, heldEnd) << "answered after the other command ended";
      } else {
        EXPECT_EQ(reply, "+12000;");
        // The replies of the two leave at about the same moment once the table changes hands.
        EXPECT_GE(end + milliseconds(50), heldEnd) << "ran while the other command held the table";
      }
    }
    EXPECT_TRUE(judged) << "the holding command never outlasted the wait";
    EXPECT_EQ(ask(b, "rcou;" + id + ";"), "+12000;") << "the table is free again";
  }
}

TEST(LockWait, LockOfAHeldRecordWaitsForTheUnlockOrAnswersBusy) {
  const struct Case {
    int lockWaitMs;
    bool unlocks;        // the holder unlocks after a while
    const char* reply;   // what the waiting lock gets
    int atLeastMs;       // after this long
  } cases[] = {{0, true, "-004", 0}, {5000, true, "++++", 300}, {300, false, "-004", 300}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.lockWaitMs);
    TableServer ts("LOCK_WAIT=" + std::to_string(k.lockWaitMs) + "\n");
    client::Connection a = ts.server.connect();
    client::Connection b = ts.server.connect();
    Table t = createTable(a, "held", {{"N", 'N', 5, 0}});
    ASSERT_EQ(t.append({{1, "1"}}, true, true), 1u);
    const std::string id = std::to_string(t.areaId());
    ASSERT_EQ(std::to_string(openTable(b, "held").areaId()), id);
    ASSERT_EQ(ask(a, "lock;" + id + ";01;1;"), "++++");
    std::string reply;
    milliseconds waited{0};
    std::thread waiter([&] {
      const auto t0 = Clock::now();
      reply = ask(b, "lock;" + id + ";01;1;");
      waited = since(t0);
    });
    // Meanwhile the table serves the holder and the other record at once.
    std::this_thread::sleep_for(milliseconds(400));
    const auto t0 = Clock::now();
    EXPECT_EQ(ask(a, "rcou;" + id + ";"), "+1;");
    EXPECT_LT(since(t0), milliseconds(200)) << "the waiting lock held the table";
    if (k.unlocks) {
      EXPECT_EQ(ask(a, "unlock;" + id + ";01;1;"), "++++");
    }
    waiter.join();
    EXPECT_EQ(reply.substr(0, 4), k.reply);
    EXPECT_GE(waited, milliseconds(k.atLeastMs));
    if (k.lockWaitMs == 0) {
      EXPECT_LT(waited, milliseconds(300)) << "answered at once";
    }
    // The lock went to the waiter's area: its unlock frees the record.
    const bool bHolds = reply.rfind("++++", 0) == 0;
    if (bHolds) {
      EXPECT_EQ(ask(b, "unlock;" + id + ";01;1;"), "++++");
    } else if (!k.unlocks) {
      EXPECT_EQ(ask(a, "unlock;" + id + ";01;1;"), "++++");
    }
    EXPECT_EQ(ask(a, "islock;" + id + ";1;"), "+F;");
  }
}

// Under LOCK_WAIT many connections incrementing a few counters each wait for their turn on
// the record: every increment survives and every lock is granted without a retry.
TEST(LockWait, QueuedLocksLoseNoIncrement) {
  constexpr int kConnections = 24;
  constexpr int kIncrements = 30;
  TableServer ts("LOCK_WAIT=30000\n");
  std::vector<client::Connection> conns;
  for (int i = 0; i < kConnections; ++i) conns.push_back(ts.server.connect());
  std::string id;
  {
    Table t = createTable(conns[0], "hot", {{"HITS", 'N', 10, 0}});
    ASSERT_EQ(t.append({{1, "0"}}, true, true), 1u);
    ASSERT_EQ(t.append({{1, "0"}}, true, true), 2u);
    id = std::to_string(t.areaId());
  }
  std::atomic<int> refused{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&, i] {
      client::Connection& c = conns[static_cast<size_t>(i)];
      Table t = openTable(c, "hot");
      for (int n = 0; n < kIncrements; ++n) {
        const uint32_t rec = 1 + static_cast<uint32_t>((i + n) % 2);
        if (!t.lock(rec)) {
          ++refused;
          continue;
        }
        if (!t.goTo(rec)) ++wrong;
        const long value = std::strtol(t.current().values.at(0).c_str(), nullptr, 10);
        if (!t.update(rec, {{1, std::to_string(value + 1)}}, 0, true)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  Table t = openTable(conns[0], "hot");
  long total = 0;
  for (uint32_t rec = 1; rec <= 2; ++rec) {
    ASSERT_TRUE(t.goTo(rec));
    total += std::strtol(t.current().values.at(0).c_str(), nullptr, 10);
  }
  EXPECT_EQ(total, long{kConnections} * kIncrements);
}

}  // namespace
}  // namespace orva::testing
