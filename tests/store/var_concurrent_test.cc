/*
 * Runs the store from eight threads, one per connection, mixing text commands with the server
 * functions. The commands go through runVar, which holds mutex_VARS, while the functions and the
 * release are called without it. One test checks that no increment is lost; the other creates,
 * lists, deletes and releases variables in shared groups and then inspects the tables. Results are
 * read after the joins, when no thread can change the store any more.
 */
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/store/var_command.h"
#include "server/store/var_functions.h"
#include "server/store/var_store.h"

namespace orva {
namespace {

constexpr int kThreads = 8;

// Each connection runs its commands under mutex_VARS, as the dispatcher does.
std::string runVar(VarStore& store, OwnedVars& owned, int user, const std::string& params) {
  std::lock_guard lock(store.mutex_VARS);
  return orva_Variables(store, owned, user, params);
}

TEST(VarConcurrent, ManyConnectionsIncrementingLoseNoCount) {
  constexpr int kIncrements = 2000;
  VarStore store;
  std::array<OwnedVars, kThreads> owned;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while threads run. Store
    // and owner lists are shared by reference and outlive the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIncrements; ++i) {
        // Half go through the command, half through the server function.
        if (i % 2 == 0) {
          // A failed ASSERT returns from this lambda alone, ending that thread's counting; the
          // total below then falls short as well.
          ASSERT_EQ(runVar(store, owned[t], t, "inc;shared;counter;2! ;"), "++++");
        } else {
          ASSERT_NE(ORVA_VARINCR(store, &owned[t], t, "shared", "counter"), VarValue{});
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads of 2000 increments each must give 16000.
  EXPECT_EQ(runVar(store, owned[0], 0, "get;shared;counter;"),
            "+2;" + std::to_string(kThreads * kIncrements) + ";");
}

// Connections come and go, each owning variables in shared groups, while others list and
// delete. After every connection is released only unowned variables remain.
TEST(VarConcurrent, OwnedVariablesOfClosingConnectionsVanishCleanly) {
  VarStore store;
  std::array<OwnedVars, kThreads> owned;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 150; ++round) {
        // Three groups for eight threads make connections meet in the same tables.
        const std::string group = "g" + std::to_string(round % 3);
        for (int v = 0; v < 5; ++v) {
          const std::string name = "c" + std::to_string(t) + "v" + std::to_string(v);
          runVar(store, owned[t], t, "set;" + group + ";" + name + ";1;2# ;");
          // Owned without VAR_CREATE, so that another connection may delete it below.
          ORVA_VARSET(store, &owned[t], t, group, name + "f", VarValue{int32_t{v}}, VAR_OWN);
        }
        runVar(store, owned[t], t, "set;" + group + ";open" + std::to_string(t) + ";1;2! ;");
        runVar(store, owned[t], t, "list;" + group + ";;9;");
        // Targets the next connection's variable, with thread 7 wrapping round to 0, so one thread
        // changes another's owner list. The result is ignored because the variable may already be
        // gone.
        ORVA_VARDEL(store, &owned[t], t, group, "c" + std::to_string((t + 1) % kThreads) + "v0f");
        // Empties the owner list every round, so the next one starts afresh with the same names.
        store.orva_varsown_release(owned[t], t);
      }
    });
  }
  for (auto& t : threads) t.join();

  std::lock_guard lock(store.mutex_VARS);
  EXPECT_EQ(store.invariantViolation(), "");
  for (const VarGroup& g : store.groups()) {
    for (const VarItem& var : g.pItems) {
      // Tables keep free slots, so these are skipped before the name is read.
      if (var.inUse()) {
        EXPECT_FALSE(var.owned()) << *var.szName;
      }
    }
  }
}

}  // namespace
}  // namespace orva
