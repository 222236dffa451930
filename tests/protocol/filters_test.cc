// Filters over the protocol: which filters the server takes ("setf"), which records a
// filtered walk meets (checked against the golden manifest's values), run-time errors inside a
// filter, and the client's date settings applied to the expressions the server evaluates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "manifest_walk.h"

namespace orva::testing {
namespace {

using client::Table;
using nlohmann::json;

std::string setf(client::Connection& c, const Table& t, const std::string& filter) {
  return ask(c, "setf;" + std::to_string(t.areaId()) + ";" + filter + ";");
}

// The manifest's records (in record order) that `keep` selects.
std::vector<uint32_t> select(const json& m, const std::function<bool(const json& fields)>& keep,
                             const std::vector<uint32_t>& order = {}) {
  std::vector<uint32_t> out;
  const json& recs = m["records"];
  if (order.empty()) {
    for (const json& r : recs)
      if (keep(r["f"])) out.push_back(r["recno"].get<uint32_t>());
  } else {
    for (uint32_t n : order)
      if (keep(recs[n - 1]["f"])) out.push_back(n);
  }
  return out;
}

double age(const json& f) { return f[2]["v"].get<double>(); }

TEST(Filters, TheServerTakesOnlyFiltersItCanEvaluate) {
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  struct Case {
    std::string filter, reply;
  } cases[] = {
      {"FIELD->NAME = 'A'", "++"},
      {"field->AGE > 30 .AND. FIELD->ACTIVE", "++"},
      {"CUST->NAME = 'A'", "-012"},
      {"M->X > 1", "-012"},
      {"(AGE > 1)->NAME = 'A'", "-012"},
      {"NAME = 'A' .AND. nLimit > 1", "-012"},  // the second operand is no logical
      {"nLimit > 1 .AND. NAME = 'A'", "-012"},  // the trial evaluation fails
      {"UPPER(NAME) = 'A' .AND. (AGE > 20 .OR. ACTIVE)", "++"},
      {"AGE > 20 .AND. SUBSTR(NAME, 1, 1)", "-012"},
      {"((((AGE > 1))))", "++"},
      {"(((((AGE > 1)))))", "-012"},
      {"AGE > 1)", "-012"},
      {"NAME", "++"},  // a character value: only run-time errors reject
      {"AGE > 'x'", "-012"},
      {"AGE >", "-012"},
      {"NOSUCHFUNC(AGE)", "-012"},
      {"'a;b' $ NAME .OR. AGE = 1", "++"},  // ";" inside the text: only the last one ends it
      {"", "++"},
  };
  for (const Case& k : cases) EXPECT_EQ(setf(c, t, k.filter), k.reply) << k.filter;
  // A huge filter is refused cleanly (its tree is deeper than the compiler takes) and the
  // area takes the next one.
  std::string huge = "AGE > 1";
  for (int i = 0; i < 3000; ++i) huge += " .AND. AGE > 1";
  EXPECT_EQ(setf(c, t, huge), "-012");
  EXPECT_EQ(setf(c, t, "AGE > 1"), "++");
  const std::string id = std::to_string(t.areaId());
  EXPECT_EQ(ask(c, "setf;" + id + ";AGE > 1"), "-002");
  EXPECT_EQ(ask(c, "setf;" + id + ";"), "-002");
}

TEST(Filters, FilteredWalksMeetExactlyTheRecordsThatQualify) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  const std::string id = std::to_string(t.areaId());
  std::vector<uint32_t> byAge;
  for (const json& o : m["orders"])
    if (o["tag"] == "AGE") byAge = o["recnos"].get<std::vector<uint32_t>>();
  struct Case {
    std::string filter;
    std::function<bool(const json&)> keep;
  } cases[] = {
      {"AGE >= 30 .AND. AGE < 35", [](const json& f) { return age(f) >= 30 && age(f) < 35; }},
      {"ACTIVE .AND. SALARY > 50000", [](const json& f) { return f[5]["v"].get<bool>() && f[3]["v"].get<double>() > 50000; }},
      {"UPPER(NAME) = 'MA' .AND. (AGE < 40)", [](const json& f) {
         std::string name = f[0].contains("v") ? f[0]["v"].get<std::string>() : fromHex(f[0]["hex"].get<std::string>());
         for (char& ch : name) if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
         return name.rfind("MA", 0) == 0 && age(f) < 40;
       }},
      {"BORN >= STOD('19800101') .AND. 1990 > YEAR(BORN)", [](const json& f) {
         const std::string d = f[4]["v"].get<std::string>();
         return d >= "19800101" && d < "19900101";
       }},
      {"LEFT(CITY, 1) = 'B' .OR. AGE = 18", [](const json& f) {
         return (f[1].contains("v") && f[1]["v"].get<std::string>().substr(0, 1) == "B") || age(f) == 18;
       }},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(setf(c, t, k.filter), "++") << k.filter;
    const std::vector<uint32_t> natural = select(m, k.keep);
    ASSERT_FALSE(natural.empty());
    EXPECT_EQ(walk(t, ""), natural) << k.filter;
    EXPECT_EQ(walk(t, "AGE"), select(m, k.keep, byAge)) << k.filter;
    // Counting in an order counts only the records the filter lets through.
    EXPECT_EQ(ask(c, "ord;" + id + ";01;AGE;;0;"), "+" + std::to_string(natural.size()) + ";") << k.filter;
    // Backwards from the end the last qualifying record comes first.
    ASSERT_TRUE(t.goTo(-2, ""));
    EXPECT_EQ(t.current().recNo, natural.back()) << k.filter;
  }
  // A rejected filter leaves no filter at all, not the previous one.
  ASSERT_EQ(setf(c, t, "AGE = 30"), "++");
  ASSERT_EQ(setf(c, t, "nLimit > 1"), "-012");
  EXPECT_EQ(walk(t, "").size(), 12000u);
}

TEST(Filters, AFilterAnOrderCoversFollowsWritesToTheOrdersKeys) {
  const json m = manifest("people_ntx.json");
  TableServer ts("DEFAULT_DRIVER=NTX\n", {"people_ntx.dbf", "people_ntx.dbt", "age.ntx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  ASSERT_EQ(openBag(c, t, "age.ntx").substr(0, 3), "+1;");
  ASSERT_EQ(setf(c, t, "AGE >= 30 .AND. AGE <= 31"), "++");
  std::vector<uint32_t> expected = select(m, [](const json& f) { return age(f) >= 30 && age(f) <= 31; });
  ASSERT_EQ(walk(t, ""), expected);
  // Another connection moves one record into the range and one out of it.
  const uint32_t out = expected[3];
  uint32_t in = 1;
  while (age(m["records"][in - 1]["f"]) <= 31) ++in;
  auto d = ts.server.connect();
  Table u = openTable(d, "people_ntx");
  ASSERT_TRUE(u.lock(in));
  ASSERT_TRUE(u.update(in, {{3, "31"}}, 0, true));
  ASSERT_TRUE(u.lock(out));
  ASSERT_TRUE(u.update(out, {{3, "77"}}, 0, true));
  expected.erase(std::find(expected.begin(), expected.end(), out));
  expected.insert(std::lower_bound(expected.begin(), expected.end(), in), in);
  EXPECT_EQ(walk(t, ""), expected);
  // An appended record in the range is met too.
  const uint32_t added = u.append({{3, "30"}}, true, true);
  ASSERT_NE(added, 0u);
  expected.push_back(added);
  EXPECT_EQ(walk(t, ""), expected);
  EXPECT_EQ(walk(t, "AGE").size(), expected.size());
}

TEST(Filters, AFilterThatRaisesAnswers101AndTheAreaStaysUsable) {
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  const std::string id = std::to_string(t.areaId());
  // The trial on the current record passes; record 6 on raises a type mismatch.
  ASSERT_TRUE(t.goTo(1));
  ASSERT_EQ(setf(c, t, "IIF(RECNO() > 5, NAME + 1 > 0, .T.)"), "++");
  EXPECT_EQ(ask(c, "skip;" + id + ";1;5;;0;"), "-101");
  EXPECT_EQ(ask(c, "ord;" + id + ";01;NAME;;0;"), "-101");
  // Another connection on the same table walks it whole: the failed command took its filter out.
  auto d = ts.server.connect();
  Table u = openTable(d, "people_cdx");
  EXPECT_EQ(walk(u, "").size(), 12000u);
  // The area itself goes on working: by record number, and with its filter removed.
  ASSERT_TRUE(t.goTo(700));
  EXPECT_EQ(t.current().recNo, 700u);
  ASSERT_EQ(setf(c, t, ""), "++");
  EXPECT_EQ(walk(t, "NAME").size(), 12000u);
}

TEST(Filters, TheClientsDateSettingsApplyToItsExpressions) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"});
  const json& f = m["records"][0]["f"];
  const std::string born = f[4]["v"].get<std::string>();  // YYYYMMDD
  const std::string german = born.substr(6, 2) + "." + born.substr(4, 2) + "." + born.substr(0, 4);
  const std::vector<uint32_t> sameDay = select(m, [&](const json& g) { return g[4]["v"].get<std::string>() == born; });

  auto c = ts.server.connect();
  ASSERT_EQ(ask(c, "intro;2.17;pc;app;;;EN;dd.mm.yyyy;;T;").substr(0, 1), "+");
  Table t = openTable(c, "people_cdx");
  auto d = ts.server.connect();  // the runtime's defaults: mm/dd/yy, century off
  Table u = openTable(d, "people_cdx");
  ASSERT_EQ(setf(c, t, "DTOC(BORN) == '" + german + "'"), "++");
  ASSERT_EQ(setf(d, u, "DTOC(BORN) == '" + german + "'"), "++");
  EXPECT_EQ(walk(t, ""), sameDay);
  EXPECT_TRUE(walk(u, "").empty());
  // Date literals in the client's notation, in a filter and under an order's count.
  ASSERT_EQ(setf(c, t, "BORN = CTOD('" + german + "')"), "++");
  EXPECT_EQ(walk(t, "BORN"), sameDay);
  EXPECT_EQ(ask(c, "ord;" + std::to_string(t.areaId()) + ";01;BORN;;0;"), "+" + std::to_string(sameDay.size()) + ";");
}

}  // namespace
}  // namespace orva::testing
