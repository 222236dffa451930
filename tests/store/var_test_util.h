// A variable store with a few connections, for the var command and server function tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>

#include "server/store/var_command.h"
#include "server/store/var_store.h"

namespace orva::testing_util {

class VarStoreTest : public ::testing::Test {
 protected:
  static constexpr int kConnections = 3;

  explicit VarStoreTest(uint32_t varsMax = kDefaultVarsMax,
                        uint16_t varLenMax = kDefaultVarLenMax)
      : store(varsMax, varLenMax) {}

  void TearDown() override {
    std::lock_guard lock(store.mutex_VARS);
    EXPECT_EQ(store.invariantViolation(), "");
  }

  // Runs "var;" + params for connection `user`, as the dispatcher does.
  std::string var(int user, const std::string& params) {
    std::lock_guard lock(store.mutex_VARS);
    std::string reply = orva_Variables(store, owned[user], user, params);
    EXPECT_EQ(store.invariantViolation(), "") << "after " << params;
    return reply;
  }
  std::string var(const std::string& params) { return var(0, params); }

  void release(int user) { store.orva_varsown_release(owned[user], user); }

  VarStore store;
  std::array<OwnedVars, kConnections> owned;
};

// Flag characters: 32 plus the VAR_* bits.
constexpr char flagChar(int bits) { return static_cast<char>(32 + bits); }

}  // namespace orva::testing_util
