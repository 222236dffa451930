// A writer with CDX orders in the structural bag is killed at random moments (exclusive:
// also in a rebuild); the table and its bag must always open, and a rebuild gives orders
// and trees that check clean. With shared use every change is on disk when the bag lock is
// released, so the orders as flushed also check clean, but for the change the kill cut.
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

TableOpenOptions options(bool shared) {
  TableOpenOptions oo;
  oo.driver = Driver::Cdx;
  oo.shared = shared;
  return oo;
}

[[noreturn]] void writer(const std::string& path, bool shared, int reportFd) {
  auto wa = DbfWorkArea::open(path, "T", options(shared));
  OrderSet& orders = OrderSet::attach(*wa);
  std::mt19937 rng(static_cast<unsigned>(getpid()));
  for (uint32_t s = 1;; ++s) {
    wa->append();
    wa->putField(1, Value::integer(s));
    wa->putField(2, Value::string("N" + std::to_string(rng() % 5000)));
    wa->goTo(1 + rng() % wa->lastRec());
    if (shared) wa->lock(DBLM_EXCLUSIVE);
    wa->putField(2, Value::string("M" + std::to_string(rng() % 5000)));
    wa->unlock();
    if (!shared && s % 50 == 0) orders.rebuild();
    if (s % 7 == 0) {
      wa->flush();
      if (write(reportFd, &s, sizeof s) != sizeof s) _exit(3);
    }
  }
}

class CdxCrash : public ::testing::TestWithParam<bool> {};

TEST_P(CdxCrash, KilledWriterLeavesABagThatOpensAndRebuilds) {
  bool shared = GetParam();
  std::mt19937 rng(11);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ScratchDir dir;
    std::string path = dir.file("t.dbf");
    {
      TableCreateOptions co;
      co.driver = Driver::Cdx;
      auto wa = DbfWorkArea::create(path, "T", {{"ID", "N", 8, 0}, {"NAME", "C", 20, 0}}, co);
      OrderSet& orders = OrderSet::attach(*wa);
      for (const char* k : {"NAME", "ID"}) {
        OrderCreateRequest r;
        r.tag = k;
        r.keyExpr = k;
        r.conditions.additive = true;
        orders.create(r);
      }
      wa->close();
    }
    const uint32_t flushed = testing::runKilledWriter(
        [&](int fd) { writer(path, shared, fd); }, std::chrono::milliseconds(20 + rng() % 200));
    ASSERT_NE(flushed, UINT32_MAX) << "no writer process";

    std::unique_ptr<DbfWorkArea> wa;
    ASSERT_NO_THROW(wa = DbfWorkArea::open(path, "T", options(false)));
    OrderSet* orders = nullptr;
    ASSERT_NO_THROW(orders = &OrderSet::attach(*wa));
    ASSERT_EQ(orders->count(), 2u);
    ASSERT_GE(wa->lastRec(), flushed);
    if (shared) {
      std::vector<std::string> problems = checkOrderTrees(*orders);
      EXPECT_TRUE(problems.empty()) << problems.front();
      problems = checkOrders(*wa, *orders);
      EXPECT_LE(problems.size(), 4u) << problems.front();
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

INSTANTIATE_TEST_SUITE_P(Modes, CdxCrash, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "shared" : "exclusive"); });

}  // namespace
}  // namespace orva::rdd::test
