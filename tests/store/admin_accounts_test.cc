/*
 * Sends administration texts to orva_AdminAccounts and checks both the reply and what the account
 * store then holds. "++++" means done, "-004" refused, and nullopt that the text is no account
 * command. Password fields arrive enciphered with the connection's key, not the store's own, and
 * the lookups with clear passwords show that they were deciphered on the way in. The last test
 * covers the masking of password fields for the log.
 */
#include "server/store/admin_accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/crypt_text.h"
#include "server/store/password_field.h"
#include "store_test_util.h"

namespace orva {
namespace {

const std::string kKey = "R4nd0mK3y!";
const char kConnCode[2] = {'a', 'B'};
// The connection code takes the place of the first two characters of the key, giving aBnd0mK3y!.
// kKey has to be defined above, as these constants are initialized in order.
const std::string kConnKey = passwordKeyFor(kKey, kConnCode);

class AdminAccounts : public ::testing::Test {
 protected:
  std::optional<std::string> admin(const std::string& params) {
    return orva_AdminAccounts(accounts, params, kConnKey);
  }
  AccountStore accounts{kKey};
};

TEST_F(AdminAccounts, AddsAccounts) {
  EXPECT_EQ(admin("uadd;clerk;;YNN;"), "++++");
  EXPECT_EQ(accounts.orva_acc_find("clerk", ""), (AccessBytes{1, 0}));
  EXPECT_EQ(admin("uadd;boss;" + encodePassword("pa55word", kConnKey) + ";tTNNNNNY;"), "++++");
  // Here t and T count like Y, unlike in the accounts file: 1 + 2 + 128 = 131.
  EXPECT_EQ(accounts.orva_acc_find("boss", "pa55word"), (AccessBytes{131, 0}));
  EXPECT_EQ(admin("uadd;nobody;;"), "++++");  // no rights field: no rights
  EXPECT_EQ(accounts.orva_acc_find("nobody", ""), (AccessBytes{0, 0}));
}

TEST_F(AdminAccounts, RefusedAdditions) {
  ASSERT_EQ(admin("uadd;clerk;;Y;"), "++++");
  const std::string cases[] = {
      "uadd;clerk;",                                           // no password field
      "uadd;clerk;;Y;",                                        // name exists
      "uadd;fresh;" + std::string(50, 'A') + ";Y;",            // field too long
      "uadd;fresh;0011223344556677;Y;",                        // does not decipher
      "uadd;fresh;" + encodePassword("pa55word", kKey) + ";",  // wrong key
      "uadd;" + std::string(17, 'n') + ";;",
      "uadd;fresh;" + encodePassword(std::string(17, 'p'), kConnKey) + ";",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(admin(c), "-004");
  }
  // Only the first clerk remains, so no refused text left a partial account.
  EXPECT_EQ(accounts.uiAccCurr(), 1);
}

TEST_F(AdminAccounts, ChangesPasswordsAndRights) {
  ASSERT_EQ(admin("uadd;clerk;;YNN;"), "++++");
  EXPECT_EQ(admin("upsw;clerk;" + encodePassword("n3w", kConnKey) + ";"), "++++");
  EXPECT_EQ(accounts.orva_acc_find("clerk", "n3w"), (AccessBytes{1, 0}));
  EXPECT_EQ(admin("upsw;ghost;;"), "-004");
  // A missing password field is refused, whereas an empty one ended by its semicolon would set an
  // empty password.
  EXPECT_EQ(admin("upsw;clerk;"), "-004");
  EXPECT_EQ(admin("upsw;clerk;ABCDEF;"), "-004");
  EXPECT_EQ(accounts.orva_acc_find("clerk", "n3w"), (AccessBytes{1, 0}));

  // Only the fourth character grants a right, so 1 is replaced by 8.
  EXPECT_EQ(admin("uacc;clerk;nnnT;"), "++++");
  EXPECT_EQ(accounts.orva_acc_find("clerk", "n3w"), (AccessBytes{8, 0}));
  // An empty rights field is accepted and changes nothing; a missing one, as in the last call, is
  // refused.
  EXPECT_EQ(admin("uacc;clerk;;"), "++++");
  EXPECT_EQ(accounts.orva_acc_find("clerk", "n3w"), (AccessBytes{8, 0}));
  EXPECT_EQ(admin("uacc;nobody;Y;"), "-004");
  EXPECT_EQ(admin("uacc;clerk;"), "-004");
}

TEST_F(AdminAccounts, FlushWritesTheAccountsFile) {
  testing_util::ScratchDir dir;
  accounts.setAccPath(dir.file("orva_users"));
  EXPECT_EQ(admin("flush;"), "++++");  // unchanged: nothing written
  EXPECT_EQ(dir.entryCount(), 0u);
  // This addition marks the table as changed, so the next flush has something to write.
  ASSERT_EQ(admin("uadd;clerk;;Y;"), "++++");
  EXPECT_EQ(admin("flushall;"), "++++");  // recognised by its first five characters
  EXPECT_EQ(testing_util::readFile(dir.file("orva_users")), "clerk;;YNNNNNNN;\r\n");
}

TEST_F(AdminAccounts, OtherSubCommandsAreLeftToTheCaller) {
  // "uadd" without its semicolon is not taken for an addition, so it gives nullopt and not "-004".
  for (const char* text : {"lockc;T;", "lockl;?;", "xyz;", "", "uadd"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(admin(text), std::nullopt);
  }
}

TEST(MaskPasswordFields, HidesPasswordsInLoggedCommands) {
  struct Case {
    std::string command;
    std::string logged;
  };
  // The password is the sixth field of intro and the fourth of admin;uadd and admin;upsw. It is
  // masked even when its closing semicolon is missing, and an empty one stays empty. The fourth
  // field of admin;uacc holds rights and stays readable.
  const Case cases[] = {
      {"intro;2.17;pc;app.exe;clerk;0A1B2C3D;UTF8;dd.mm.yyyy;",
       "intro;2.17;pc;app.exe;clerk;***;UTF8;dd.mm.yyyy;"},
      {"intro;2.17;pc;app.exe;;;", "intro;2.17;pc;app.exe;;;"},
      {"intro;2.17;pc;app.exe;clerk;0A1B", "intro;2.17;pc;app.exe;clerk;***"},
      {"admin;uadd;clerk;0A1B2C;YNN;", "admin;uadd;clerk;***;YNN;"},
      {"admin;upsw;clerk;0A1B2C;", "admin;upsw;clerk;***;"},
      {"admin;uacc;clerk;YNN;", "admin;uacc;clerk;YNN;"},
      {"var;set;g;n;5;2! ;", "var;set;g;n;5;2! ;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(maskPasswordFields(c.command), c.logged);
  }
}

}  // namespace
}  // namespace orva
