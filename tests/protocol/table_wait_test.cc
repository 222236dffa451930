// A command that finds its table in use by another connection's command waits for it, for
// TABLE_WAIT at most: it then runs when the other command ends, or is answered "-001" once
// that time has run out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "table_server.h"

namespace orva::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds since(Clock::time_point t0) { return std::chrono::duration_cast<milliseconds>(Clock::now() - t0); }

// A sum over the whole table whose condition costs about `bytes` of work per record and is
// never true: it holds the table for as long as that takes.
std::string slowSum(const std::string& id, long bytes) {
  return "sum;" + id + ";;#;LEN(SPACE(" + std::to_string(bytes) + ")+NAME) < 0;N;";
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
    long bytes = 4096;
    milliseconds alone{0};
    for (; bytes < (1L << 24); bytes *= 2) {
      const auto t0 = Clock::now();
      ASSERT_EQ(askCounted(a, slowSum(id, bytes)), "+0;");
      alone = since(t0);
      if (alone >= milliseconds(1000)) break;
    }
    ASSERT_GE(alone, milliseconds(1000));

    std::string held;
    const auto start = Clock::now();
    std::thread holder([&] { held = askCounted(a, slowSum(id, bytes)); });
    std::this_thread::sleep_for(milliseconds(150));
    const auto t0 = Clock::now();
    const std::string reply = ask(b, "rcou;" + id + ";");
    const milliseconds waited = since(t0);
    holder.join();
    const milliseconds holding = since(start);
    EXPECT_EQ(held, "+0;");
    if (k.busy) {
      EXPECT_EQ(reply, "-001");
      EXPECT_GE(waited, milliseconds(k.waitMs));
      EXPECT_LT(waited, holding) << "answered before the other command ended";
    } else {
      EXPECT_EQ(reply, "+12000;");
      EXPECT_GE(waited + milliseconds(150), alone / 2) << "ran while the other command held the table";
    }
    EXPECT_EQ(ask(b, "rcou;" + id + ";"), "+12000;") << "the table is free again";
  }
}

}  // namespace
}  // namespace orva::testing
