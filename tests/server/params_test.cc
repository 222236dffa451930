/*
 * Checks the two ways of taking a semicolon-separated command apart. orva_GetParam cuts a writable
 * buffer in place and hands out pointers into it, while GETCMDITEM returns one field as text and
 * reports where it ended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/command/request.h"

namespace orva {
namespace {

TEST(GetParam, CountsFieldsEndedBySemicolon) {
  struct Case {
    const char* text;
    int expected;
    const char* p1;
    const char* p2;
  } cases[] = {
      {"a", 0, nullptr, nullptr},        {"a;", 1, "", nullptr},
      {"a;b", 1, "b", nullptr},          {"a;b;c", 2, "b", "c"},
      {"a;b;c;", 3, "b", "c"},           {";;", 2, "", ""},
  };
  for (const Case& c : cases) {
    // The fields are terminated inside the text itself, so each case needs a writable copy.
    std::string buf = c.text;
    char* p1 = nullptr;
    char* p2 = nullptr;
    EXPECT_EQ(orva_GetParam(buf.data(), &p1, &p2), c.expected) << c.text;
    if (c.p1) {
      EXPECT_STREQ(p1, c.p1) << c.text;
    }
    if (c.p2) {
      EXPECT_STREQ(p2, c.p2) << c.text;
    }
  }
}

TEST(GetParam, FourPositionsAndWhatFollows) {
  std::string buf = "a;b;c;d;e;f;g;";
  char *p1, *p2, *p3, *p4;
  // Seven semicolons give 6 with four positions asked for, while the five of the next text are all
  // counted.
  EXPECT_EQ(orva_GetParam(buf.data(), &p1, &p2, &p3, &p4), 6);
  EXPECT_STREQ(p4, "e");
  EXPECT_STREQ(p4 + 2, "f;g;");  // the further text stays unchanged
  std::string five = "a;b;c;d;e;";
  EXPECT_EQ(orva_GetParam(five.data(), &p1, &p2, &p3, &p4), 5);
  std::string cut = "a;b;c";
  EXPECT_EQ(orva_GetParam(cut.data(), &p1), 2);  // no second position asked for
  EXPECT_STREQ(p1, "b");
}

TEST(GetCmdItem, WalksFieldsByPosition) {
  long end = -1;
  EXPECT_EQ(GETCMDITEM("abc;def", 1, &end), "abc");
  // Positions count from 1: the end is the semicolon at 4, so the next field begins at 5. An end
  // of 0 means that no semicolon was found.
  EXPECT_EQ(end, 4);
  EXPECT_EQ(GETCMDITEM("abc;def", 5, &end), "");
  EXPECT_EQ(end, 0);
  EXPECT_EQ(GETCMDITEM("abc;;x;", 5, &end), "");  // an empty field
  EXPECT_EQ(end, 5);
  EXPECT_EQ(GETCMDITEM("abc;", 9, &end), "");
  EXPECT_EQ(end, 0);
  EXPECT_EQ(GETCMDITEM("abc;", 0, &end), "");
  EXPECT_EQ(end, 0);
}

}  // namespace
}  // namespace orva
