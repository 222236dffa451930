// Reader work areas over one open table: they see what the table's own area wrote, keep
// their own position, order, scopes and filter, refuse every change, stay memory-safe when
// the table changes structure or closes under them, and on several threads at once answer
// what one thread answers. Both drivers, each memo format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "order_test_util.h"
#include "rdd/dbf_work_area.h"
#include "xbase/error.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

struct ReaderCase {
  const char* name;
  Driver driver;
  MemoKind memo;
};

constexpr int kRecords = 300;

std::string nameOf(int id) {
  // Not in ID order, with repeats, so that the NAME order differs from the natural one.
  return "N" + std::to_string((id * 37) % 101);
}

// A text field without its padding.
std::string str(WorkArea& wa, int field) {
  Value v;
  wa.getField(field, v);
  std::string s(v.str());
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

int64_t num(WorkArea& wa, int field) {
  Value v;
  wa.getField(field, v);
  return v.asInteger();
}

// Both bits of a read: where the area stands and what it reads there.
std::string where(WorkArea& wa) {
  if (wa.eof()) return "eof";
  return std::to_string(wa.recno()) + ":" + str(wa, 2) + ":" + str(wa, 3) + (wa.bof() ? ":bof" : "");
}

// The generic code of the error `f` raised (a driver's or the runtime's); 0 when none.
int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const xbase::RuntimeError& e) {
    return e.genCode;
  } catch (const DbError& e) {
    return e.genCode();
  }
  return 0;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file beside the table, by name, with its bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = fileBytes(e.path().string());
  return out;
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase> {
 protected:
  // ID N(6), NAME C(10), NOTE memo; orders ID and NAME (NAME in focus).
  void SetUp() override {
    TableCreateOptions co;
    co.driver = GetParam().driver;
    co.memoKind = GetParam().memo;
    path = dir.file("t.dbf");
    primary = DbfWorkArea::create(path, "T", {{"ID", "N", 6, 0}, {"NAME", "C", 10, 0}, {"NOTE", "M", 10, 0}}, co);
    for (int i = 1; i <= kRecords; ++i) {
      primary->append();
      primary->putField(1, Value::integer(i));
      primary->putField(2, Value::string(nameOf(i)));
      primary->putField(3, Value::string("note " + std::to_string(i)));
    }
    orders = &OrderSet::attach(*primary);
    addFieldOrders(*orders, {"ID", "NAME"});
    primary->writeThrough();
  }

  // The primary's records in the order named, as `where` reads them (restores its focus).
  std::vector<std::string> walkOf(WorkArea& wa, const char* order) {
    auto* set = dynamic_cast<OrderSet*>(wa.orderLayer());
    const int saved = set->focus();
    set->setFocus(set->find(Value::string(order)));
    std::vector<std::string> out;
    for (wa.goTop(); !wa.eof(); wa.skip(1)) out.push_back(where(wa));
    set->setFocus(saved);
    return out;
  }

  ScratchDir dir;
  std::string path;
  std::unique_ptr<DbfWorkArea> primary;
  OrderSet* orders = nullptr;
};

TEST_P(ReaderTest, SeesWhatThePrimaryWroteAfterRefresh) {
  primary->goTo(5);
  auto reader = primary->openReader();
  ASSERT_TRUE(reader->isReader());
  EXPECT_FALSE(primary->isReader());
  EXPECT_EQ(reader->recno(), 5u);
  EXPECT_EQ(reader->structureGeneration(), primary->structureGeneration());

  // Record 5's key and memo change, record 9's memo grows past a block, one record appended.
  primary->putField(2, Value::string("ZZCHANGED"));
  primary->putField(3, Value::string("new note of five"));
  primary->goTo(9);
  primary->putField(3, Value::string(std::string(3000, 'x')));
  primary->append();
  primary->putField(1, Value::integer(kRecords + 1));
  primary->putField(2, Value::string("AAFIRST"));
  primary->putField(3, Value::string("appended"));
  primary->writeThrough();

  // Until refreshed the reader keeps the record it read; then it reads it again.
  EXPECT_EQ(str(*reader, 2), nameOf(5));
  reader->refresh();
  EXPECT_EQ(where(*reader), "5:ZZCHANGED:new note of five");
  EXPECT_EQ(reader->lastRec(), static_cast<RecNo>(kRecords + 1));
  reader->goTo(9);
  EXPECT_EQ(str(*reader, 3), std::string(3000, 'x'));

  EXPECT_TRUE(reader->seek(Value::string("ZZCHANGED"), false, false));
  EXPECT_EQ(reader->recno(), 5u);
  reader->skip(-1);
  EXPECT_FALSE(reader->bof());
  EXPECT_NE(reader->recno(), 5u);
  EXPECT_TRUE(reader->seek(Value::string(nameOf(5)), false, false));  // records 106 and 207 keep it
  EXPECT_NE(reader->recno(), 5u);
  reader->goTop();
  EXPECT_EQ(where(*reader), "301:AAFIRST:appended");
  EXPECT_EQ(walkOf(*reader, "NAME"), walkOf(*primary, "NAME"));
  EXPECT_EQ(walkOf(*reader, "ID"), walkOf(*primary, "ID"));
  EXPECT_EQ(reader->orderInfo(DBOI_KEYCOUNT).asInteger(), kRecords + 1);

  // A reader at the end stays there, past the appended record.
  reader->goTo(0);
  primary->append();
  primary->writeThrough();
  reader->refresh();
  EXPECT_TRUE(reader->eof());
  EXPECT_EQ(reader->recno(), static_cast<RecNo>(kRecords + 3));
}

TEST_P(ReaderTest, PositionsOrdersScopesAndFiltersAreEachAreasOwn) {
  primary->goTo(10);
  auto first = primary->openReader();
  auto second = primary->openReader();
  auto* firstOrders = dynamic_cast<OrderSet*>(first->orderLayer());
  auto* secondOrders = dynamic_cast<OrderSet*>(second->orderLayer());
  ASSERT_NE(firstOrders, nullptr);
  ASSERT_NE(secondOrders, nullptr);
  EXPECT_TRUE(firstOrders->isReader());

  // first: ID order with a scope of 50..60; second: natural order, even IDs only.
  firstOrders->setFocus(firstOrders->find(Value::string("ID")));
  first->orderInfo(DBOI_SCOPETOP, Value(), Value::integer(50));
  first->orderInfo(DBOI_SCOPEBOTTOM, Value(), Value::integer(60));
  secondOrders->setFocus(0);
  second->setFilter([](WorkArea& wa) { return num(wa, 1) % 2 == 0; });

  std::vector<RecNo> firstWalk, secondWalk;
  for (first->goTop(); !first->eof(); first->skip(1)) firstWalk.push_back(first->recno());
  for (second->goBottom(); !second->bof(); second->skip(-1)) secondWalk.push_back(second->recno());
  std::vector<RecNo> want;
  for (RecNo n = 50; n <= 60; ++n) want.push_back(n);
  EXPECT_EQ(firstWalk, want);
  ASSERT_EQ(secondWalk.size(), kRecords / 2u);
  EXPECT_EQ(secondWalk.front(), static_cast<RecNo>(kRecords));
  EXPECT_EQ(secondWalk.back(), 2u);
  EXPECT_EQ(first->orderInfo(DBOI_KEYCOUNT).asInteger(), 11);

  // The primary stands where it stood, in its own order, without scope or filter.
  EXPECT_EQ(primary->recno(), 10u);
  EXPECT_EQ(orders->focus(), orders->find(Value::string("NAME")));
  EXPECT_EQ(primary->orderInfo(DBOI_KEYCOUNT).asInteger(), kRecords);
  EXPECT_TRUE(primary->orderInfo(DBOI_SCOPETOP).isNil());
  primary->skip(1);
  EXPECT_EQ(walkOf(*primary, "ID").size(), static_cast<size_t>(kRecords));

  // A reader made from a scoped, descending primary starts with its scope and direction.
  orders->setFocus(orders->find(Value::string("ID")));
  primary->orderInfo(DBOI_SCOPETOP, Value(), Value::integer(5));
  primary->orderInfo(DBOI_SCOPEBOTTOM, Value(), Value::integer(7));
  primary->orderInfo(DBOI_ISDESC, Value(), Value::logical(true));
  auto third = primary->openReader();
  std::vector<RecNo> thirdWalk;
  for (third->goTop(); !third->eof(); third->skip(1)) thirdWalk.push_back(third->recno());
  EXPECT_EQ(thirdWalk, (std::vector<RecNo>{7, 6, 5}));
}

TEST_P(ReaderTest, EveryChangeThroughAReaderIsRefusedAndChangesNothing) {
  primary->goTo(3);
  auto reader = primary->openReader();
  auto* readerOrders = dynamic_cast<OrderSet*>(reader->orderLayer());
  ASSERT_NE(readerOrders, nullptr);
  primary->flush();
  const auto filesBefore = filesOf(dir.path());

  OrderCreateRequest create;
  create.tag = "NEW";
  create.keyExpr = "ID";
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"putField", [&] { reader->putField(2, Value::string("X")); }},
      {"putField at eof", [&] { reader->goTo(0); reader->putField(2, Value::string("X")); }},
      {"append", [&] { reader->append(); }},
      {"delete", [&] { reader->goTo(3); reader->deleteRecord(); }},
      {"recall", [&] { reader->recall(); }},
      {"pack", [&] { reader->pack(); }},
      {"zap", [&] { reader->zap(); }},
      {"flush", [&] { reader->flush(); }},
      {"writeThrough", [&] { reader->writeThrough(); }},
      {"syncFiles", [&] { reader->syncFiles(); }},
      {"reopenAfterRollback", [&] { reader->reopenAfterRollback(); }},
      {"setOrderLayer", [&] { reader->setOrderLayer(nullptr); }},
      {"attach", [&] { OrderSet::attach(*reader); }},
      {"create order", [&] { readerOrders->create(create); }},
      {"add bag", [&] { readerOrders->addBag(readerOrders->bagList().front().first); }},
      {"clear", [&] { readerOrders->clear(); }},
      {"close bag", [&] { readerOrders->closeBagOf(1); }},
      {"rebuild", [&] { readerOrders->rebuild(); }},
      {"key add", [&] { reader->orderInfo(DBOI_KEYADD, Value(), Value::integer(1)); }},
      {"key delete", [&] { reader->orderInfo(DBOI_KEYDELETE); }},
      {"unique flag", [&] { reader->orderInfo(DBOI_UNIQUE, Value(), Value::logical(true)); }},
      {"custom flag", [&] { reader->orderInfo(DBOI_CUSTOM, Value(), Value::logical(true)); }},
      {"descending switch", [&] { reader->orderInfo(DBOI_ISDESC, Value(), Value::logical(true)); }},
      {"trigger", [&] { reader->info(DBI_TRIGGER, Value::string("TRIG")); }},
  };
  for (const auto& [what, change] : changes) {
    EXPECT_EQ(errorOf(change), xbase::EG_READONLY) << what;
  }
  // Locks of an exclusive table succeed and change nothing, as on the table's own area.
  EXPECT_TRUE(reader->lock(DBLM_EXCLUSIVE, 3));
  EXPECT_TRUE(reader->lock(DBLM_FILE));
  reader->unlock();
  EXPECT_FALSE(reader->hasPendingChanges());

  // The reader still reads, and so does the primary, on unchanged files.
  reader->goTo(3);
  EXPECT_EQ(where(*reader), "3:" + nameOf(3) + ":note 3");
  EXPECT_EQ(walkOf(*reader, "NAME"), walkOf(*primary, "NAME"));
  reader.reset();
  primary->flush();
  EXPECT_EQ(filesOf(dir.path()), filesBefore);
  EXPECT_EQ(primary->lastRec(), static_cast<RecNo>(kRecords));
}

TEST_P(ReaderTest, AStaleReaderRefusesToReadAndStaysMemorySafe) {
  const std::vector<std::pair<const char*, std::function<void()>>> structureChanges = {
      {"order created", [&] {
         OrderCreateRequest r;
         r.tag = "NOTE3";
         r.keyExpr = "LEFT(NOTE, 3)";
         r.conditions.additive = true;
         orders->create(r);
       }},
      {"bag closed", [&] { orders->closeBagOf(1); }},
      {"rebuild", [&] { orders->rebuild(); }},
      {"descending switched", [&] { primary->orderInfo(DBOI_ISDESC, Value(), Value::logical(true)); }},
      {"trigger set", [&] { primary->info(DBI_TRIGGER, Value::string("TRIG")); }},
      {"pack", [&] { primary->pack(); }},
      {"zap", [&] { primary->zap(); }},
      {"reopen", [&] { primary->reopenAfterRollback(); }},
      {"close", [&] { primary->close(); }},
      {"destroyed", [&] { primary.reset(); }},
  };
  bool first = true;
  for (const auto& [what, change] : structureChanges) {
    SCOPED_TRACE(what);
    if (!first) SetUp();
    first = false;
    primary->goTo(7);
    auto reader = primary->openReader();
    reader->seek(Value::string(nameOf(8)), false, false);
    const uint64_t made = reader->structureGeneration();
    change();
    if (primary) {
      EXPECT_NE(primary->structureGeneration(), made);
    }
    EXPECT_EQ(reader->structureGeneration(), made);
    const std::vector<std::function<void()>> reads = {
        [&] { reader->goTo(1); },
        [&] { reader->skip(1); },
        [&] { reader->goTop(); },
        [&] { reader->seek(Value::string(nameOf(9)), false, false); },
        [&] { str(*reader, 3); },
        [&] { reader->orderInfo(DBOI_KEYCOUNT); },
        [&] { reader->refresh(); },
        [&] { reader->openReader(); },
    };
    for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(errorOf(reads[i]), xbase::EG_NOTABLE) << "read " << i;
    reader.reset();  // after its table changed under it: ASan watches this
    primary.reset();
  }
}

TEST_P(ReaderTest, OnlyExclusiveTablesHaveReaders) {
  primary.reset();
  TableOpenOptions shared;
  shared.driver = GetParam().driver;
  shared.shared = true;
  auto wa = DbfWorkArea::open(path, "T", shared);
  try {
    wa->openReader();
    ADD_FAILURE() << "a shared table answered a reader";
  } catch (const xbase::RuntimeError& e) {
    EXPECT_EQ(e.genCode, xbase::EG_SHARED);
  }
}

// Seeks, skips and reads on several threads, each on its own reader, while no one writes:
// every thread answers what one thread answers alone.
TEST_P(ReaderTest, ReadersOnSeveralThreadsAgreeWithOneThread) {
  primary->goTo(1);
  auto script = [](DbfWorkArea& wa, int seed) {
    std::vector<std::string> out;
    auto* set = dynamic_cast<OrderSet*>(wa.orderLayer());
    for (int step = 0; step < 120; ++step) {
      const int id = 1 + (seed * 131 + step * 17) % kRecords;
      switch (step % 4) {
        case 0:
          set->setFocus(set->find(Value::string("NAME")));
          wa.seek(Value::string(nameOf(id)), true, step % 8 == 0);
          break;
        case 1:
          set->setFocus(set->find(Value::string("ID")));
          wa.seek(Value::integer(id), false, false);
          break;
        case 2: wa.skip(step % 3 == 0 ? -5 : 7); break;
        default: wa.goTo(static_cast<RecNo>(id)); break;
      }
      out.push_back(where(wa) + (wa.found() ? ":found" : ""));
      out.push_back(std::to_string(wa.orderInfo(DBOI_POSITION).asInteger()));
    }
    return out;
  };
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> alone;
  for (int t = 0; t < kThreads; ++t) {
    auto reader = primary->openReader();
    alone.push_back(script(*reader, t));
  }
  std::vector<std::unique_ptr<DbfWorkArea>> readers;
  for (int t = 0; t < kThreads; ++t) readers.push_back(primary->openReader());
  std::vector<std::vector<std::string>> together(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) together[t] = script(*readers[t], t);
      });
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReaderTest,
                         ::testing::Values(ReaderCase{"ntx_dbt", Driver::Ntx, MemoKind::Dbt},
                                           ReaderCase{"cdx_fpt", Driver::Cdx, MemoKind::Fpt},
                                           ReaderCase{"cdx_smt", Driver::Cdx, MemoKind::Smt}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace orva::rdd::test
