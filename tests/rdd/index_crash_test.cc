// A writer with two orders is killed at random moments (exclusive: also in a rebuild); the
// table and its bags must always open and read to the end, and a rebuild gives orders and
// trees that check clean. NTX keeps one bag per order; CDX keeps both in the structural bag.
// Exclusive tables are journaled: their orders are exact before any rebuild, and the table
// holds the records of a flush (the last reported or the one after it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "killed_writer.h"
#include "order_test_util.h"
#include "rdd/dbf_work_area.h"
#include "rdd/order_dump.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

struct CrashCase {
  const char* name;
  Driver driver;
  bool shared;
};

TableOpenOptions options(Driver driver, bool shared) {
  TableOpenOptions oo;
  oo.driver = driver;
  oo.shared = shared;
  return oo;
}

// NTX orders live in bags of their own, opened by name; the CDX structural bag opens with
// its table.
void openBags(Driver driver, OrderSet& orders) {
  if (driver != Driver::Ntx) return;
  orders.addBag("NAME");
  orders.addBag("ID");
}

[[noreturn]] void writer(const std::string& path, const CrashCase& c, int reportFd) {
  auto wa = DbfWorkArea::open(path, "T", options(c.driver, c.shared));
  OrderSet& orders = OrderSet::attach(*wa);
  openBags(c.driver, orders);
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  for (uint32_t s = 1;; ++s) {
    wa->append();
    wa->putField(1, Value::integer(s));
    wa->putField(2, Value::string("N" + std::to_string(rng() % 5000)));
    wa->goTo(1 + rng() % wa->lastRec());
    if (c.shared) wa->lock(DBLM_EXCLUSIVE);
    wa->putField(2, Value::string("M" + std::to_string(rng() % 5000)));
    wa->unlock();
    if (!c.shared && s % 50 == 0) orders.rebuild();  // a rebuild needs exclusive use
    if (s % 7 == 0) {
      wa->flush();
      if (write(reportFd, &s, sizeof s) != sizeof s) _exit(3);
    }
  }
}

class IndexCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(IndexCrash, KilledWriterLeavesBagsThatOpenAndRebuild) {
  const CrashCase& c = GetParam();
  std::mt19937 rng(11);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    std::string path = dir.file("t.dbf");
    {
      TableCreateOptions co;
      co.driver = c.driver;
      auto wa = DbfWorkArea::create(path, "T", {{"ID", "N", 8, 0}, {"NAME", "C", 20, 0}}, co);
      addFieldOrders(OrderSet::attach(*wa), {"NAME", "ID"});
      wa->close();
    }
    const uint32_t flushed = testing::runKilledWriter(
        [&](int fd) { writer(path, c, fd); }, std::chrono::milliseconds(20 + rng() % 200));
    ASSERT_NE(flushed, UINT32_MAX) << "no writer process";

    std::unique_ptr<DbfWorkArea> wa;
    ASSERT_NO_THROW(wa = DbfWorkArea::open(path, "T", options(c.driver, false)));
    OrderSet* orders = nullptr;
    ASSERT_NO_THROW(orders = &OrderSet::attach(*wa));
    ASSERT_NO_THROW(openBags(c.driver, *orders));
    ASSERT_EQ(orders->count(), 2u);
    ASSERT_GE(wa->lastRec(), flushed);
    if (!c.shared) {
      EXPECT_TRUE(wa->lastRec() == flushed || wa->lastRec() == flushed + 7) << wa->lastRec() << " after " << flushed;
      std::vector<std::string> problems = checkOrderTrees(*orders);
      EXPECT_TRUE(problems.empty()) << problems.front();
      problems = checkOrders(*wa, *orders);
      EXPECT_TRUE(problems.empty()) << problems.front();
    } else {
      // Shared bags are not journaled (other programs write them too) and both formats
      // rewrite pages in place: a kill inside a flush (a page split, a parent's new bound) can
      // leave a node bound wrong or a subtree unreachable until a reindex, as with the
      // reference drivers. The bags open (above); the rebuild below must repair them.
      if (c.driver == Driver::Ntx) {
        EXPECT_NO_THROW(checkOrders(*wa, *orders));
      }
    }
    orders->rebuild();
    std::vector<std::string> problems = checkOrderTrees(*orders);
    EXPECT_TRUE(problems.empty()) << problems.front();
    problems = checkOrders(*wa, *orders);
    EXPECT_TRUE(problems.empty()) << problems.front();
    orders->setFocus(2);
    EXPECT_EQ(walk(*wa).size(), wa->lastRec());
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, IndexCrash,
                         ::testing::Values(CrashCase{"ntx_exclusive", Driver::Ntx, false},
                                           CrashCase{"ntx_shared", Driver::Ntx, true},
                                           CrashCase{"cdx_exclusive", Driver::Cdx, false},
                                           CrashCase{"cdx_shared", Driver::Cdx, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace orva::rdd::test
