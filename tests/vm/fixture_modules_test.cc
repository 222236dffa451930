// Every module of the interpreter fixtures gives the reference's result bytes.
#include <gtest/gtest.h>

#include <string>

#include "vm/tool/module_check.h"

namespace orva::vm {
namespace {

const std::string kDir = std::string(ORVA_FIXTURES_DIR) + "/hrb/vm";

TEST(FixtureModules, EveryModuleMatchesTheReference) {
  const auto outcomes = tool::checkModules(kDir + "/expected.json", kDir);
  ASSERT_EQ(outcomes.size(), 16u);
  for (const auto& o : outcomes) EXPECT_EQ(o.difference, "") << o.module;
}

}  // namespace
}  // namespace orva::vm
