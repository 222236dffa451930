// A server killed without warning keeps every change it acknowledged: appends, updates and
// memo writes that no commit followed are in the files, and every order holds every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manifest_walk.h"

namespace orva::testing {
namespace {

using client::Table;

struct Mode {
  const char* driver;
  bool shareTables;  // the driver opens the table shared, as other programs may use it
};

const Mode kModes[] = {{"NTX", false}, {"NTX", true}, {"CDX", false}, {"CDX", true}};

constexpr int kRecords = 10;

std::string nameOf(int i) { return "n" + std::to_string((i * 7) % kRecords); }

// The orders: NTX bags of one order each, or tags of the CDX table's structural bag.
std::string createOrder(client::Connection& c, const Table& t, bool ntx, const std::string& tag,
                        const std::string& key) {
  const std::string bag = ntx ? tag + ".ntx" : "";
  return ask(c, "creat_i;" + std::to_string(t.areaId()) + ";" + bag + ";" + tag + ";" + key + ";F;;;;;;;;;;");
}

TEST(KilledServer, KeepsEveryAcknowledgedChangeAndOrder) {
  for (const Mode& s : kModes) {
    SCOPED_TRACE(std::string(s.driver) + (s.shareTables ? " shared" : " exclusive"));
    const bool ntx = std::string(s.driver) == "NTX";
    TableServer ts(std::string("DEFAULT_DRIVER=") + s.driver + "\n" + (s.shareTables ? "SHARE_TABLES=1\n" : ""));
    {
      auto c = ts.server.connect();
      Table made = createTable(c, "kept", {{"NAME", 'C', 10, 0}, {"AGE", 'N', 3, 0}, {"NOTES", 'M', 10, 0}});
      ASSERT_TRUE(made.close());
      Table t = openTable(c, "kept");
      ASSERT_EQ(createOrder(c, t, ntx, "byname", "NAME").substr(0, 3), "++;") << createOrder(c, t, ntx, "byname", "NAME");
      ASSERT_EQ(createOrder(c, t, ntx, "byage", "AGE").substr(0, 3), "++;");
      for (int i = 1; i <= kRecords; ++i)
        ASSERT_EQ(t.append({{1, nameOf(i)}, {2, std::to_string(100 - i)}}), static_cast<uint32_t>(i)) << t.lastReply();
      ASSERT_TRUE(t.update(3, {{1, "changed"}, {2, "1"}})) << t.lastReply();
      ASSERT_TRUE(t.memoPut(5, 3, "memo of five")) << t.lastReply();
      ts.server.kill();
    }
    ASSERT_TRUE(ts.server.start());
    auto c = ts.server.connect();
    Table t = openTable(c, "kept");
    if (ntx) {
      for (const char* bag : {"byname.ntx", "byage.ntx"})
        ASSERT_EQ(ask(c, "open_i;" + std::to_string(t.areaId()) + ";" + bag + ";").substr(0, 1), "+") << bag;
    } else {
      EXPECT_EQ(t.orders().size(), 2u);  // the structural bag opened with its table
    }
    ASSERT_EQ(t.recCount(), static_cast<uint32_t>(kRecords));
    std::vector<std::string> names, ages;
    for (int i = 1; i <= kRecords; ++i) {
      ASSERT_TRUE(t.goTo(i)) << t.lastReply();
      names.push_back(t.current().values[0]);
      ages.push_back(t.current().values[1]);
      EXPECT_EQ(t.current().values[0], i == 3 ? "changed" : nameOf(i)) << "record " << i;
    }
    EXPECT_EQ(t.memoGet(5, 3), "memo of five");
    // Every order holds every record, in its key's order.
    for (const auto& [order, keys] : {std::pair{"byname", &names}, std::pair{"byage", &ages}}) {
      const std::vector<uint32_t> recs = walk(t, order);
      ASSERT_EQ(recs.size(), static_cast<size_t>(kRecords)) << order;
      std::vector<std::string> walked;
      for (uint32_t r : recs) walked.push_back((*keys)[r - 1]);
      std::vector<std::string> sorted = *keys;
      if (std::string(order) == "byage")
        std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return std::stoi(a) < std::stoi(b); });
      else
        std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(walked, sorted) << order;
    }
  }
}

}  // namespace
}  // namespace orva::testing
