/*
 * Calls the ORVA_ server functions directly and compares their typed results, with the var command
 * as a second view of the stored state. A connection is passed as an index together with a pointer
 * to its owner list, and a null pointer stands for an unknown connection. The setting and counting
 * functions return the value that holds after the call, so a refused change shows the old value,
 * or nil where the caller may not read it. Unlike orva_Variables, the functions are called without
 * holding mutex_VARS.
 */
#include "server/store/var_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "var_test_util.h"

namespace orva {
namespace {

using testing_util::VarStoreTest;

using VarFunctions = VarStoreTest;

// An empty VarValue, the answer when there is no value or it may not be shown.
const VarValue kNil{};

TEST_F(VarFunctions, UnknownConnectionChangesNothing) {
  EXPECT_EQ(ORVA_VARSET(store, nullptr, 7, "g", "n", VarValue{int32_t{1}}), kNil);
  EXPECT_EQ(ORVA_VARINCR(store, nullptr, 7, "g", "n"), kNil);
  EXPECT_EQ(ORVA_VARGET(store, nullptr, 7, "g", "n"), kNil);
  EXPECT_FALSE(ORVA_VARDEL(store, nullptr, 7, "g"));
  EXPECT_TRUE(ORVA_VARGETLIST(store, nullptr, 7).empty());
  // Asked through a known connection, because the unknown one gets an empty list whatever the
  // store holds.
  EXPECT_TRUE(ORVA_VARGETLIST(store, &owned[0], 0).empty());  // nothing was created
}

TEST_F(VarFunctions, SetCreatesWithoutFlagsAndChangesType) {
  // No flags argument is given, yet the variable is created; the set command would need
  // VAR_CREATE.
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "n", VarValue{int32_t{5}}),
            VarValue{int32_t{5}});
  EXPECT_EQ(var("get;g;n;"), "+2;5;");
  // The type may change from integer to string to logical and back, where the set command answers
  // -004.
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "n", VarValue{std::string("five")}),
            VarValue{std::string("five")});
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "n", VarValue{true}), VarValue{true});
  EXPECT_EQ(var("get;g;n;"), "+1;1;");
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "n", VarValue{int32_t{-3}}),
            VarValue{int32_t{-3}});
  EXPECT_EQ(var("get;g;n;"), "+2;-3;");
}

TEST_F(VarFunctions, SetOfAnUnsupportedValueKeepsTheOldOne) {
  // Nil has no variable type, but the name is created all the same.
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "fresh", kNil), kNil);  // created, untyped
  EXPECT_EQ(var("get;g;fresh;"), "-004");
  ORVA_VARSET(store, &owned[0], 0, "g", "s", VarValue{std::string("keep")});
  // One character over the limit. The returned "keep" is the stored value, so a caller can tell
  // that the set failed by comparing.
  const std::string tooLong(kDefaultVarLenMax + 1, 'x');
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "s", VarValue{tooLong}),
            VarValue{std::string("keep")});
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "s", kNil), VarValue{std::string("keep")});
}

TEST_F(VarFunctions, SetIgnoresTheVarCommandSlotLimit) {
  // With a limit of 0 the command can never create, which separates the two paths.
  VarStore tiny(0);
  OwnedVars list;
  EXPECT_EQ(ORVA_VARSET(tiny, &list, 0, "g", "n", VarValue{int32_t{1}}), VarValue{int32_t{1}});
  // Taken after ORVA_VARSET and needed for orva_Variables, which the fixture's var() would
  // otherwise cover; this store is not the fixture's.
  std::lock_guard lock(tiny.mutex_VARS);
  EXPECT_EQ(orva_Variables(tiny, list, 0, "set;g;m;1;2! ;"), "-003");
}

TEST_F(VarFunctions, ArgumentsThatAreNotNamesGiveNil) {
  // std::nullopt stands for an argument that is not a name, and is treated like an empty string
  // here.
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, std::nullopt, "n", VarValue{true}), kNil);
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", std::nullopt, VarValue{true}), kNil);
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "", "n", VarValue{true}), kNil);
  EXPECT_EQ(ORVA_VARSET(store, &owned[0], 0, "g", "", VarValue{true}), kNil);
  EXPECT_EQ(ORVA_VARINCR(store, &owned[0], 0, "g", ""), kNil);
  EXPECT_FALSE(ORVA_VARDEL(store, &owned[0], 0, std::nullopt, "n"));
  EXPECT_EQ(var("list;;;"), "+");
}

TEST_F(VarFunctions, IncrAndDecr) {
  // Returns the count after the step, while the inc command can report the one before it.
  EXPECT_EQ(ORVA_VARINCR(store, &owned[0], 0, "g", "c"), VarValue{int32_t{1}});
  EXPECT_EQ(ORVA_VARINCR(store, &owned[0], 0, "g", "c"), VarValue{int32_t{2}});
  EXPECT_EQ(ORVA_VARDECR(store, &owned[0], 0, "g", "d"), VarValue{int32_t{-1}});
  ORVA_VARSET(store, &owned[0], 0, "g", "s", VarValue{std::string("x")});
  // A string cannot be counted, so it comes back unchanged.
  EXPECT_EQ(ORVA_VARINCR(store, &owned[0], 0, "g", "s"), VarValue{std::string("x")});
  ORVA_VARSET(store, &owned[0], 0, "g", "max", VarValue{int32_t{2147483647}});
  // The lowest value is written as a subtraction because 2147483648 does not fit an int32_t.
  // Counting past the top wraps to it.
  EXPECT_EQ(ORVA_VARINCR(store, &owned[0], 0, "g", "max"), VarValue{int32_t{-2147483647 - 1}});
}

TEST_F(VarFunctions, GetHidesMissingUntypedAndUnreadableValues) {
  ORVA_VARSET(store, &owned[0], 0, "g", "secret", VarValue{int32_t{42}},
              VAR_CREATE | VAR_OWN | VAR_DENYREAD);
  // Setting nil is the way to get a variable that exists without a type.
  ORVA_VARSET(store, &owned[0], 0, "g", "untyped", kNil);
  EXPECT_EQ(ORVA_VARGET(store, &owned[0], 0, "g", "secret"), VarValue{int32_t{42}});
  EXPECT_EQ(ORVA_VARGET(store, &owned[1], 1, "g", "secret"), kNil);
  EXPECT_EQ(ORVA_VARGET(store, &owned[0], 0, "g", "untyped"), kNil);
  EXPECT_EQ(ORVA_VARGET(store, &owned[0], 0, "g", "missing"), kNil);
  EXPECT_EQ(ORVA_VARGET(store, &owned[0], 0, "nogroup", "secret"), kNil);
}

TEST_F(VarFunctions, OthersCannotChangeOrPeekAtProtectedVariables) {
  ORVA_VARSET(store, &owned[0], 0, "g", "hidden", VarValue{int32_t{7}},
              VAR_CREATE | VAR_OWN | VAR_DENYREAD);
  ORVA_VARSET(store, &owned[0], 0, "g", "guarded", VarValue{int32_t{7}},
              VAR_OWN | VAR_DENYWRITE);
  // Refused writes report nothing of an unreadable variable, its value when readable.
  EXPECT_EQ(ORVA_VARSET(store, &owned[1], 1, "g", "hidden", VarValue{int32_t{1}}), kNil);
  EXPECT_EQ(ORVA_VARSET(store, &owned[1], 1, "g", "guarded", VarValue{int32_t{1}}),
            VarValue{int32_t{7}});
  // The refused increment returns the unchanged 7, not 8.
  EXPECT_EQ(ORVA_VARINCR(store, &owned[1], 1, "g", "guarded"), VarValue{int32_t{7}});
  // "hidden" has no VAR_DENYWRITE: others may count it, but not see the result.
  EXPECT_EQ(ORVA_VARINCR(store, &owned[1], 1, "g", "hidden"), kNil);
  // The 8 proves that the increment answered with nil was carried out.
  EXPECT_EQ(ORVA_VARGET(store, &owned[0], 0, "g", "hidden"), VarValue{int32_t{8}});
  EXPECT_FALSE(ORVA_VARDEL(store, &owned[1], 1, "g", "hidden"));
  // Removing the whole group is refused too, so both variables stay on the owner's list.
  EXPECT_FALSE(ORVA_VARDEL(store, &owned[1], 1, "g"));
  EXPECT_EQ(owned[0].uiOwnedVars(), 2);
}

TEST_F(VarFunctions, DeletingAnotherConnectionsVariableUpdatesItsList) {
  // Owned without VAR_CREATE or VAR_DENYWRITE: anyone may delete it.
  ORVA_VARSET(store, &owned[0], 0, "g", "a", VarValue{int32_t{1}}, VAR_OWN);
  ORVA_VARSET(store, &owned[0], 0, "g", "b", VarValue{int32_t{2}}, VAR_OWN);
  ASSERT_EQ(owned[0].uiOwnedVars(), 2);
  // The deletion is made by connection 1 but has to shorten connection 0's list.
  EXPECT_TRUE(ORVA_VARDEL(store, &owned[1], 1, "g", "a"));
  ASSERT_EQ(owned[0].uiOwnedVars(), 1);
  // List entries count from 1, so item 2 is the second slot, held by "b".
  EXPECT_EQ(owned[0].pOwnedVars[0].item, 2);  // "b" moved up
  ORVA_VARSET(store, &owned[1], 1, "g", "c", VarValue{int32_t{3}}, VAR_OWN);  // reuses a's slot
  // Must remove "b" and leave "c" alone, although "c" sits in a slot that connection 0 once owned.
  release(0);
  EXPECT_EQ(ORVA_VARGET(store, &owned[1], 1, "g", "c"), VarValue{int32_t{3}});
  EXPECT_EQ(ORVA_VARGET(store, &owned[1], 1, "g", "b"), kNil);
}

TEST_F(VarFunctions, DeleteGroupAndMissingNames) {
  ORVA_VARSET(store, &owned[0], 0, "g", "a", VarValue{int32_t{1}});
  EXPECT_FALSE(ORVA_VARDEL(store, &owned[0], 0, "g", "missing"));
  // A missing group gives false here, whereas the del command answers "++++" for it.
  EXPECT_FALSE(ORVA_VARDEL(store, &owned[0], 0, "nogroup"));
  // An empty name means the whole group, just as leaving the name out does below.
  EXPECT_TRUE(ORVA_VARDEL(store, &owned[0], 0, "g", ""));
  EXPECT_TRUE(ORVA_VARGETLIST(store, &owned[0], 0).empty());
  ORVA_VARSET(store, &owned[0], 0, "h", "a", VarValue{int32_t{1}});
  EXPECT_TRUE(ORVA_VARDEL(store, &owned[0], 0, "h"));
}

TEST_F(VarFunctions, GetListOfGroupsNamesAndValues) {
  ORVA_VARSET(store, &owned[0], 0, "g", "n", VarValue{int32_t{1}});
  ORVA_VARSET(store, &owned[0], 0, "g", "s", VarValue{std::string("txt")});
  ORVA_VARSET(store, &owned[0], 0, "g", "hidden", VarValue{true},
              VAR_OWN | VAR_DENYREAD);
  ORVA_VARSET(store, &owned[0], 0, "h", "x", VarValue{false});

  // Joins the names in list order, so one comparison checks both content and order.
  auto names = [](const std::vector<VarListEntry>& list) {
    std::string out;
    for (const auto& e : list) out += e.name + ";";
    return out;
  };
  EXPECT_EQ(names(ORVA_VARGETLIST(store, &owned[1], 1)), "g;h;");
  // A variable the caller may not read is left out entirely; the list command would still show its
  // name.
  EXPECT_EQ(names(ORVA_VARGETLIST(store, &owned[1], 1, "g")), "n;s;");
  EXPECT_EQ(names(ORVA_VARGETLIST(store, &owned[0], 0, "g")), "n;s;hidden;");
  EXPECT_TRUE(ORVA_VARGETLIST(store, &owned[0], 0, "nogroup").empty());

  // The last argument asks for values. The owner also gets the protected variable, hence three
  // entries.
  const auto values = ORVA_VARGETLIST(store, &owned[0], 0, "g", true);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].value, VarValue{int32_t{1}});
  EXPECT_EQ(values[1].value, VarValue{std::string("txt")});
  EXPECT_EQ(values[2].value, VarValue{true});
  // Without that request the entry still has its name, but a nil value.
  EXPECT_EQ(ORVA_VARGETLIST(store, &owned[0], 0, "g", false)[0].value, kNil);
}

}  // namespace
}  // namespace orva
