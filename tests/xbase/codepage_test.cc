/*
 * Checks the codepage tables and conversions against JSON fixtures, then pins some rules with
 * hand-written cases. The fixture tests look a codepage up by identifier, load the file named
 * after it in lower case and replay its contents: case mapping, character classes, Unicode values
 * and ranks byte by byte, then whole index orders sorted with the codepage's compare. The per-byte
 * and index tests share one identifier list, so each entry needs both a cp_ and a w_ file.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture_util.h"
#include "xbase/codepage.h"

namespace orva::xbase {
namespace {

using testing::fromHex;
using testing::toHex;

// UTF8 is absent because its fixture lists code points instead of single bytes; the index order
// test appends it itself.
const char* kFixtureIds[] = {"EN",    "RU866", "RU1251", "PLWIN", "PL852",  "HUWIN",  "ELWIN", "ESWIN",
                             "SVWIN", "PTISO", "IT850",  "UA866", "UAKOI8", "RUKOI8", "SL852", "HR852"};

TEST(Codepage, KnowsEveryServerIdentifier) {
  for (const char* id : {"EN", "UTF8", "ELWIN", "ESWIN", "HR852", "HU852", "HUISO", "HUWIN", "IT437",
                         "IT850", "PL852", "PLWIN", "PT850", "PTISO", "RU1251", "RU866", "RUKOI8", "SL852",
                         "SLISO", "SLWIN", "SV850", "SVWIN", "UA1251", "UA866", "UAKOI8"}) {
    const Codepage* cp = findCodepage(id);
    // A fatal assertion, because the next line dereferences the pointer.
    ASSERT_NE(cp, nullptr) << id;
    EXPECT_EQ(cp->id(), id);
  }
  EXPECT_EQ(findCodepage("XX"), nullptr);
  // Lookup ignores letter case, while id() still answers the upper-case spelling.
  EXPECT_EQ(findCodepage("pl852")->id(), "PL852");
  // A codepage can be known without being backed by fixtures; those in kFixtureIds must report
  // true in PerByteTables.
  EXPECT_FALSE(findCodepage("HU852")->fixtureVerified());
}

TEST(CodepageFixtures, PerByteTables) {
  for (const char* id : kFixtureIds) {
    SCOPED_TRACE(id);
    const nlohmann::json j = testing::loadJson("codepage/cp_" + testing::lower(id) + ".json");
    // loadJson answers a null value for a missing file, so this stops the test before the const
    // lookups below, which need their keys to exist.
    ASSERT_TRUE(j.is_object());
    const Codepage& cp = *findCodepage(id);
    EXPECT_TRUE(cp.fixtureVerified());
    for (const auto& b : j["bytes"]) {
      const auto c = static_cast<uint8_t>(b["byte"].get<int>());
      SCOPED_TRACE(int(c));
      EXPECT_EQ(cp.upper(c), b["upper"].get<int>());
      EXPECT_EQ(cp.lower(c), b["lower"].get<int>());
      EXPECT_EQ(cp.isAlpha(c), b["isalpha"].get<bool>());
      EXPECT_EQ(cp.isUpper(c), b["isupper"].get<bool>());
      EXPECT_EQ(cp.isLower(c), b["islower"].get<bool>());
      EXPECT_EQ(cp.isDigit(c), b["isdigit"].get<bool>());
      EXPECT_EQ(static_cast<int>(cp.toUnicode(c)), b["unicode"].get<int>());
      // toHex writes lower-case digits here, so the fixture's hex must be lower case too.
      EXPECT_EQ(toHex(translate(std::string(1, static_cast<char>(c)), cp, codepageUTF8())), b["utf8"].get<std::string>());
      EXPECT_EQ(cp.rank(c), b["rank"].get<int>());
      EXPECT_EQ(cp.primary(c), b["primary"].get<int>());
    }
    // One-byte strings: the compare agrees with the ranks.
    for (int x = 0; x < 256; ++x)
      for (int y = 0; y < 256; y += 7) {
        // Stepping y by 7 gives 37 values (0 to 252), so 256 * 37 = 9472 pairs are compared per
        // codepage instead of 65536.
        const std::string a(1, static_cast<char>(x)), bb(1, static_cast<char>(y));
        const int c = cp.compare(a, bb, true);
        const int want = cp.rank(static_cast<uint8_t>(x)) < cp.rank(static_cast<uint8_t>(y)) ? -1
                         : cp.rank(static_cast<uint8_t>(x)) > cp.rank(static_cast<uint8_t>(y)) ? 1 : 0;
        // Only the sign of compare's result matters, so it is reduced to -1, 0 or 1 first. The
        // fatal form stops at the first wrong pair instead of reporting thousands.
        ASSERT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, want) << x << " " << y;
      }
  }
}

TEST(CodepageFixtures, Utf8CaseAndClasses) {
  const nlohmann::json j = testing::loadJson("codepage/cp_utf8.json");
  ASSERT_TRUE(j.is_object());
  const Codepage& cp = codepageUTF8();
  for (const auto& p : j["points"]) {
    const std::string ch = fromHex(p["utf8"].get<std::string>());
    SCOPED_TRACE(p["codepoint"].get<int>());
    EXPECT_EQ(toHex(cp.toUpper(ch)), p["upper_utf8"].get<std::string>());
    EXPECT_EQ(toHex(cp.toLower(ch)), p["lower_utf8"].get<std::string>());
    EXPECT_EQ(cp.firstIsAlpha(ch), p["isalpha"].get<bool>());
    EXPECT_EQ(cp.firstIsUpper(ch), p["isupper"].get<bool>());
    EXPECT_EQ(cp.firstIsLower(ch), p["islower"].get<bool>());
    EXPECT_EQ(ch.size(), p["len"].get<size_t>());
    // size() counts bytes and utf8Length counts characters, so the two expectations differ for a
    // multi-byte character.
    EXPECT_EQ(utf8Length(ch), p["utf8len"].get<size_t>());
  }
}

// Every index order of the word tables: sorting the records' keys with the codepage's compare
// (ties by record number) gives the reference drivers' order.
TEST(CodepageFixtures, IndexOrdersOfWordTables) {
  std::vector<std::string> ids(std::begin(kFixtureIds), std::end(kFixtureIds));
  ids.push_back("UTF8");
  int orders = 0;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const nlohmann::json j = testing::loadJson("codepage/w_" + testing::lower(id) + ".json");
    ASSERT_TRUE(j.is_object());
    const Codepage& cp = *findCodepage(id);
    std::vector<std::pair<uint32_t, std::string>> recs;
    for (const auto& r : j["records"]) recs.emplace_back(r["recno"].get<uint32_t>(), fromHex(r["word_hex"].get<std::string>()));
    for (const auto& o : j["orders"]) {
      SCOPED_TRACE(o["driver"].get<std::string>() + " " + o["tag"].get<std::string>());
      // The fixture gives the index key as expression text; a key mentioning "upper" in any letter
      // case is rebuilt with toUpper, any other uses the word as it is.
      const bool upper = testing::lower(o["key"].get<std::string>()).find("upper") != std::string::npos;
      std::vector<std::pair<uint32_t, std::string>> keyed;
      for (const auto& [recno, word] : recs) keyed.emplace_back(recno, upper ? cp.toUpper(word) : word);
      // The comparator sees only the keys. Equal keys keep the order of the records array, so ties
      // come out by record number only while the fixture lists records in ascending order.
      std::stable_sort(keyed.begin(), keyed.end(),
                       [&](const auto& a, const auto& b) { return cp.compare(a.second, b.second, true) < 0; });
      std::vector<uint32_t> got;
      for (const auto& k : keyed) got.push_back(k.first);
      EXPECT_EQ(got, o["recnos"].get<std::vector<uint32_t>>());
      ++orders;
    }
  }
  // Sixteen listed codepages plus UTF8, with four orders each, make 68. Without this total, a
  // fixture with an empty orders array would pass unnoticed.
  EXPECT_EQ(orders, 17 * 4);
}

TEST(Codepage, CompareRules) {
  const Codepage& sv = *findCodepage("SVWIN");
  // INTERLEAVED: accented and plain A share the primary weight; the accent decides only when
  // nothing else does.
  EXPECT_LT(sv.compare("A", "\xC1", true), 0);
  // The literal is split because "\xC1B" would be read as one longer hex escape. B before C
  // decides here, although the accented A alone sorts after the plain one.
  EXPECT_LT(sv.compare("\xC1" "B", "AC", true), 0);
  const Codepage& el = *findCodepage("ELWIN");
  // Different bytes can compare as 0 even in exact mode, so a zero result does not prove that two
  // strings are identical.
  EXPECT_EQ(el.compare("\xA2", "\xC1", true), 0);  // equal keys
  const Codepage& en = codepageEN();
  // With exact off, a right operand that is a prefix of the left counts as equal. The rule is
  // one-sided: "ab" against "abc" is still less.
  EXPECT_EQ(en.compare("abc", "ab", false), 0);
  EXPECT_GT(en.compare("abc", "ab", true), 0);
  EXPECT_LT(en.compare("ab", "abc", false), 0);
}

TEST(Codepage, Translate) {
  const Codepage& w = *findCodepage("PLWIN");
  const Codepage& d = *findCodepage("PL852");
  const std::string s = "\xA5\xB9";  // Ą ą in Windows-1250
  const std::string t = translate(s, w, d);
  EXPECT_EQ(translate(t, d, w), s);
  EXPECT_EQ(toHex(translate(s, w, codepageUTF8())), "c484c485");
  // The two UTF-8 bytes C4 84 shrink to the single byte A5, so translated text may change length.
  EXPECT_EQ(translate("\xC4\x84x", codepageUTF8(), w), "\xA5x");
}

}  // namespace
}  // namespace orva::xbase
