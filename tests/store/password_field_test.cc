/*
 * Checks how a connection's password key is formed and how two readers treat an enciphered field.
 * For a field it cannot use, loginPassword returns an empty text, while adminPassword returns
 * nullopt.
 */
#include "server/store/password_field.h"

#include <gtest/gtest.h>

#include "common/crypt_text.h"

namespace orva {
namespace {

const std::string kKey = "R4nd0mK3y!";

TEST(PasswordKey, UsesTheConnectionCodeWhenThereIsOne) {
  const char code[2] = {'Q', 'z'};
  // A zero first byte means that there is no code, whatever the second byte holds.
  const char none[2] = {'\0', 'z'};
  EXPECT_EQ(passwordKeyFor(kKey, code), "Qznd0mK3y!");
  EXPECT_EQ(passwordKeyFor(kKey, none), kKey);
}

TEST(LoginPassword, DeciphersOnlyFieldsOfFiveToFortyNineCharacters) {
  const std::string connKey = "Qznd0mK3y!";
  // Sixteen characters take 48 digits, so adding one or two reaches 49 and 50, the two sides of
  // the limit.
  const std::string sixteen = encodePassword("0123456789abcdef", connKey);  // 48 digits
  struct Case {
    const char* what;
    std::string field;
    std::string password;
  };
  const Case cases[] = {
      {"enciphered password", encodePassword("pa55", connKey), "pa55"},
      {"longest password", sixteen, "0123456789abcdef"},
      {"49 characters, odd one ignored", sixteen + "F", "0123456789abcdef"},
      {"50 characters", sixteen + "FF", ""},
      {"4 characters", "ABCD", ""},
      {"empty", "", ""},
      {"does not decipher", "00112233445566778899", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loginPassword(c.field, connKey), c.password);
  }
  EXPECT_NE(loginPassword(encodePassword("pa55", kKey), connKey), "pa55");  // cipher key
}

TEST(AdminPassword, RefusesOverlongAndUndecipherableFields) {
  // An empty field is a valid empty password here, which is why refusal needs nullopt.
  EXPECT_EQ(adminPassword("", kKey), std::string());
  EXPECT_EQ(adminPassword(encodePassword("new-pass", kKey), kKey), "new-pass");
  EXPECT_EQ(adminPassword(std::string(50, 'A'), kKey), std::nullopt);
  EXPECT_EQ(adminPassword("0011223344556677", kKey), std::nullopt);
  EXPECT_EQ(adminPassword("ABCDEF", kKey), std::nullopt);  // 3 bytes: not a frame
}

}  // namespace
}  // namespace orva
