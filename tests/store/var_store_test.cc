/*
 * Tests the store's own tables below the command layer: growth and reuse of slots, text forms of
 * values, access rules and release. The tests act as the store's caller, so they lock mutex_VARS
 * around finding, creating and deleting, and drop it before calling a release method. A lookup
 * fills a VarSlot with zero-based positions, which then feed creation or deletion, while owner
 * lists hold the same positions counted from 1.
 */
#include "server/store/var_store.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace orva {
namespace {

TEST(VarStoreTables, GrowInStepsOfTenAndReuseFreeSlots) {
  VarStore store;
  OwnedVars owned;
  std::lock_guard lock(store.mutex_VARS);
  VarSlot slot;
  EXPECT_EQ(store.orva_var_find("g", "v", &slot), nullptr);
  // A group of -1 means that no such group exists; passed on to orva_var_create, it asks for a new
  // one.
  EXPECT_EQ(slot.group, -1);
  EXPECT_EQ(store.uiVarGroupsAlloc(), 0);

  for (int i = 0; i < 11; ++i) {
    // The lookup is run for its slot, not its result: the first pass yields group -1, later passes
    // yield group 0 to add to.
    store.orva_var_find("g", "v" + std::to_string(i), &slot);
    const auto made = store.orva_var_create(owned, 0, slot.group, "g", "v" + std::to_string(i),
                                            ' ' | VAR_CREATE);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->group, 0);
    EXPECT_EQ(made->item, i);
  }
  EXPECT_EQ(store.uiVarGroupsAlloc(), 10);
  EXPECT_EQ(store.uiVarGroupsCurr(), 1);
  // The eleventh variable did not fit in ten slots, so the group grew to 20. ulVarsCurr counts
  // these allocated slots, not the 11 in use.
  EXPECT_EQ(store.group(0).uiAlloc(), 20);
  EXPECT_EQ(store.ulVarsCurr(), 20u);

  ASSERT_NE(store.orva_var_find("g", "v3", &slot), nullptr);
  EXPECT_EQ(slot.item, 3);
  store.orva_var_del(VarStore::OwnerList::kUpdate, slot);
  // The slot still names position 3; a second deletion must not lower the item count again.
  store.orva_var_del(VarStore::OwnerList::kUpdate, slot);  // already free: nothing
  EXPECT_EQ(store.group(0).uiItems, 10);
  const auto reused = store.orva_var_create(owned, 0, 0, "g", "again", ' ');
  ASSERT_TRUE(reused.has_value());
  // The freed slot 3 is taken before the free ones at the end.
  EXPECT_EQ(reused->item, 3);

  // Ten more groups make eleven, so the group table grows to 20. Each gets ten variable slots,
  // giving 20 + 100 = 120.
  for (int g = 1; g <= 10; ++g) {
    ASSERT_TRUE(store.orva_var_create(owned, 0, -1, "grp" + std::to_string(g), "x", ' '));
  }
  EXPECT_EQ(store.uiVarGroupsAlloc(), 20);
  EXPECT_EQ(store.ulVarsCurr(), 20u + 10 * 10);
  store.orva_var_delgroup(0);
  // Deleting group 0 takes off its 20 allocated slots, free ones included, leaving 100.
  EXPECT_EQ(store.ulVarsCurr(), 10u * 10);
  EXPECT_EQ(store.uiVarGroupsCurr(), 10);
  EXPECT_EQ(store.orva_var_find("g", "again", &slot), nullptr);
  EXPECT_EQ(store.invariantViolation(), "");
}

TEST(VarStoreValues, TextFormsAndLimits) {
  VarItem var;
  // A variable without a type has no length, no text and a nil value.
  EXPECT_EQ(VarStore::orva_var_len(var), -1);
  EXPECT_EQ(VarStore::orva_var_get(var), std::nullopt);
  EXPECT_EQ(VarStore::orva_var_ret(var), VarValue{});

  struct Case {
    char type;
    int32_t value;
    std::string text;
    uint32_t limit;
    std::string answer;
  };
  // A limit of 0 means uncut; otherwise limit - 1 characters remain, so -42 with limit 3 gives
  // "-4" and needs 4 to be whole.
  const Case cases[] = {
      {kVarLogical, 1, "", 0, "+1;1;"},      {kVarLogical, 0, "", 0, "+1;0;"},
      {kVarLogical, 1, "", 1, "+1;;"},       {kVarInteger, -42, "", 0, "+2;-42;"},
      {kVarInteger, -42, "", 3, "+2;-4;"},   {kVarInteger, -42, "", 4, "+2;-42;"},
      {kVarString, 0, "abcdef", 3, "+3;ab;"}, {kVarString, 0, "abcdef", 7, "+3;abcdef;"},
      {kVarString, 0, "", 1, "+3;;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    VarItem item;
    item.szName = "n";
    item.cType = c.type;
    item.lValue = c.value;
    // Strings are stored through the setter, while numbers and logicals sit directly in lValue.
    if (c.type == kVarString) VarStore::orva_var_set_str(item, c.text);
    EXPECT_EQ(VarStore::orva_var_get(item, c.limit), c.answer);
    if (c.limit == 0) {
      // Four characters of the answer are framing, so "+2;-42;" has 7 - 4 = 3 characters of value.
      // Cut answers are skipped because the length is that of the full value.
      EXPECT_EQ(VarStore::orva_var_len(item), static_cast<int>(c.answer.size()) - 4);
    }
  }
}

TEST(VarStoreAccess, OnlyOwnedVariablesRefuseOthers) {
  struct Case {
    uint8_t flag;
    uint16_t owner;  // connection index + 1
    int user;
    uint8_t mask;
    bool denied;
  };
  const uint8_t ownAll = VAR_CREATE | VAR_OWN | VAR_DENYWRITE | VAR_DENYREAD;
  // Writing is refused to others when VAR_CREATE is set, counting when VAR_DENYWRITE is, and
  // reading when VAR_DENYREAD is. Owner 1 is connection 0, so user 1 is a stranger to it.
  const Case cases[] = {
      {VAR_CREATE, 0, 3, kVarMaskWrite, false},  // not owned: open to all
      {ownAll, 1, 0, kVarMaskWrite, false},       // the owner
      {ownAll, 1, 0, kVarMaskRead, false},
      {ownAll, 1, 1, kVarMaskWrite, true},
      {ownAll, 1, 1, kVarMaskIncDec, true},
      {ownAll, 1, 1, kVarMaskRead, true},
      {VAR_CREATE | VAR_OWN, 1, 1, kVarMaskWrite, true},
      {VAR_CREATE | VAR_OWN, 1, 1, kVarMaskIncDec, false},
      {VAR_CREATE | VAR_OWN, 1, 1, kVarMaskRead, false},
      {VAR_OWN | VAR_DENYREAD, 1, 1, kVarMaskWrite, false},
      {VAR_DENYREAD | VAR_DENYWRITE, 0, 1, kVarMaskRead, false},  // deny bits need VAR_OWN
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.flag) << " user " << c.user << " mask "
                                    << int(c.mask));
    VarItem var;
    var.szName = "v";
    // Flags are kept in their character form, with the 32 of the space included.
    var.cFlag = static_cast<uint8_t>(' ' | c.flag);
    var.uiUser = c.owner;
    EXPECT_EQ(VarStore::orva_var_accessdeny(c.user, var, c.mask), c.denied);
  }
}

TEST(VarStoreRelease, SkipsListedSlotsThatAreNotTheConnectionsOwn) {
  VarStore store;
  OwnedVars mine, theirs;
  {
    std::lock_guard lock(store.mutex_VARS);
    // Becomes the first variable of the first group, which owner lists write as {1, 1}.
    ASSERT_TRUE(store.orva_var_create(theirs, 1, -1, "g", "theirs", ' ' | VAR_OWN));
    ASSERT_TRUE(store.orva_var_create(mine, 0, 0, "g", "open", ' '));
    mine.pOwnedVars.push_back({1, 1});  // a stale entry naming the other's variable
    mine.pOwnedVars.push_back({1, 2});  // and one naming an unowned variable
    mine.pOwnedVars.push_back({9, 9});  // and one beyond the tables
  }
  // The scope above has ended, so the lock is free when the release runs.
  store.orva_varsown_release(mine, 0);
  std::lock_guard lock(store.mutex_VARS);
  VarSlot slot;
  EXPECT_NE(store.orva_var_find("g", "theirs", &slot), nullptr);
  EXPECT_NE(store.orva_var_find("g", "open", &slot), nullptr);
  // The list is emptied even though none of its entries led to a deletion.
  EXPECT_EQ(mine.uiOwnedVars(), 0);
}

TEST(VarStoreRelease, FreesEverything) {
  VarStore store;
  OwnedVars owned;
  {
    std::lock_guard lock(store.mutex_VARS);
    // One owned and one unowned variable, since a full release must take both.
    ASSERT_TRUE(store.orva_var_create(owned, 4, -1, "g", "mine", ' ' | VAR_OWN));
    ASSERT_TRUE(store.orva_var_create(owned, 4, 0, "g", "open", ' '));
  }
  store.orva_vars_release();
  std::lock_guard lock(store.mutex_VARS);
  EXPECT_EQ(store.uiVarGroupsAlloc(), 0);
  EXPECT_EQ(store.ulVarsCurr(), 0u);
  // The owner list lives outside the store, so it has to be cleared as well or it would name slots
  // that no longer exist.
  EXPECT_EQ(owned.uiOwnedVars(), 0);
  EXPECT_EQ(store.invariantViolation(), "");
}

}  // namespace
}  // namespace orva
