/*
 * Drives the var command through its text protocol: a test sends a request string for a connection
 * index and compares the whole reply. The fixture's var() takes mutex_VARS, hands that
 * connection's OwnedVars to orva_Variables and checks the store's invariants afterwards; called
 * without an index it acts as connection 0. Requests build on the state left by earlier ones in
 * the same test, so their order matters, while gtest gives every test a fresh store. setCmd and
 * incCmd assemble requests, and release() plays the part of a closing connection.
 */
#include "server/store/var_command.h"

#include <gtest/gtest.h>

#include <string>

#include "var_test_util.h"

namespace orva {
namespace {

using testing_util::flagChar;
using testing_util::VarStoreTest;

// A flag character is 32 plus its bits, so VAR_CREATE (1) becomes '!' (33) and adding VAR_OWN (2)
// gives '#' (35).
const std::string kCreate(1, flagChar(VAR_CREATE));                           // '!'
const std::string kOwn(1, flagChar(VAR_CREATE | VAR_OWN));                    // '#'
const std::string kOwnDenyRead(1, flagChar(VAR_CREATE | VAR_OWN | VAR_DENYREAD));
const std::string kOwnDenyWrite(1, flagChar(VAR_CREATE | VAR_OWN | VAR_DENYWRITE));
// The same character as kCreate: its place in the flags field decides the meaning, second for
// creation and third for the reply.
const std::string kPrev(1, flagChar(VAR_PREVIOUS));                           // '!'
// Space is 32 plus no bits. Passed as the creation flag, it means the variable must already exist.
const std::string kNoPrev = " ";

// "set;group;name;value;" + type + creation flag + reply flag + ";"
std::string setCmd(const std::string& group, const std::string& name, const std::string& value,
                   char type, const std::string& create = kCreate,
                   const std::string& reply = kNoPrev) {
  // For example, setCmd("g", "n", "5", '2') gives "set;g;n;5;2! ;".
  return "set;" + group + ";" + name + ";" + value + ";" + type + create + reply + ";";
}
// The type is fixed at 2 because inc and dec refuse any other; incCmd("inc", "g", "c") gives
// "inc;g;c;2! ;".
std::string incCmd(const std::string& sub, const std::string& group, const std::string& name,
                   const std::string& create = kCreate, const std::string& reply = kNoPrev) {
  return sub + ";" + group + ";" + name + ";2" + create + reply + ";";
}

using VarCommand = VarStoreTest;

TEST_F(VarCommand, EmptyStoreListsNoGroup) { EXPECT_EQ(var("list;;;"), "+"); }

TEST_F(VarCommand, SetThenGet) {
  // Spelled out by hand so that the wire format is pinned without help from setCmd. "++++"
  // confirms a change, while a value comes back as its type and text.
  EXPECT_EQ(var("set;g;n;5;2! ;"), "++++");
  EXPECT_EQ(var("get;g;n;"), "+2;5;");
}

TEST_F(VarCommand, MalformedRequestsAnswer002) {
  // Flag characters start at 32, so \x1f (31) and \x01 cannot carry bits and make the request
  // malformed.
  const std::string cases[] = {
      "",
      "set",
      "get;g;",                      // fewer than three fields
      "set;g;n;5;",                  // no flags field
      "set;g;n;5;2! ",               // flags field not ended by ';'
      "set;;n;5;2! ;",               // empty group
      "set;g;;5;2! ;",               // empty name
      "set;g;n;5;0! ;",              // type at or below '0'
      "set;g;n;5;;",                 // empty flags
      "set;g;n;5;2!;",               // reply flag missing
      std::string("set;g;n;5;2\x1f ;"),  // creation flag below 32
      std::string("set;g;n;5;2!\x01;"),  // reply flag below 32
      "inc;g;n;",                    // no flags field
      "inc;g;n;3! ;",                // inc takes only integers
      "dec;;n;2! ;",
      "dec;g;;2! ;",
      "list;g;",
      "LIST;;;",                     // sub-commands are lower case
      "fetch;g;n;",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(var(c), "-002");
  }
  EXPECT_EQ(var("list;;;"), "+");  // none of them created anything
}

TEST_F(VarCommand, SetCreatesOnlyWithCreateFlag) {
  EXPECT_EQ(var(setCmd("g", "n", "1", '2', " ")), "-003");
  // The refused set must not leave an empty variable behind; that would answer -004 here instead
  // of -003.
  EXPECT_EQ(var("get;g;n;"), "-003");
  EXPECT_EQ(var(setCmd("g", "n", "1", '2')), "++++");
  EXPECT_EQ(var(setCmd("g", "n", "2", '2', " ")), "++++");  // exists: no flag needed
  EXPECT_EQ(var("get;g;n;"), "+2;2;");
}

TEST_F(VarCommand, SetStoresEachType) {
  struct Case {
    char type;
    std::string value;
    std::string answer;
  };
  // Text starting with '0' makes a logical 0, as "0x" shows, while "" and "F" give 1. Integers
  // skip a leading space, stop at the first character that does not fit and clamp at the 32-bit
  // ends, so 99999999999 becomes 2147483647.
  const Case cases[] = {
      {'1', "0", "+1;0;"},        {'1', "", "+1;1;"},          {'1', "F", "+1;1;"},
      {'1', "0x", "+1;0;"},       {'2', "-17", "+2;-17;"},     {'2', " 42x", "+2;42;"},
      {'2', "abc", "+2;0;"},      {'2', "", "+2;0;"},          {'2', "+7", "+2;7;"},
      {'2', "99999999999", "+2;2147483647;"},
      {'2', "-2147483648", "+2;-2147483648;"},
      {'2', "-99999999999", "+2;-2147483648;"},
      {'3', "hello world", "+3;hello world;"},
      {'3', "", "+3;;"},
  };
  int i = 0;
  for (const Case& c : cases) {
    // A new name for every case, because a variable keeps its first type and a reused one would
    // answer -004.
    const std::string name = "v" + std::to_string(i++);
    SCOPED_TRACE(std::string(1, c.type) + " " + c.value);
    ASSERT_EQ(var(setCmd("t", name, c.value, c.type)), "++++");
    EXPECT_EQ(var("get;t;" + name + ";"), c.answer);
  }
}

TEST_F(VarCommand, TypeStaysOnceSet) {
  ASSERT_EQ(var(setCmd("g", "s", "text", '3')), "++++");
  EXPECT_EQ(var(setCmd("g", "s", "5", '2')), "-004");
  // Type '5' is not supported, yet the clash with the stored type is what gets reported: -004, not
  // the -002 that a new variable gives.
  EXPECT_EQ(var(setCmd("g", "s", "5", '5')), "-004");
  EXPECT_EQ(var(incCmd("inc", "g", "s")), "-004");
  EXPECT_EQ(var("get;g;s;"), "+3;text;");
  // Growing and then shrinking the text shows that "ab" leaves no tail of the longer value.
  EXPECT_EQ(var(setCmd("g", "s", "longer text", '3')), "++++");
  EXPECT_EQ(var(setCmd("g", "s", "ab", '3')), "++++");
  EXPECT_EQ(var("get;g;s;"), "+3;ab;");
}

TEST_F(VarCommand, RefusedTypeLeavesTheNewVariableWithoutType) {
  // The variable is created before its type is checked, so the refusal leaves a named slot with
  // neither type nor value.
  EXPECT_EQ(var(setCmd("g", "n", "5", '4')), "-002");
  EXPECT_EQ(var("get;g;n;"), "-004");
  // Limit 9 asks for types and values too; both come out empty for the untyped variable.
  EXPECT_EQ(var("list;g;;9;"), "+n;;;\r\n");
  // The variable is still open to a first type. Asking for the previous value yields a plain
  // "++++", as there is none to show.
  EXPECT_EQ(var(setCmd("g", "n", "5", '2', kCreate, kPrev)), "++++");  // no previous value
  EXPECT_EQ(var("get;g;n;"), "+2;5;");
}

TEST_F(VarCommand, PreviousValueOfSet) {
  ASSERT_EQ(var(setCmd("g", "n", "5", '2', kCreate, kPrev)), "++++");
  // The reply carries the value being replaced, 5, and not the new 6.
  EXPECT_EQ(var(setCmd("g", "n", "6", '2', kCreate, kPrev)), "+2;5;");
  EXPECT_EQ(var(setCmd("g", "n", "7", '2', kCreate, kNoPrev)), "++++");
  EXPECT_EQ(var("get;g;n;"), "+2;7;");
}

TEST_F(VarCommand, IncAndDec) {
  EXPECT_EQ(var(incCmd("inc", "g", "c", " ")), "-003");  // missing, may not create
  // A counter created by inc starts at 0, so the previous value is 0 and the stored one becomes 1.
  EXPECT_EQ(var(incCmd("inc", "g", "c", kCreate, kPrev)), "+2;0;");
  EXPECT_EQ(var("get;g;c;"), "+2;1;");
  EXPECT_EQ(var(incCmd("inc", "g", "c")), "++++");
  // The count went 1, then 2; dec reports that 2 and leaves 1. It needs no creation flag, since
  // the variable exists.
  EXPECT_EQ(var(incCmd("dec", "g", "c", " ", kPrev)), "+2;2;");
  EXPECT_EQ(var(incCmd("dec", "g", "d", kCreate, kPrev)), "+2;0;");
  EXPECT_EQ(var("get;g;d;"), "+2;-1;");
}

TEST_F(VarCommand, IncAndDecWrapAtThirtyTwoBits) {
  ASSERT_EQ(var(setCmd("g", "hi", "2147483647", '2')), "++++");
  // Unlike set, which clamps, inc runs past the top: 2147483647 plus 1 becomes -2147483648, and
  // dec brings it back.
  EXPECT_EQ(var(incCmd("inc", "g", "hi")), "++++");
  EXPECT_EQ(var("get;g;hi;"), "+2;-2147483648;");
  EXPECT_EQ(var(incCmd("dec", "g", "hi")), "++++");
  EXPECT_EQ(var("get;g;hi;"), "+2;2147483647;");
}

TEST_F(VarCommand, IncOfALogicalIsATypeMismatch) {
  ASSERT_EQ(var(setCmd("g", "flag", "1", '1')), "++++");
  EXPECT_EQ(var(incCmd("inc", "g", "flag")), "-004");
}

TEST_F(VarCommand, GetOfMissingVariables) {
  ASSERT_EQ(var(setCmd("g", "n", "1", '2')), "++++");
  EXPECT_EQ(var("get;g;m;"), "-003");
  EXPECT_EQ(var("get;h;n;"), "-003");
  // An empty name counts as not found in get, whereas set, inc and dec call it malformed (-002).
  EXPECT_EQ(var("get;g;;"), "-003");
  EXPECT_EQ(var("get;;n;"), "-003");
}

TEST_F(VarCommand, DeleteVariablesAndGroups) {
  EXPECT_EQ(var("del;g;n;"), "-003");
  // Deleting an absent group succeeds, but deleting an absent variable answers -003.
  EXPECT_EQ(var("del;nogroup;;"), "++++");
  for (const char* group : {"A", "B", "C"}) {
    ASSERT_EQ(var(setCmd(group, "x", "1", '2')), "++++");
    ASSERT_EQ(var(setCmd(group, "y", "2", '2')), "++++");
  }
  EXPECT_EQ(var("del;B;x;"), "++++");
  EXPECT_EQ(var("get;B;x;"), "-003");
  EXPECT_EQ(var("del;B;x;"), "-003");
  EXPECT_EQ(var("list;B;;"), "+y;\r\n");
  EXPECT_EQ(var("del;B;y;"), "++++");
  EXPECT_EQ(var("list;;;"), "+A;B;C;");  // a group stays without variables
  EXPECT_EQ(var("del;A;;"), "++++");
  EXPECT_EQ(var("list;;;"), "+B;C;");
  EXPECT_EQ(var("get;A;x;"), "-003");
  EXPECT_EQ(var(setCmd("D", "z", "1", '2')), "++++");  // takes A's free slot
  // Groups are listed in slot order, not in order of creation, so D comes first.
  EXPECT_EQ(var("list;;;"), "+D;B;C;");
}

TEST_F(VarCommand, ListShowsValuesCutToTheLimit) {
  ASSERT_EQ(var(setCmd("g", "name", "abcdef", '3')), "++++");
  ASSERT_EQ(var(setCmd("g", "flag", "1", '1')), "++++");
  ASSERT_EQ(var(setCmd("g", "num", "-1234", '2')), "++++");
  struct Case {
    std::string limitField;
    std::string answer;
  };
  // A limit of n shows at most n - 1 characters: 3 cuts "abcdef" to "ab", and 1 shows types with
  // empty values. Zero or text without a number means no values at all, just names.
  const Case cases[] = {
      {"", "+name;flag;num;\r\n"},
      {"0", "+name;flag;num;\r\n"},
      {"1", "+name;3;;flag;1;;num;2;;\r\n"},
      {"3", "+name;3;ab;flag;1;1;num;2;-1;\r\n"},
      {"7", "+name;3;abcdef;flag;1;1;num;2;-1234;\r\n"},
      {"999", "+name;3;abcdef;flag;1;1;num;2;-1234;\r\n"},
      {"1000", "+name;flag;num;\r\n"},  // more than three characters: no limit
      {"x", "+name;flag;num;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitField);
    EXPECT_EQ(var("list;g;;" + c.limitField + ";"), c.answer);
  }
  EXPECT_EQ(var("list;g;;3"), "+name;3;ab;flag;1;1;num;2;-1;\r\n");  // unterminated field
  // Listing an unknown group is an error, unlike deleting one.
  EXPECT_EQ(var("list;nogroup;;"), "-002");
}

TEST_F(VarCommand, StringLengthLimit) {
  const std::string longest(kDefaultVarLenMax, 'x');
  EXPECT_EQ(var(setCmd("g", "ok", longest, '3')), "++++");
  EXPECT_EQ(var("get;g;ok;"), "+3;" + longest + ";");
  // One character too many is refused, not cut. The check comes after creation, hence the untyped
  // variable found by the next get.
  EXPECT_EQ(var(setCmd("g", "big", longest + "x", '3')), "-003");
  EXPECT_EQ(var("get;g;big;"), "-004");  // created, but without a type
  // On an existing variable the refusal must leave the old text whole.
  EXPECT_EQ(var(setCmd("g", "ok", longest + "x", '3')), "-003");
  EXPECT_EQ(var("get;g;ok;"), "+3;" + longest + ";");
}

TEST_F(VarCommand, OwnedVariableWithDenyRead) {
  // Connection 0 owns "secret"; "open" has no owner, so the checks below can tell protection of a
  // variable from protection of its group.
  ASSERT_EQ(var(0, setCmd("g", "secret", "42", '2', kOwnDenyRead)), "++++");
  ASSERT_EQ(var(0, setCmd("g", "open", "1", '2')), "++++");
  EXPECT_EQ(owned[0].uiOwnedVars(), 1);

  EXPECT_EQ(var(0, "get;g;secret;"), "+2;42;");
  EXPECT_EQ(var(1, "get;g;secret;"), "-ACC");
  // To others a protected variable shows the letter C in place of its type and an empty value; its
  // name stays visible, even in the plain list.
  EXPECT_EQ(var(1, "list;g;;5;"), "+secret;C;;open;2;1;\r\n");
  EXPECT_EQ(var(0, "list;g;;5;"), "+secret;2;42;open;2;1;\r\n");
  EXPECT_EQ(var(1, "list;g;;;"), "+secret;open;\r\n");
  EXPECT_EQ(var(1, setCmd("g", "secret", "0", '2')), "-ACC");  // carries VAR_CREATE
  EXPECT_EQ(var(1, "del;g;secret;"), "-ACC");
  EXPECT_EQ(var(1, "del;g;;"), "-ACC");  // one refused variable keeps the whole group
  EXPECT_EQ(var(1, "get;g;open;"), "+2;1;");

  // Others may still count it up, but an answer must not show them its value.
  EXPECT_EQ(var(1, incCmd("inc", "g", "secret", kCreate, kPrev)), "++++");
  // The owner sees 43 as the previous value, which proves that connection 1's increment of 42 took
  // effect although its reply hid it.
  EXPECT_EQ(var(0, incCmd("inc", "g", "secret", kCreate, kPrev)), "+2;43;");

  // Closing the owner removes "secret", so others now get -003 instead of -ACC. The unowned
  // variable and the group stay.
  release(0);
  EXPECT_EQ(var(1, "get;g;secret;"), "-003");
  EXPECT_EQ(var(1, "get;g;open;"), "+2;1;");
  EXPECT_EQ(var(1, "list;;;"), "+g;");
  EXPECT_EQ(owned[0].uiOwnedVars(), 0);
}

TEST_F(VarCommand, OwnedVariableWithDenyWrite) {
  ASSERT_EQ(var(0, setCmd("g", "c", "1", '2', kOwnDenyWrite)), "++++");
  // VAR_DENYWRITE blocks counting by others but not reading, the reverse of the VAR_DENYREAD case.
  EXPECT_EQ(var(1, incCmd("inc", "g", "c")), "-ACC");
  EXPECT_EQ(var(1, "get;g;c;"), "+2;1;");
  EXPECT_EQ(var(0, incCmd("inc", "g", "c")), "++++");
  EXPECT_EQ(var(0, "get;g;c;"), "+2;2;");
  EXPECT_EQ(var(0, "del;g;c;"), "++++");
  EXPECT_EQ(owned[0].uiOwnedVars(), 0);
}

TEST_F(VarCommand, OwnedVariableWithoutDenyFlagsIsCountedByOthers) {
  ASSERT_EQ(var(0, incCmd("inc", "g", "c", kOwn)), "++++");
  EXPECT_EQ(var(1, incCmd("inc", "g", "c", kCreate, kPrev)), "+2;1;");
  // The variable was made with VAR_CREATE, which bars others from set while inc stays open to
  // them.
  EXPECT_EQ(var(1, setCmd("g", "c", "9", '2')), "-ACC");
  EXPECT_EQ(var(0, setCmd("g", "c", "9", '2')), "++++");
}

TEST_F(VarCommand, FiftyOwnedVariablesPerConnection) {
  // Fills the owner list to its limit, using names v0 up to v49.
  for (int i = 0; i < kVarsOwnMax; ++i) {
    ASSERT_EQ(var(0, setCmd("g", "v" + std::to_string(i), "1", '2', kOwn)), "++++") << i;
  }
  // The list is full, so a new owned variable is refused through set and inc alike. The limit is
  // per connection: connection 1 can still own one.
  EXPECT_EQ(var(0, setCmd("g", "v50", "1", '2', kOwn)), "-003");
  EXPECT_EQ(var(0, incCmd("inc", "g", "v50", kOwn)), "-003");
  EXPECT_EQ(var(0, setCmd("g", "plain", "1", '2')), "++++");  // unowned: no limit
  EXPECT_EQ(var(1, setCmd("g", "other", "1", '2', kOwn)), "++++");
  // Deleting an owned variable must also take it off the owner's list, or the next set would still
  // find the list full.
  EXPECT_EQ(var(0, "del;g;v7;"), "++++");
  EXPECT_EQ(var(0, setCmd("g", "v50", "1", '2', kOwn)), "++++");
  EXPECT_EQ(owned[0].uiOwnedVars(), kVarsOwnMax);
}

TEST_F(VarCommand, ReleaseDeletesOnlyThatConnectionsVariables) {
  ASSERT_EQ(var(0, setCmd("g", "a0", "1", '2', kOwn)), "++++");
  ASSERT_EQ(var(1, setCmd("g", "b0", "1", '2', kOwn)), "++++");
  ASSERT_EQ(var(0, setCmd("h", "a1", "1", '2', kOwn)), "++++");
  // An unowned variable made by a third connection must survive both releases.
  ASSERT_EQ(var(2, setCmd("g", "shared", "1", '2')), "++++");
  ASSERT_EQ(var(1, setCmd("h", "b1", "1", '2', kOwn)), "++++");

  release(0);
  EXPECT_EQ(var(2, "list;g;;;"), "+b0;shared;\r\n");
  EXPECT_EQ(var(2, "list;h;;;"), "+b1;\r\n");
  EXPECT_EQ(owned[1].uiOwnedVars(), 2);

  // The released connection's index may be used again from a clean start.
  ASSERT_EQ(var(0, setCmd("g", "again", "1", '2', kOwn)), "++++");
  EXPECT_EQ(owned[0].uiOwnedVars(), 1);
  release(1);
  // "again" took the slot that a0 had freed, so it is listed ahead of "shared".
  EXPECT_EQ(var(2, "list;g;;;"), "+again;shared;\r\n");
}

TEST_F(VarCommand, ReleaseLeavesAReusedSlotAlone) {
  ASSERT_EQ(var(0, setCmd("g", "mine", "1", '2', kOwn)), "++++");
  // This must drop the entry from connection 0's list. A leftover entry would point at the slot
  // that "theirs" is about to take.
  ASSERT_EQ(var(0, "del;g;mine;"), "++++");
  ASSERT_EQ(var(1, setCmd("g", "theirs", "1", '2', kOwn)), "++++");  // same slot
  release(0);
  EXPECT_EQ(var(1, "get;g;theirs;"), "+2;1;");
}

TEST_F(VarCommand, GroupDeleteUpdatesOwnerLists) {
  ASSERT_EQ(var(0, setCmd("g", "a", "1", '2', kOwn)), "++++");
  ASSERT_EQ(var(0, setCmd("h", "b", "1", '2', kOwn)), "++++");
  ASSERT_EQ(var(0, "del;g;;"), "++++");
  // Two were owned; deleting group g removes the entry for "a" and keeps the one for "b" in group
  // h.
  EXPECT_EQ(owned[0].uiOwnedVars(), 1);
  EXPECT_EQ(var(0, "list;;;"), "+h;");
}

// A store limited to 15 variable slots and 8 characters per string, small enough to reach both
// limits with a few commands.
class VarCommandSmallStore : public VarStoreTest {
 protected:
  VarCommandSmallStore() : VarStoreTest(15, 8) {}
};

TEST_F(VarCommandSmallStore, SlotLimitCountsAllocatedSlots) {
  for (int i = 0; i < 11; ++i) {  // the 11th variable grows the group to 20 slots
    // Ten slots are allocated when v10 arrives. As 10 is below 15, the growth to 20 is allowed,
    // even though it passes the limit.
    ASSERT_EQ(var(setCmd("a", "v" + std::to_string(i), "1", '2')), "++++") << i;
  }
  EXPECT_EQ(var(setCmd("a", "v11", "1", '2')), "-003");  // a free slot, but 20 >= 15
  // The limit covers the whole store, so a new group cannot get a variable either.
  EXPECT_EQ(var(incCmd("inc", "b", "n")), "-003");
  EXPECT_EQ(var(setCmd("a", "v0", "2", '2')), "++++");  // existing variables still change
  // Deleting the group gives back its 20 slots, which makes room for creation again.
  EXPECT_EQ(var("del;a;;"), "++++");
  EXPECT_EQ(var(setCmd("b", "n", "1", '2')), "++++");
}

TEST_F(VarCommandSmallStore, StringLimitFromTheSetting) {
  EXPECT_EQ(var(setCmd("g", "s", "12345678", '3')), "++++");
  // Nine characters against a limit of eight.
  EXPECT_EQ(var(setCmd("g", "s", "123456789", '3')), "-003");
}

}  // namespace
}  // namespace orva
