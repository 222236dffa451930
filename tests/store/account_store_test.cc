/*
 * Checks AccountStore from the accounts file to the login lookup and back. A file line holds name,
 * enciphered password and rights, each ended by a semicolon; reading builds a table, changes mark
 * it, and a flush writes it out only if it was changed. The fixture gives each test its own
 * directory and store, while the tests outside it work in memory.
 */
#include "server/store/account_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "common/crypt_text.h"
#include "store_test_util.h"

namespace orva {
namespace {

using testing_util::readFile;
using testing_util::ScratchDir;
using testing_util::writeFile;

const std::string kKey = "R4nd0mK3y!";

// The password field as the file holds it, enciphered with the key that the stores here are given.
std::string pw(const std::string& clear) { return encodePassword(clear, kKey); }

class AccountFileTest : public ::testing::Test {
 protected:
  // Must stay ahead of path, whose initializer calls it; members are initialized in the order of
  // their declaration.
  ScratchDir dir;
  std::string path = dir.file("orva_users");
  AccountStore store{kKey};
};

TEST_F(AccountFileTest, ReadsAccountsAndSkipsWhatIsNotAnAccount) {
  writeFile(path,
            "# accounts of the test server\n"
            "\n"
            "1digit;;Y;\n"
            " spaced;;Y;\n"
            "clerk;;YNY;\n"
            "abcdefghijklmnopqrst;;NNNNNNNNY;\n"
            "undecodable;ZZZZ;Y;\n" +
                ("toolong;" + pw("0123456789abcdefg") + ";Y;\n") +
                ("widefield;" + std::string(50, 'A') + ";Y;\n") +
                "nosemicolon\n"
                "twofields;;\n" +
                ";;Y;\n" +
                ("alice;" + pw("s3cret") + ";YyNt;ignored after the third\r\n") +
                ("clerk;" + pw("second") + ";YYYYYYYY;\n") +
                ("last;" + pw("end") + ";NNYNNNNY;"));
  // The last line has no line end and still has to be read.
  ASSERT_TRUE(store.orva_acc_read(path));

  const auto accounts = store.accounts();
  // Of the ten candidate lines, undecodable, toolong, widefield, nosemicolon and twofields are
  // dropped, which leaves five accounts.
  ASSERT_EQ(accounts.size(), 5u);
  EXPECT_EQ(accounts[0].name, "clerk");
  // The 20 letters of the name are cut to the first 16, so a login must use the short form.
  EXPECT_EQ(accounts[1].name, "abcdefghijklmnop");
  EXPECT_EQ(accounts[2].name, "alice");
  EXPECT_EQ(accounts[3].name, "clerk");  // a duplicate is kept, the first one answers
  EXPECT_EQ(accounts[4].name, "last");
  EXPECT_EQ(store.uiAccCurr(), 5);
  // Ten lines begin above '>' (";;Y;" does not); 20 spare slots follow them.
  EXPECT_EQ(store.uiAccAlloc(), 10 + 20);

  struct Login {
    const char* name;
    const char* password;
    std::optional<AccessBytes> access;
  };
  // The character at position n of a rights text sets bit n, counted from 0: YNY is 1 + 4 = 5, and
  // NNYNNNNY is 4 + 128 = 132.
  const Login logins[] = {
      {"clerk", "", AccessBytes{5, 0}},
      {"clerk", "second", std::nullopt},  // the first "clerk" has no password
      {"abcdefghijklmnop", "", AccessBytes{0, 0}},  // the 9th rights character is ignored
      {"abcdefghijklmnopqrst", "", std::nullopt},
      {"alice", "s3cret", AccessBytes{3, 0}},  // 't' does not count in the file
      {"alice", "s3cre", std::nullopt},
      {"alice", "s3cret!", std::nullopt},
      {"Alice", "s3cret", std::nullopt},
      {"last", "end", AccessBytes{132, 0}},
      {"toolong", "0123456789abcdefg", std::nullopt},
      {"undecodable", "", std::nullopt},
      {"nobody", "", std::nullopt},
  };
  for (const Login& l : logins) {
    SCOPED_TRACE(std::string(l.name) + "/" + l.password);
    EXPECT_EQ(store.orva_acc_find(l.name, l.password), l.access);
  }
}

TEST_F(AccountFileTest, MissingOrEmptyFileLeavesNoTable) {
  EXPECT_FALSE(store.orva_acc_read(dir.file("absent")));
  EXPECT_FALSE(store.hasTable());
  writeFile(path, "");
  // An empty file counts as a failure like a missing one, and lookups without a table find nobody.
  EXPECT_FALSE(store.orva_acc_read(path));
  EXPECT_FALSE(store.hasTable());
  EXPECT_EQ(store.orva_acc_find("anyone", ""), std::nullopt);
}

TEST_F(AccountFileTest, ReadingAgainReplacesTheTable) {
  writeFile(path, "first;;Y;\n");
  ASSERT_TRUE(store.orva_acc_read(path));
  writeFile(path, "second;;Y;\n");
  ASSERT_TRUE(store.orva_acc_read(path));
  EXPECT_EQ(store.orva_acc_find("first", ""), std::nullopt);
  EXPECT_EQ(store.orva_acc_find("second", ""), (AccessBytes{1, 0}));
}

TEST_F(AccountFileTest, FlushOfUnchangedTableLeavesTheFileAlone) {
  const std::string original = "clerk;;Y;\n# hand-written comment\n";
  writeFile(path, original);
  ASSERT_TRUE(store.orva_acc_read(path));
  // Reading does not mark the table as changed. A rewrite would lose the comment line, because a
  // flush writes accounts only.
  EXPECT_FALSE(store.orva_acc_flush(path));
  EXPECT_EQ(readFile(path), original);

  AccountStore empty(kKey);
  EXPECT_FALSE(empty.orva_acc_flush(path));  // no table at all
  EXPECT_EQ(readFile(path), original);
}

TEST_F(AccountFileTest, FlushWritesEveryAccountAndRoundTrips) {
  writeFile(path, "clerk;;YNY;\n");
  ASSERT_TRUE(store.orva_acc_read(path));
  // The password has 16 characters, the longest allowed. YYYYNNNT gives 1 + 2 + 4 + 8 + 128 = 143,
  // since an added account may use T as well as Y.
  ASSERT_TRUE(store.orva_acc_add("boss", "top-secret-pass!", "YYYYNNNT"));
  ASSERT_TRUE(store.orva_acc_flush(path));

  const std::string written = readFile(path);
  // Rights are written out to eight characters, so YNY gains five N. The final T is written as Y,
  // because the file reader does not count T and the right would be lost.
  EXPECT_EQ(written, "clerk;;YNYNNNNN;\r\nboss;" + pw("top-secret-pass!") + ";YYYYNNNY;\r\n");
  EXPECT_EQ(written.find("top-secret"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read or write the file that holds the passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.entryCount(), 1u);  // no temporary file left behind

  // A second store knows only what is on disk, so these lookups test the written file and not the
  // table in memory.
  AccountStore reread(kKey);
  ASSERT_TRUE(reread.orva_acc_read(path));
  EXPECT_EQ(reread.orva_acc_find("boss", "top-secret-pass!"), (AccessBytes{143, 0}));
  EXPECT_EQ(reread.orva_acc_find("clerk", ""), (AccessBytes{5, 0}));

  // The change flag stays set: a later flush writes the file again.
  writeFile(path, "scribbled over\n");
  EXPECT_TRUE(store.orva_acc_flush(path));
  EXPECT_EQ(readFile(path), written);
}

TEST_F(AccountFileTest, FlushToAnUnwritablePlaceWritesNothing) {
  ASSERT_TRUE(store.orva_acc_add("clerk", "", "Y"));
  // The directory does not exist, so the flush fails; the account in memory must still answer
  // afterwards.
  EXPECT_FALSE(store.orva_acc_flush(dir.file("no-such-dir/orva_users")));
  EXPECT_EQ(dir.entryCount(), 0u);
  EXPECT_EQ(store.orva_acc_find("clerk", ""), (AccessBytes{1, 0}));
}

TEST_F(AccountFileTest, FlushWithoutPathArgumentUsesTheAccountsPath) {
  ASSERT_TRUE(store.orva_acc_add("clerk", "", "Y"));
  EXPECT_FALSE(store.orva_acc_flush());  // no path configured
  store.setAccPath(path);
  // The failed flush above leaves the change pending, so the same store writes as soon as it has a
  // path.
  EXPECT_TRUE(store.orva_acc_flush());
  EXPECT_EQ(readFile(path), "clerk;;YNNNNNNN;\r\n");
}

TEST(AccountStore, AddRefusesWhatCannotBeAnAccount) {
  AccountStore store(kKey);
  ASSERT_TRUE(store.orva_acc_add("clerk", "pw", "Y"));
  struct Case {
    std::string name;
    std::string password;
  };
  // The file reader skips lines that begin with '>' or a lower character, and a semicolon or line
  // break inside a name would split its line. Such accounts could not be read back.
  const Case refused[] = {
      {"clerk", "other"},              // name exists
      {std::string(17, 'n'), ""},      // name too long
      {"fresh", std::string(17, 'p')}, // password too long
      {"", ""},                        // would be dropped when the file is read back
      {"9lives", ""},
      {">arrow", ""},
      {"semi;colon", ""},
      {"line\nbreak", ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(store.orva_acc_add(c.name, c.password, "Y"));
  }
  // Refused additions must not leave an entry behind.
  EXPECT_EQ(store.uiAccCurr(), 1);
  EXPECT_TRUE(store.orva_acc_add(std::string(16, 'n'), std::string(16, 'p'), ""));
  // Sixteen characters are accepted for both texts. An empty rights text still makes an account:
  // the lookup returns zero rights, not nullopt.
  EXPECT_EQ(store.orva_acc_find(std::string(16, 'n'), std::string(16, 'p')), (AccessBytes{0, 0}));
}

TEST(AccountStore, TableStartsWithTwentySlotsAndGrowsByTwenty) {
  AccountStore store(kKey);
  EXPECT_FALSE(store.hasTable());
  for (int i = 0; i < 21; ++i) {
    ASSERT_TRUE(store.orva_acc_add("user" + std::to_string(i), "pw" + std::to_string(i), "Y"));
    // Users 0 to 19 fill the first 20 slots, and the 21st account brings the table to 40.
    EXPECT_EQ(store.uiAccAlloc(), i < 20 ? 20 : 40);
  }
  EXPECT_TRUE(store.bAccUpdated());
  // Looks up every account again after the growth, since those added before it must still answer.
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(store.orva_acc_find("user" + std::to_string(i), "pw" + std::to_string(i)),
              (AccessBytes{1, 0}));
  }
}

TEST(AccountStore, RightsTextsOfTheAdministrationCommand) {
  struct Case {
    const char* text;
    uint8_t bits;
  };
  // A character that grants nothing still takes up its position: in "X Y" the Y is third and gives
  // 4. Only eight positions count, so a Y in the ninth gives 0.
  const Case cases[] = {{"", 0},           {"YNN", 1},         {"nnnT", 8},
                        {"tTyY", 15},      {"NNNNNNNY", 128},  {"NNNNNNNNY", 0},
                        {"X Y", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRightsText(c.text, true), c.bits);
  }
  EXPECT_EQ(parseRightsText("YyNt", false), 3);  // the file knows only 'Y' and 'y'
}

TEST(AccountStore, ChangesNeedAnExistingAccount) {
  AccountStore store(kKey);
  EXPECT_FALSE(store.orva_acc_setpass("ghost", "x"));
  EXPECT_FALSE(store.orva_acc_setacc("ghost", "Y"));
  // A refused change must not mark the table, or a later flush would write for nothing.
  EXPECT_FALSE(store.bAccUpdated());

  ASSERT_TRUE(store.orva_acc_add("clerk", "old", "YNY"));
  EXPECT_FALSE(store.orva_acc_setpass("ghost", "x"));
  // One character over the limit of 16; the old password has to keep working.
  EXPECT_FALSE(store.orva_acc_setpass("clerk", std::string(17, 'x')));
  EXPECT_EQ(store.orva_acc_find("clerk", "old"), (AccessBytes{5, 0}));

  EXPECT_TRUE(store.orva_acc_setpass("clerk", "new"));
  EXPECT_EQ(store.orva_acc_find("clerk", "old"), std::nullopt);
  EXPECT_EQ(store.orva_acc_find("clerk", "new"), (AccessBytes{5, 0}));
  // An empty password is a valid new value, and the login then needs an empty one.
  EXPECT_TRUE(store.orva_acc_setpass("clerk", ""));
  EXPECT_EQ(store.orva_acc_find("clerk", ""), (AccessBytes{5, 0}));

  EXPECT_TRUE(store.orva_acc_setacc("clerk", ""));  // empty text: no change, still true
  EXPECT_EQ(store.orva_acc_find("clerk", ""), (AccessBytes{5, 0}));
  // The new rights replace the old ones instead of adding to them, so 5 becomes 2.
  EXPECT_TRUE(store.orva_acc_setacc("clerk", "nY"));
  EXPECT_EQ(store.orva_acc_find("clerk", ""), (AccessBytes{2, 0}));
}

TEST(AccountStore, ReleaseDropsTheTable) {
  AccountStore store(kKey);
  ASSERT_TRUE(store.orva_acc_add("clerk", "pw", "Y"));
  store.orva_acc_release();
  EXPECT_FALSE(store.hasTable());
  // A lookup after the release finds no table and answers nullopt.
  EXPECT_EQ(store.orva_acc_find("clerk", "pw"), std::nullopt);
}

TEST(AccountStore, NeedsACipherKey) {
  EXPECT_THROW(AccountStore(""), std::invalid_argument);
}

}  // namespace
}  // namespace orva
