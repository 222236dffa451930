/*
 * Runs one AccountStore under an adder, a password changer, a flusher and four readers at once,
 * with wrong lookups counted in an atomic. When the threads have ended, the file is flushed and
 * read into a second store to show that the accounts survived.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/store/account_store.h"
#include "store_test_util.h"

namespace orva {
namespace {

// Logins run while accounts are added (moving the table), passwords change and the file is
// flushed. A login must see an account either not yet there or whole, never half-written.
TEST(AccountStoreConcurrent, LoginsDuringChangesSeeWholeAccounts) {
  testing_util::ScratchDir dir;
  AccountStore store("R4nd0mK3y!");
  constexpr int kAccounts = 300;
  auto name = [](int i) { return "user" + std::to_string(i); };
  auto password = [](int i) { return "pass-" + std::to_string(i * 7919); };

  std::atomic<int> added{0};
  std::atomic<bool> done{false};
  std::atomic<int> wrongAnswers{0};

  std::thread adder([&] {
    for (int i = 0; i < kAccounts; ++i) {
      ASSERT_TRUE(store.orva_acc_add(name(i), password(i), i % 2 ? "YNY" : "NYN"));
      // Published only after the add has returned. The release pairs with the readers' acquire, so
      // a reader that loads i + 1 may rely on accounts 0 to i.
      added.store(i + 1, std::memory_order_release);
    }
  });
  std::thread changer([&] {
    // The "spare" account flips its password; it must always match one of the two.
    ASSERT_TRUE(store.orva_acc_add("spare", "one", "Y"));
    while (!done.load()) {
      store.orva_acc_setpass("spare", "two");
      store.orva_acc_setpass("spare", "one");
      store.orva_acc_setacc("spare", "Y");
    }
  });
  std::thread flusher([&] {
    while (!done.load()) store.orva_acc_flush(dir.file("orva_users"));
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int round = 0; round < 2000; ++round) {
        const int known = added.load(std::memory_order_acquire);
        // 31 and 300 share no factor, so 300 rounds visit every account once; r * 17 sets the
        // readers apart.
        const int i = (round * 31 + r * 17) % kAccounts;
        const auto access = store.orva_acc_find(name(i), password(i));
        const AccessBytes expected = i % 2 ? AccessBytes{5, 0} : AccessBytes{2, 0};
        // known was loaded before the lookup, so an account below it must be found. One at or
        // above it may still be missing, but if found it must be whole.
        if (i < known && access != expected) ++wrongAnswers;
        if (access && access != expected) ++wrongAnswers;
        if (store.orva_acc_find(name(i), "not-the-password")) ++wrongAnswers;
      }
    });
  }
  adder.join();
  for (auto& t : readers) t.join();
  // The changer and flusher loop until this is set, so it has to come before their joins.
  done.store(true);
  changer.join();
  flusher.join();

  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(store.uiAccCurr(), kAccounts + 1);
  ASSERT_TRUE(store.orva_acc_flush(dir.file("orva_users")));
  AccountStore reread("R4nd0mK3y!");
  ASSERT_TRUE(reread.orva_acc_read(dir.file("orva_users")));
  for (int i = 0; i < kAccounts; ++i) {
    EXPECT_TRUE(reread.orva_acc_find(name(i), password(i)).has_value()) << name(i);
  }
  // Each pass of the changer ends with "one", so that is the password left at the end.
  EXPECT_EQ(reread.orva_acc_find("spare", "one"), (AccessBytes{1, 0}));
}

}  // namespace
}  // namespace orva
