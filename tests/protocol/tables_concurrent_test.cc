// Many connections on shared tables: no update is lost under record locks, and after a mixed
// workload the files pass the table checker and hold what the clients wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using client::FieldDesc;
using client::Record;
using client::Table;

// Runs `body(i)` on n threads, each with a connection of its own made before any starts.
template <class Body>
void onConnections(ServerProcess& server, int n, Body body) {
  // The vector is complete before the first thread starts, so the references handed to the threads
  // stay valid. All threads are joined before it is destroyed.
  std::vector<client::Connection> conns;
  for (int i = 0; i < n; ++i) conns.push_back(server.connect());
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { body(i, conns[static_cast<size_t>(i)]); });
  for (std::thread& t : threads) t.join();
}

// Counts failures and keeps the first one's description.
class Failures {
 public:
  // Later failures are often consequences of the first, so they are counted but their text is
  // dropped.
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) first_ = what;
  }
  // Worker threads poll this while others may be adding, so it takes the lock too; the mutex is
  // mutable for that reason.
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::string first() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

// Output is read to its end even when `out` is null, so the command cannot block on a full pipe.
// The result is -1 when the command could not be started or did not exit normally, which no exit
// status equals.
int run(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TablesConcurrent, NoUpdateIsLostUnderRecordLocks) {
  constexpr int kConnections = 32;
  constexpr int kIncrements = 40;
  constexpr int kCounters = 4;
  TableServer ts;
  {
    auto c = ts.server.connect();
    Table t = createTable(c, "counters", {{"ID", 'N', 3, 0}, {"HITS", 'N', 10, 0}});
    // The returned record numbers must be 1 to 4, because the threads below address the counters
    // by record number.
    for (int i = 1; i <= kCounters; ++i) ASSERT_EQ(t.append({{1, std::to_string(i)}, {2, "0"}}, true, true), uint32_t(i));
  }
  Failures failures;
  // One row per connection, written by its own thread alone, so no lock is needed. Column 0 stays
  // unused because record numbers start at 1.
  std::vector<std::vector<int>> done(kConnections, std::vector<int>(kCounters + 1, 0));
  onConnections(ts.server, kConnections, [&](int id, client::Connection& c) {
    std::string reply;
    auto t = Table::open(c, "counters", "", true, false, &reply);
    if (!t) {
      failures.add("open");
      return;
    }
    // Seeding with the id gives each connection the same choice of records in every run, though
    // the interleaving still varies.
    std::mt19937 rng(static_cast<unsigned>(id));
    for (int k = 0; k < kIncrements; ++k) {
      const uint32_t rec = 1 + rng() % kCounters;
      // "-004" means that another connection holds the record, so the request is repeated until
      // the lock is granted.
      while (!t->lock(rec)) {
        if (t->lastReply().rfind("-004", 0) != 0) {  // anything but a conflict is a failure
          failures.add("lock: " + t->lastReply());
          return;
        }
        std::this_thread::yield();
      }
      // The record is read after the lock is granted. If two connections both read 5 before
      // locking, both would write 6 and one increment would be lost.
      if (!t->goTo(rec)) {
        failures.add("goto: " + t->lastReply());
        return;
      }
      const long hits = std::strtol(t->current().values[1].c_str(), nullptr, 10);
      // Half the connections commit and unlock in one request, half write and unlock apart.
      const bool commitNow = id % 2 == 0;
      if (!t->update(rec, {{2, std::to_string(hits + 1)}}, 0, commitNow) || (!commitNow && !t->unlock(rec))) {
        failures.add("step: " + t->lastReply());
        return;
      }
      // Counted once the server has acknowledged the whole step, so the sums below are exactly the
      // increments that must be in the table.
      ++done[static_cast<size_t>(id)][rec];
    }
  });
  ASSERT_EQ(failures.count(), 0) << failures.first();
  auto c = ts.server.connect();
  Table t = openTable(c, "counters");
  long total = 0;
  for (int rec = 1; rec <= kCounters; ++rec) {
    int expected = 0;
    for (const auto& d : done) expected += d[static_cast<size_t>(rec)];
    ASSERT_TRUE(t.goTo(rec));
    const long hits = std::strtol(t.current().values[1].c_str(), nullptr, 10);
    EXPECT_EQ(hits, expected) << "counter " << rec;
    total += hits;
  }
  // The loop above compares each counter with the acknowledged steps; this also shows that all 32
  // connections did their 40 steps, 1280 in all.
  EXPECT_EQ(total, long(kConnections) * kIncrements);
}

// One connection's view of the rows it wrote: record number -> NAME, AMOUNT, memo.
struct Row {
  // Amounts are kept as text with two decimals, as the AMOUNT field has, so they can be compared
  // directly with the values read back.
  std::string name, amount, memo;
  bool deleted = false;
};

TEST(TablesConcurrent, MixedWorkloadLeavesValidFilesWithWhatClientsWrote) {
  constexpr int kConnections = 16;
  constexpr int kSteps = 120;
  TableServer ts("DEFAULT_DRIVER=NTX\n");
  // The table and two orders, kept open by a connection that stays for the whole run.
  auto keeper = ts.server.connect();
  Table kept =
      createTable(keeper, "mixed", {{"OWNER", 'N', 3, 0}, {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 12, 2}, {"NOTE", 'M', 10, 0}});
  const std::string keptId = std::to_string(kept.areaId());
  // Both orders are created while the table is still empty, so their entries come from the appends
  // and updates of the run.
  ASSERT_EQ(ask(keeper, "creat_i;" + keptId + ";mname.ntx;mname;NAME;F;;;;;;;;;;T;").substr(0, 3), "++;");
  ASSERT_EQ(ask(keeper, "creat_i;" + keptId + ";mamount.ntx;mamount;AMOUNT;F;;;;;;;;;;T;").substr(0, 3), "++;");
  Failures failures;
  // Each thread fills its own map, and the main thread reads them after the join.
  std::vector<std::map<uint32_t, Row>> rows(kConnections);
  onConnections(ts.server, kConnections, [&](int id, client::Connection& c) {
    auto t = Table::open(c, "mixed", "", true, false);
    if (!t) {
      failures.add("open");
      return;
    }
    auto& mine = rows[static_cast<size_t>(id)];
    std::mt19937 rng(static_cast<unsigned>(id * 7919));
    for (int step = 0; step < kSteps && failures.count() == 0; ++step) {
      // Of the values 0 to 9, 0 to 3 append, 4 to 6 change a row and 7 to 9 read. The last two
      // need a row of this connection, so the first step is an append whatever was drawn.
      const unsigned what = rng() % 10;
      if (what < 4 || mine.empty()) {  // append a row, with a memo, committed
        Row r{"c" + std::to_string(id) + "-" + std::to_string(step), std::to_string(rng() % 100000) + ".25", ""};
        const uint32_t rec = t->append({{1, std::to_string(id + 1)}, {2, r.name}, {3, r.amount}});
        if (rec == 0) {
          failures.add("step: " + t->lastReply());
          return;
        }
        // The memo is 1 to 700 copies of a letter that belongs to this connection, so text from
        // another connection's memo would show up in a comparison.
        r.memo = std::string(1 + rng() % 700, static_cast<char>('a' + id));
        if (!t->memoPut(rec, 4, r.memo) || !t->update(rec, {}, 0, true)) {
          failures.add("step: " + t->lastReply());
          return;
        }
        // The row is noted after append, memo and committing update have all succeeded.
        mine[rec] = r;
      } else if (what < 7) {  // change one of its rows under a lock
        auto it = std::next(mine.begin(), static_cast<long>(rng() % mine.size()));
        if (!t->lock(it->first)) {
          failures.add("step: " + t->lastReply());
          return;
        }
        // The expected row changes before the request is sent. That is harmless, because a failed
        // request ends the test before rows are compared.
        it->second.amount = std::to_string(rng() % 1000) + ".50";
        // In about one step of four the deletion mark is flipped: 1 sets it and 2 takes it back,
        // while 0 leaves it alone.
        const int mark = rng() % 4 == 0 ? (it->second.deleted ? 2 : 1) : 0;
        if (mark != 0) it->second.deleted = mark == 1;
        if (!t->update(it->first, {{3, it->second.amount}}, mark, rng() % 2 == 0) || !t->unlock(it->first)) {
          failures.add("step: " + t->lastReply());
          return;
        }
      } else {  // read: a walk with read-ahead in an order, and a memo
        std::vector<Record> recs;
        // The walk has to succeed while other connections insert and move keys; its records are
        // not compared, as they may belong to anyone.
        if (!t->goTo(-1, "mname") || !t->skip(1, recs, "mname", false, 20)) {
          failures.add("step: " + t->lastReply());
          return;
        }
        const auto& row = *mine.begin();
        const auto memo = t->memoGet(row.first, 4);
        // No other connection writes this row, so its memo must be exactly the one last stored.
        if (!memo || *memo != row.second.memo) {
          failures.add("step: " + t->lastReply());
          return;
        }
      }
    }
  });
  ASSERT_EQ(failures.count(), 0) << failures.first();
  // Both orders walk every record, in key order.
  for (const char* order : {"mname", "mamount"}) {
    std::vector<Record> recs;
    ASSERT_TRUE(kept.goTo(-1, order));
    // The first record is counted here and the end-of-file entry that closes the last batch is
    // counted below, hence the minus one. With 250 records the batches add 100, 100 and 50, which
    // makes 251.
    size_t seen = 1;
    uint32_t from = kept.current().recNo;
    for (;;) {
      ASSERT_TRUE(kept.skip(1, recs, order, false, 100, from));
      seen += recs.size();
      if (recs.back().eof()) break;
      // The next batch continues after the last record received.
      from = recs.back().recNo;
    }
    EXPECT_EQ(seen - 1, *kept.recCount()) << order;
  }
  keeper.close();
  ASSERT_EQ(ts.server.stop(), 0);  // closes every table: buffers reach the files

  // The empty name checks the table by itself; the other two check it together with one index file
  // each.
  for (const char* bag : {"", "mname.ntx", "mamount.ntx"}) {
    std::string out;
    const std::string index = *bag ? std::string(" --index ") + ts.data + "/" + bag : std::string();
    EXPECT_EQ(run(std::string(ORVA_BIN_DIR) + "/orva-dbu --ntx" + index + " check " + ts.data + "/mixed.dbf 2>&1", &out), 0)
        << bag << ": " << out;
  }

  // The restarted server has to take the rows from the files, so this compares what was really
  // stored.
  ASSERT_TRUE(ts.server.start());
  auto c = ts.server.connect();
  Table t = openTable(c, "mixed");
  size_t total = 0;
  for (int id = 0; id < kConnections; ++id) {
    for (const auto& [rec, row] : rows[static_cast<size_t>(id)]) {
      ASSERT_TRUE(t.goTo(rec));
      const Record& r = t.current();
      EXPECT_EQ(r.values[0], std::to_string(id + 1)) << rec;
      EXPECT_EQ(r.values[1], row.name) << rec;
      EXPECT_EQ(r.values[2], row.amount) << rec;
      EXPECT_EQ(r.deleted(), row.deleted) << rec;
      EXPECT_EQ(t.memoGet(rec, 4), row.memo) << rec;
      ++total;
    }
  }
  // Rows marked deleted still count as records. Equality means that no record exists beyond those
  // the clients noted.
  EXPECT_EQ(t.recCount(), total);
}

// Readers run beside each other and beside the writers' short write sections: every record a
// reader gets is whole (its two copies of the value agree, and so does its memo), every walk in
// the order comes in key order, and the files check clean afterwards. Both drivers.
TEST(TablesConcurrent, ReadersBesideWritersSeeWholeRecordsInKeyOrder) {
  constexpr int kRecords = 400;
  constexpr int kWriters = 4;
  constexpr int kReaders = 12;
  constexpr int kSteps = 150;
  for (const char* driver : {"NTX", "CDX"}) {
    SCOPED_TRACE(driver);
    TableServer ts(std::string("DEFAULT_DRIVER=") + driver + "\n");
    auto keeper = ts.server.connect();
    Table kept = createTable(keeper, "pairs", {{"A", 'N', 8, 0}, {"B", 'N', 8, 0}, {"NOTE", 'M', 10, 0}});
    const std::string keptId = std::to_string(kept.areaId());
    for (int i = 1; i <= kRecords; ++i) {
      const std::string v = std::to_string(i * 10);
      ASSERT_EQ(kept.append({{1, v}, {2, v}}), uint32_t(i));
      ASSERT_TRUE(kept.memoPut(uint32_t(i), 3, "m" + v));
      ASSERT_TRUE(kept.update(uint32_t(i), {}, 0, true));
    }
    const std::string bag = std::string("pa") + (driver[0] == 'N' ? ".ntx" : ".cdx");
    ASSERT_EQ(ask(keeper, "creat_i;" + keptId + ";" + bag + ";pa;A;F;;;;;;;;;;T;").substr(0, 3), "++;");
    Failures failures;
    // Readers go on until the last writer is done. A writer that cannot open the table returns
    // without counting down, but its recorded failure stops the readers as well.
    std::atomic<int> writersLeft{kWriters};
    onConnections(ts.server, kWriters + kReaders, [&](int id, client::Connection& c) {
      auto t = Table::open(c, "pairs", "", true, false);
      if (!t) return failures.add("open");
      std::mt19937 rng(static_cast<unsigned>(id * 104729 + 7));
      // An end-of-file record has no values to compare and passes. A record with 10 in A and 20 in
      // B would mix two writes; it is reported, and false tells the caller to leave its batch.
      const auto whole = [&](const Record& r, const char* what) {
        if (r.eof()) return true;
        if (r.values[0] != r.values[1]) failures.add(std::string(what) + ": torn record " + std::to_string(r.recNo));
        return r.values[0] == r.values[1];
      };
      if (id < kWriters) {
        // Each writer moves the keys of its own records, under their locks.
        for (int step = 0; step < kSteps && failures.count() == 0; ++step) {
          // Writer 0 gets records 1, 5, up to 397 and writer 3 gets 4, 8, up to 400. The sets do
          // not overlap, so writers do not compete for a lock and a refused one counts as a
          // failure.
          const uint32_t rec = 1 + static_cast<uint32_t>(id + kWriters * (rng() % (kRecords / kWriters)));
          const std::string v = std::to_string(rng() % 100000);
          // The memo is stored before the fields but under the same lock, and the committing
          // update comes last. The || skips the remaining requests once one has failed.
          if (!t->lock(rec) || !t->memoPut(rec, 3, "m" + v) || !t->update(rec, {{1, v}, {2, v}}, 0, true))
            failures.add("write: " + t->lastReply());
        }
        --writersLeft;
        return;
      }
      while (writersLeft > 0 && failures.count() == 0) {
        const uint32_t rec = 1 + rng() % kRecords;
        if (!t->goTo(rec)) return failures.add("goto: " + t->lastReply());
        whole(t->current(), "goto");
        std::vector<Record> recs;
        if (!t->skip(1, recs, "pa", false, 25, rec)) return failures.add("skip: " + t->lastReply());
        for (size_t i = 0; i < recs.size(); ++i) {
          if (!whole(recs[i], "skip")) break;
          // Keys are compared as numbers, since "90" sorts after "100" as text. Equal neighbours
          // are allowed because random values can repeat, and the first record and an end-of-file
          // entry have nothing to be compared with.
          const bool ordered = i == 0 || recs[i].eof() ||
                               std::stol(recs[i - 1].values[0]) <= std::stol(recs[i].values[0]);
          if (!ordered) failures.add("skip out of key order at record " + std::to_string(recs[i].recNo));
        }
        const std::string key = std::to_string(rng() % 100000);
        // The key is padded on the left to the 8 characters of field A, so 123 is sent as five
        // spaces and "123". The value is random and need not exist in the table, yet the request
        // must still succeed.
        if (!t->seek("pa", std::string(8 - key.size(), ' ') + key, true)) return failures.add("seek: " + t->lastReply());
        whole(t->current(), "seek");
      }
    });
    ASSERT_EQ(failures.count(), 0) << failures.first();
    for (uint32_t rec = 1; rec <= uint32_t(kRecords); ++rec) {
      ASSERT_TRUE(kept.goTo(rec));
      // Each write set the memo and A to the same number under one lock, so they must still agree
      // once the writers are done.
      EXPECT_EQ(kept.memoGet(rec, 3), "m" + kept.current().values[0]) << rec;
    }
    keeper.close();
    ASSERT_EQ(ts.server.stop(), 0);
    std::string out;
    const std::string flags = driver[0] == 'N' ? " --ntx" : "";
    EXPECT_EQ(run(std::string(ORVA_BIN_DIR) + "/orva-dbu" + flags + " --index " + ts.data + "/" + bag + " check " +
                      ts.data + "/pairs.dbf 2>&1",
                  &out),
              0)
        << out;
  }
}

}  // namespace
}  // namespace orva::testing
