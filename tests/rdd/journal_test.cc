// The rollback journal: a writer that dies at any write of a unit (table, memo, bag or journal
// write) leaves files that open exactly as before the unit; a unit that completes is there
// whole. A failing write or sync in-process rolls the unit back at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "order_test_util.h"
#include "rdd/db_error.h"
#include "rdd/dbf_work_area.h"
#include "rdd/order_dump.h"
#include "rdd/write_journal.h"
#include "rdd/write_unit.h"
#include "test_util.h"

namespace orva::rdd::test {
namespace {

namespace fs = std::filesystem;
using xbase::Value;
using Files = std::map<std::string, std::string>;

// Every file of the directory but journals, by name.
Files snapshot(const std::string& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The match is anywhere in the name, so a journal set aside under a longer name with
    // .ojr.stale- in it is left out as well. Comparing two snapshots therefore tells about table,
    // memo and bag bytes, whatever became of the journal.
    if (name.find(".ojr") != std::string::npos) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    files[name] = s.str();
  }
  return files;
}

// Everything in the directory goes first, journals included: a journal left by an earlier death
// must not be found beside the restored files and rolled back over them.
void restoreFiles(const std::string& dir, const Files& files) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// The text depends on both n and the position, so bytes of another record or a shifted block show
// up in a comparison. memoText(1, 8) starts with the 7 characters "memo 1 " and adds 'a' + (7 * 7
// + 1) % 26, giving "memo 1 y". A length below that of the prefix returns the prefix uncut.
std::string memoText(uint32_t n, size_t length) {
  std::string s = "memo " + std::to_string(n) + " ";
  while (s.size() < length) s += static_cast<char>('a' + (s.size() * 7 + n) % 26);
  return s;
}

// One change to a table made by createTable. It works through the area alone and leaves the flush
// or write-through to the caller, so the same operation can run as a unit of its own or inside a
// larger one.
struct Op {
  const char* name;
  std::function<void(DbfWorkArea&)> run;
};

// Each runs as one unit (the write-through after it, or pack and zap themselves).
const Op kOps[] = {
    {"append_with_splits",
     [](DbfWorkArea& wa) {
       // The new IDs 1000 to 1059 all lie above the existing 1 to 300 and land at the end of that
       // order, while names in "A" sort before every "N" and land at the front of the other. The
       // names are distinct, as 37 and 100 share no factor: i = 3 gives "A11".
       for (uint32_t i = 0; i < 60; ++i) {
         wa.append();
         wa.putField(1, Value::integer(1000 + i));
         wa.putField(2, Value::string("A" + std::to_string(i * 37 % 100)));
         wa.putField(3, Value::string(memoText(i, 100 + i * 10)));
       }
     }},
    {"keys_and_memo_growth",
     [](DbfWorkArea& wa) {
       // Touches the 50 records 1, 4, ... 148. Their names move from "N" to "Z", the far end of
       // the order, and their memos grow: record 4 goes from 54 characters to 904.
       for (uint32_t r = 1; r <= 150; r += 3) {
         wa.goTo(r);
         wa.putField(2, Value::string("Z" + std::to_string(r)));
         wa.putField(3, Value::string(memoText(r, 900 + r)));
       }
     }},
    {"delete_and_merge",
     [](DbfWorkArea& wa) {
       // Moving most keys to one end empties pages at the other: merges and borrows.
       for (uint32_t r = 1; r <= 200; ++r) {
         wa.goTo(r);
         // IDs 1 to 200 become 90001 to 90200, past the untouched 201 to 300, so the low end of
         // the ID order loses all its keys.
         wa.putField(1, Value::integer(90000 + r));
         if (r % 4 == 0) wa.deleteRecord();
       }
     }},
    {"pack",
     [](DbfWorkArea& wa) {
       // Marks the 100 odd records up to 199, so the pack has to move nearly every record that
       // stays: 200 of the 300 remain, and old record 2 becomes record 1.
       for (uint32_t r = 1; r <= 200; r += 2) {
         wa.goTo(r);
         wa.deleteRecord();
       }
       wa.pack();
     }},
    {"zap", [](DbfWorkArea& wa) { wa.zap(); }},
};

struct JournalCase {
  const char* label;
  Driver driver;
  MemoKind memo;
};

// Tests pick entries by index, so the order matters: the set-aside test takes entry 1 and names
// its memo file t.fpt.
const JournalCase kCases[] = {
    {"ntx_dbt", Driver::Ntx, MemoKind::Dbt},
    {"cdx_fpt", Driver::Cdx, MemoKind::Fpt},
    {"cdx_smt", Driver::Cdx, MemoKind::Smt},
};

TableOpenOptions openOptions(Driver driver) {
  TableOpenOptions oo;
  oo.driver = driver;
  return oo;
}

// The area is owned, the order set is a plain pointer to what attach returned for that area, so it
// must not be used once wa is gone.
struct Opened {
  std::unique_ptr<DbfWorkArea> wa;
  OrderSet* orders = nullptr;
};

Opened openTable(const std::string& path, Driver driver) {
  Opened o;
  o.wa = DbfWorkArea::open(path, "T", openOptions(driver));
  o.orders = &OrderSet::attach(*o.wa);
  // NTX bags are separate files and have to be opened by name, here in the order createTable made
  // them; the structural CDX bag comes with its table. Without this step an operation would change
  // the NTX table and leave its keys behind.
  if (driver == Driver::Ntx) {
    o.orders->addBag("NAME");
    o.orders->addBag("ID");
  }
  return o;
}

void createTable(const std::string& path, const JournalCase& c) {
  TableCreateOptions co;
  co.driver = c.driver;
  co.memoKind = c.memo;
  auto wa = DbfWorkArea::create(path, "T", {{"ID", "N", 8, 0}, {"NAME", "C", 20, 0}, {"NOTES", "M", 10, 0}}, co);
  OrderSet& orders = OrderSet::attach(*wa);
  for (uint32_t r = 1; r <= 300; ++r) {
    wa->append();
    wa->putField(1, Value::integer(r));
    // 7919 and 1000 share no factor, so the 300 names are distinct but scattered: records 1, 2 and
    // 3 get N919, N838 and N757. The NAME order thus differs from the record order, which the ID
    // order follows.
    wa->putField(2, Value::string("N" + std::to_string(r * 7919 % 1000)));
    wa->putField(3, Value::string(memoText(r, 50 + r % 300)));
  }
  addFieldOrders(orders, {"NAME", "ID"});
  // Closed before the caller takes its snapshot or forks, so the files on disk are the complete
  // starting state.
  wa->close();
}

// Runs `work` in a child that dies at the n-th file call after work calls arm() (0: never);
// answers the child's exit status and, through `calls`, how many calls it made. The child
// ends without closing what work opened (work leaves it open): closing would be a unit more.
using Work = std::function<void(const std::function<void()>& arm)>;
int runChild(const Work& work, uint64_t n, uint64_t* calls = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    // A countdown this long is not reached, yet it still runs down, which turns the fault injector
    // into a call counter: the start value less what remains is the number of calls made.
    constexpr uint64_t kUnarmed = uint64_t{1} << 40;
    try {
      // Work decides when to arm, so that opening the tables is neither counted nor hit by the
      // fault. The reported count makes sense only for n = 0, since the subtraction below assumes
      // the long countdown.
      work([n] { injectFileFault(n != 0 ? n : kUnarmed, FileFault::Exit); });
      const uint64_t made = kUnarmed - fileFaultCountdown();
      if (write(fds[1], &made, sizeof made) != sizeof made) _exit(3);
    } catch (...) {
      // Distinct statuses keep a thrown error (2) and a failed report (3) apart from the injected
      // death, which callers compare with kFileFaultExitStatus. _exit runs no destructors of
      // static objects and no exit handlers.
      _exit(2);
    }
    _exit(0);
  }
  // The parent must drop its own write end: with it open, the read below would wait forever for a
  // child that died without reporting, instead of seeing end of file. Waiting first is no
  // deadlock, as the one 8-byte count fits in the pipe.
  close(fds[1]);
  int status = 0;
  waitpid(child, &status, 0);
  uint64_t made = 0;
  if (read(fds[0], &made, sizeof made) == sizeof made && calls != nullptr) *calls = made;
  close(fds[0]);
  // A child ended by a signal has no exit status and gives -1, which matches none of the expected
  // values.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The operation on one table, as one unit.
int runChild(const std::string& path, Driver driver, const Op& op, uint64_t n, uint64_t* calls = nullptr) {
  return runChild(
      [&](const std::function<void()>& arm) {
        // Left allocated on purpose: a destructor run at the end of this function could close the
        // table and add file calls after the unit.
        auto* o = new Opened(openTable(path, driver));
        arm();
        op.run(*o->wa);
        o->wa->writeThrough();
      },
      n, calls);
}

// Collects the journal's warnings while it lives.
class Warnings {
 public:
  // The sink holds this object's address, so the destructor has to take it out again, and the
  // object must stay where it was built. Warnings that arrive are kept here whether or not a test
  // looks at them.
  Warnings() {
    setJournalWarningSink([this](const std::string& text) { texts.push_back(text); });
  }
  ~Warnings() { setJournalWarningSink({}); }
  std::vector<std::string> texts;
};

// Opens the table afresh, so the check sees what is on disk and not what an earlier area had in
// memory. Problems of the trees themselves come first, then those found by comparing the orders
// with the table.
std::vector<std::string> orderProblems(const std::string& path, Driver driver) {
  Opened o = openTable(path, driver);
  std::vector<std::string> problems = checkOrderTrees(*o.orders);
  for (const std::string& p : checkOrders(*o.wa, *o.orders)) problems.push_back(p);
  o.wa->close();
  return problems;
}

TEST(Journal, WriterDyingAtAnyWriteOfAUnitLeavesTheFilesAsBeforeIt) {
  for (const JournalCase& c : kCases) {
    for (const Op& op : kOps) {
      SCOPED_TRACE(std::string(c.label) + " " + op.name);
      Warnings quiet;
      ScratchDir dir;
      const std::string path = dir.file("t.dbf");
      createTable(path, c);
      const Files before = snapshot(dir.path());
      uint64_t calls = 0;
      // A full run without a fault gives the number of calls to spread the deaths over. It also
      // proves that the operation changes the files; otherwise finding the old bytes after a death
      // would mean nothing.
      ASSERT_EQ(runChild(path, c.driver, op, 0, &calls), 0);
      const Files after = snapshot(dir.path());
      ASSERT_NE(before, after);
      ASSERT_GT(calls, 2u);
      // Every write point of small units, a spread of them in large ones (the last included).
      std::vector<uint64_t> points;
      // With 100 calls the step is 6 and the points are 1, 7, ... 97, then 100; with 10 calls the
      // step is 1 and every call is a point. The loop stops short of calls, so the last point is
      // added once.
      for (uint64_t n = 1; n < calls; n += std::max<uint64_t>(1, calls / 16)) points.push_back(n);
      points.push_back(calls);
      for (const uint64_t n : points) {
        SCOPED_TRACE("dies at file call " + std::to_string(n) + " of " + std::to_string(calls));
        restoreFiles(dir.path(), before);
        // Demands the injected death itself: a child that finished or threw would leave files that
        // say nothing about recovery. Even death at the last call must give the old files back, so
        // the unit counts only once that call is through.
        ASSERT_EQ(runChild(path, c.driver, op, n), kFileFaultExitStatus);
        // Before the journal's first write there is nothing to roll back.
        ASSERT_NE(TableJournal::recover(path), JournalRecovery::SetAside);
        // Comparing inside EXPECT_TRUE keeps whole files of binary data out of the failure
        // message.
        EXPECT_TRUE(snapshot(dir.path()) == before);
        const std::vector<std::string> problems = orderProblems(path, c.driver);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The file calls of `op` and the flush after it, as one unit, counted on a scratch copy.
uint64_t callsOf(const Op& op, const JournalCase& c, bool hardcommit) {
  // The count is used for other tables made by the same createTable call, so it relies on equal
  // data and equal steps giving equal numbers of file calls. The unit here must stay in step with
  // the one in the failing test.
  ScratchDir dir;
  const std::string path = dir.file("t.dbf");
  createTable(path, c);
  Opened o = openTable(path, c.driver);
  // Set after the table is built and opened, so that just the unit under test runs with it. It is
  // a setting of the thread and outlives this table, hence the reset below.
  xbase::threadSettings().hardcommit = hardcommit;
  constexpr uint64_t kFar = uint64_t{1} << 40;
  injectFileFault(kFar);
  // The unit encloses both the operation and the flush, so the flush does not commit by itself and
  // the commit's own calls are counted too.
  WriteUnit unit(o.wa->table().journal());
  op.run(*o.wa);
  o.wa->flush();
  unit.commit();
  const uint64_t calls = kFar - fileFaultCountdown();
  injectFileFault(0);
  xbase::threadSettings().hardcommit = false;
  o.wa->close();
  return calls;
}

TEST(Journal, FailingWriteOrSyncRollsTheUnitBackInProcess) {
  const JournalCase& c = kCases[1];
  for (const Op& op : {kOps[0], kOps[1], kOps[3]}) {
    for (const bool hardcommit : {false, true}) {  // syncs are calls too
      const uint64_t calls = callsOf(op, c, hardcommit);
      ASSERT_GT(calls, 2u);
      // Every call of small units, a spread of them in large ones; the last is the retirement.
      std::vector<uint64_t> points;
      for (uint64_t n = 1; n < calls; n += std::max<uint64_t>(1, calls / 12)) points.push_back(n);
      points.push_back(calls);
      for (const uint64_t n : points) {
      SCOPED_TRACE(std::string(op.name) + (hardcommit ? " with hard commit" : "") + " fails at call " +
                   std::to_string(n) + " of " + std::to_string(calls));
      Warnings warnings;
      ScratchDir dir;
      const std::string path = dir.file("t.dbf");
      createTable(path, c);
      const Files before = snapshot(dir.path());
      {
        // Inner scope: the area is gone before the files are looked at again below, which shows
        // that closing a stale table writes nothing either.
        Opened o = openTable(path, c.driver);
        xbase::threadSettings().hardcommit = hardcommit;
        // Armed after opening, so call 1 is the first one of the unit, as it was when callsOf
        // counted.
        injectFileFault(n);
        EXPECT_ANY_THROW({
          WriteUnit unit(o.wa->table().journal());
          op.run(*o.wa);
          o.wa->flush();
          unit.commit();
        });
        // Both are reset before any check, as neither ends with the unit: the later steps should
        // be refused because the table is stale, not because of a fault still pending.
        xbase::threadSettings().hardcommit = false;
        injectFileFault(0);
        // Looked at while the table is still open: the rollback has to come from the failing unit
        // itself and not from a recovery at the next open.
        EXPECT_TRUE(snapshot(dir.path()) == before);
        // The table's memory is stale now: it takes no further change.
        EXPECT_ANY_THROW({
          o.wa->goTo(1);
          o.wa->putField(1, Value::integer(5));
          o.wa->writeThrough();
        });
        try {
          o.wa->close();
        } catch (const std::exception&) {
          // refused like any other write of the stale table
        }
      }
      EXPECT_FALSE(TableJournal::hot(path));
      EXPECT_TRUE(snapshot(dir.path()) == before);
      const std::vector<std::string> problems = orderProblems(path, c.driver);
      EXPECT_TRUE(problems.empty()) << problems.front();
      if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(Journal, JournalOfFilesChangedByAnotherProgramIsSetAsideNotReplayed) {
  const JournalCase& c = kCases[1];
  ScratchDir dir;
  const std::string path = dir.file("t.dbf");
  createTable(path, c);
  uint64_t calls = 0;
  ASSERT_EQ(runChild(path, c.driver, kOps[1], 0, &calls), 0);
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"table cut short", [&] { fs::resize_file(path, 200); }},
      {"table replaced", [&] {
         // Copy and rename give a file with the same bytes but another identity, so comparing
         // contents or sizes would not notice the replacement.
         fs::copy_file(path, path + ".new");
         fs::rename(path + ".new", path);
       }},
      {"memo grown far", [&] { fs::resize_file(dir.file("t.fpt"), fs::file_size(dir.file("t.fpt")) + 1000000); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Warnings warnings;
    // Built anew for each change, since the one before left the table cut, replaced or with a
    // longer memo.
    createTable(path, c);
    // Dying halfway leaves a journal that is in use, with part of the unit done.
    ASSERT_EQ(runChild(path, c.driver, kOps[1], calls / 2), kFileFaultExitStatus);
    change.apply();
    // The reference is the state after the foreign change: setting the journal aside must not
    // write a single old block into these files.
    const Files changed = snapshot(dir.path());
    EXPECT_EQ(TableJournal::recover(path), JournalRecovery::SetAside);
    EXPECT_TRUE(snapshot(dir.path()) == changed);
    EXPECT_FALSE(fs::exists(TableJournal::pathFor(path)));
    bool asideKept = false;
    for (const auto& e : fs::directory_iterator(dir.path()))
      asideKept = asideKept || e.path().filename().string().find(".ojr.stale-") != std::string::npos;
    EXPECT_TRUE(asideKept);
    ASSERT_EQ(warnings.texts.size(), 1u);
    EXPECT_NE(warnings.texts[0].find("set aside"), std::string::npos) << warnings.texts[0];
    // Removed so that the next round cannot find this journal and take it for its own.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".ojr.stale-") != std::string::npos) fs::remove(e.path());
  }
}

TEST(Journal, BatchOverSeveralTablesIsThereWholeOrNotAtAllWhereverTheWriterDies) {
  ScratchDir dir;
  // Only one of the tables is NTX: openTable opens its bags under the fixed names NAME and ID,
  // which two NTX tables in one directory would have to share.
  const std::vector<std::pair<std::string, JournalCase>> tables = {
      {dir.file("a.dbf"), kCases[1]}, {dir.file("b.dbf"), kCases[0]}, {dir.file("c.dbf"), kCases[2]}};
  for (const auto& [path, c] : tables) createTable(path, c);
  const Files before = snapshot(dir.path());
  const Work batch = [&](const std::function<void()>& arm) {
    // Not freed, for the same reason as in the single-table run: the child must end with its
    // tables still open.
    auto& opened = *new std::vector<Opened>;
    std::vector<std::shared_ptr<TableJournal>> journals;
    for (const auto& [path, c] : tables) {
      opened.push_back(openTable(path, c.driver));
      journals.push_back(opened.back().wa->table().journal());
    }
    arm();
    // One batch over the journals of all three tables, begun after arming so that its own file
    // calls are among the points.
    WriteBatch unit(journals);
    kOps[0].run(*opened[0].wa);
    kOps[1].run(*opened[1].wa);
    kOps[2].run(*opened[2].wa);
    for (Opened& o : opened) o.wa->flush();  // inside the batch: no table commits alone
    unit.commit();
  };
  uint64_t calls = 0;
  ASSERT_EQ(runChild(batch, 0, &calls), 0);
  const Files after = snapshot(dir.path());
  Warnings quiet;
  std::vector<uint64_t> points;
  for (uint64_t n = 1; n < calls; n += std::max<uint64_t>(1, calls / 24)) points.push_back(n);
  // The batch file and the retirements at the end, one by one.
  for (uint64_t n = calls > 8 ? calls - 8 : 1; n <= calls; ++n) points.push_back(n);
  for (const uint64_t n : points) {
    SCOPED_TRACE("dies at file call " + std::to_string(n) + " of " + std::to_string(calls));
    restoreFiles(dir.path(), before);
    ASSERT_EQ(runChild(batch, n), kFileFaultExitStatus);
    // Each table is recovered through its own path, one after the other, yet all of them have to
    // reach the same decision about the batch.
    for (const auto& [path, c] : tables) ASSERT_NE(TableJournal::recover(path), JournalRecovery::SetAside);
    const Files now = snapshot(dir.path());  // journals and batch files left out
    // Late deaths may fall after the batch took effect, so both outcomes are allowed, but as a
    // whole: one table new and another old equals neither snapshot.
    EXPECT_TRUE(now == before || now == after);
    for (const auto& [path, c] : tables) {
      const std::vector<std::string> problems = orderProblems(path, c.driver);
      EXPECT_TRUE(problems.empty()) << problems.front();
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Journal, DbuCheckReportsAHotJournalAndRollsItBackOnRequest) {
  for (const JournalCase& c : {kCases[0], kCases[1]}) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    const std::string path = dir.file("t.dbf");
    createTable(path, c);
    const Files before = snapshot(dir.path());
    uint64_t calls = 0;
    ASSERT_EQ(runChild(path, c.driver, kOps[1], 0, &calls), 0);
    restoreFiles(dir.path(), before);
    // One call before the end the unit's changes are largely written but its journal is not yet
    // retired, so there is plenty to roll back; the next check makes sure the files really differ.
    ASSERT_EQ(runChild(path, c.driver, kOps[1], calls - 1), kFileFaultExitStatus);
    const Files torn = snapshot(dir.path());
    ASSERT_TRUE(torn != before);
    // Error output is joined to the normal output, so the text searches below find the message on
    // either stream.
    const std::string dbu = std::string(ORVA_BIN_DIR) + "/orva-dbu check " + path + " 2>&1";
    int status = 0;
    std::string out = runCommand(dbu, &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("hot journal"), std::string::npos) << out;
    EXPECT_TRUE(snapshot(dir.path()) == torn);  // reporting changes nothing
    out = runCommand(std::string(ORVA_BIN_DIR) + "/orva-dbu check --rollback " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("rolled back"), std::string::npos) << out;
    EXPECT_TRUE(snapshot(dir.path()) == before);
    out = runCommand(dbu, &status);
    EXPECT_EQ(status, 0) << out;
  }
}

TEST(Journal, WriterDyingInALaterUnitLeavesTheFilesAsTheUnitBeforeLeftThem) {
  // The old images of blocks written by earlier units come from memory, not from the file:
  // rolling a later unit back must still give exactly the bytes the earlier ones left.
  const std::pair<const Op*, const Op*> units[] = {{&kOps[0], &kOps[0]}, {&kOps[1], &kOps[2]}, {&kOps[2], &kOps[1]}};
  for (const JournalCase& c : {kCases[0], kCases[1]}) {
    for (const auto& unit : units) {
      const Op* first = unit.first;
      const Op* second = unit.second;
      SCOPED_TRACE(std::string(c.label) + " " + first->name + " then " + second->name);
      Warnings quiet;
      ScratchDir dir;
      const std::string path = dir.file("t.dbf");
      createTable(path, c);
      const Files before = snapshot(dir.path());
      const auto both = [&](bool runSecond) {
        // runSecond is captured by value because the returned function outlives the call that
        // holds the parameter; the rest is captured by reference and lives until the end of the
        // loop body.
        return [&, runSecond](const std::function<void()>& arm) {
          auto* o = new Opened(openTable(path, c.driver));
          first->run(*o->wa);
          o->wa->writeThrough();
          // Armed after the first unit is written through, so n counts calls of the second unit
          // alone and the first is complete in every child.
          arm();
          if (!runSecond) return;
          second->run(*o->wa);
          o->wa->writeThrough();
        };
      };
      // The expected state comes from a child that also stops without closing, so it holds exactly
      // the bytes the first unit wrote and nothing a close might add.
      ASSERT_EQ(runChild(both(false), 0), 0);
      const Files afterFirst = snapshot(dir.path());
      restoreFiles(dir.path(), before);
      uint64_t calls = 0;
      ASSERT_EQ(runChild(both(true), 0, &calls), 0);
      ASSERT_GT(calls, 2u);
      for (uint64_t n = 1; n < calls; n += std::max<uint64_t>(1, calls / 12)) {
        SCOPED_TRACE("dies at file call " + std::to_string(n) + " of " + std::to_string(calls));
        restoreFiles(dir.path(), before);
        ASSERT_EQ(runChild(both(true), n), kFileFaultExitStatus);
        ASSERT_NE(TableJournal::recover(path), JournalRecovery::SetAside);
        EXPECT_TRUE(snapshot(dir.path()) == afterFirst);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(Journal, UnitSpanningSeveralCallsCommitsOnceAndJournalOffWritesNone) {
  ScratchDir dir;
  const std::string path = dir.file("t.dbf");
  createTable(path, kCases[0]);
  const Files before = snapshot(dir.path());
  {
    Warnings quiet;
    Opened o = openTable(path, Driver::Ntx);
    WriteUnit unit(o.wa->table().journal());
    kOps[0].run(*o.wa);
    o.wa->writeThrough();
    // The write-through inside the unit does not end it: rolled back now, it leaves nothing.
    unit.rollback();
    EXPECT_TRUE(snapshot(dir.path()) == before);
    try {
      o.wa->close();
    } catch (const std::exception&) {
      // refused like any other write of the rolled back table
    }
  }
  {
    Opened o = openTable(path, Driver::Ntx);
    WriteUnit unit(o.wa->table().journal());
    kOps[0].run(*o.wa);
    o.wa->writeThrough();
    o.wa->flush();
    unit.commit();
    // Checked before the close, so it is the commit that must have retired the journal.
    EXPECT_FALSE(TableJournal::hot(path));
    EXPECT_FALSE(snapshot(dir.path()) == before);
    o.wa->close();
  }
  EXPECT_FALSE(fs::exists(TableJournal::pathFor(path)));
  TableOpenOptions off = openOptions(Driver::Ntx);
  off.journal = false;
  auto wa = DbfWorkArea::open(path, "T", off);
  // Without a journal the area has none to hand out, and a change written through must leave no
  // journal file behind.
  EXPECT_EQ(wa->table().journal(), nullptr);
  kOps[1].run(*wa);
  wa->writeThrough();
  EXPECT_FALSE(fs::exists(TableJournal::pathFor(path)));
}

TEST(Journal, JournalOfAnotherFormatIsSetAsideWhenHotAndDroppedWhenRetired) {
  ScratchDir dir;
  const std::string path = dir.file("t.dbf");
  createTable(path, kCases[1]);
  const Files before = snapshot(dir.path());
  // Builds a journal by hand: 8 bytes of magic, the state as 4 bytes with the lowest first (1
  // becomes 01 00 00 00), zeros up to 32 bytes, then 600 bytes of filler. The magic must have at
  // least 8 characters, as exactly 8 are read.
  const auto writeJournal = [&](const char* magic, uint32_t state) {
    std::string header(magic, 8);
    for (int i = 0; i < 4; ++i) header += static_cast<char>(state >> (8 * i));
    header.resize(32, '\0');
    std::ofstream(TableJournal::pathFor(path), std::ios::binary) << header << std::string(600, 'B');
  };
  struct Case {
    const char* magic;
    uint32_t state;
    JournalRecovery expected;
  };
  // State 0 under the known magic means retired: the file is dropped without a warning. A state of
  // 1 with this content, or an unknown magic even with state 0, is kept aside, since it may hold
  // something that was not rolled back.
  const Case cases[] = {{"ORVAJRN1", 1, JournalRecovery::SetAside},
                        {"NOTAJRNL", 0, JournalRecovery::SetAside},
                        {"ORVAJRN1", 0, JournalRecovery::None}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.magic) + " state " + std::to_string(k.state));
    Warnings warnings;
    writeJournal(k.magic, k.state);
    // hot() is asked first because recover() takes the file away; the two must agree on whether
    // the journal still matters.
    EXPECT_EQ(TableJournal::hot(path), k.expected == JournalRecovery::SetAside);
    EXPECT_EQ(TableJournal::recover(path), k.expected);
    EXPECT_FALSE(fs::exists(TableJournal::pathFor(path)));
    EXPECT_EQ(warnings.texts.size(), k.expected == JournalRecovery::SetAside ? 1u : 0u);
    EXPECT_TRUE(snapshot(dir.path()) == before);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find(".ojr.stale-") != std::string::npos) fs::remove(e.path());
  }
}

}  // namespace
}  // namespace orva::rdd::test
