// "sum" and "group" over the people fixture: totals checked against the records of its manifest,
// under FOR, SET DELETED and a key range, and the replies to items and keys that do not work.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "table_server.h"

namespace orva::testing {
namespace {

using json = nlohmann::json;
using client::Table;

struct Person {
  std::string city;
  int age = 0;
  double salary = 0;
  bool active = false;
  bool deleted = false;
};

std::vector<Person> people() {
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/tables/people_cdx.json");
  const json manifest = json::parse(in);
  std::vector<Person> out;
  for (const json& r : manifest["records"]) {
    Person p;
    p.city = r["f"][1]["v"].get<std::string>();
    p.age = r["f"][2]["v"].get<int>();
    p.salary = r["f"][3]["v"].get<double>();
    p.active = r["f"][5]["v"].get<bool>();
    p.deleted = r["del"].get<bool>();
    out.push_back(p);
  }
  return out;
}

std::string twoDecimals(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

// The "sum" reply for the items "#,SALARY,AGE*2" over the records that `counts` takes.
std::string expectedSum(const std::vector<Person>& all, const std::function<bool(const Person&)>& counts) {
  long n = 0, ages = 0;
  double salaries = 0;
  for (const Person& p : all) {
    if (!counts(p)) continue;
    ++n;
    salaries += p.salary;
    ages += p.age * 2;
  }
  return "+" + std::to_string(n) + "," + twoDecimals(salaries) + "," + std::to_string(ages) + ";";
}

// A key range: length byte and key, twice.
std::string range(const std::string& top, const std::string& bottom) {
  return std::string(1, static_cast<char>(top.size())) + top + std::string(1, static_cast<char>(bottom.size())) + bottom;
}

class Aggregates : public ::testing::Test {
 protected:
  Aggregates() : ts("", {"people_cdx.dbf", "people_cdx.cdx", "people_cdx.fpt"}), c(ts.server.connect()),
                 t(openTable(c, "people_cdx")), id(std::to_string(t.areaId())), all(people()) {}
  std::string sum(const std::string& params) { return askCounted(c, "sum;" + id + ";" + params); }
  std::string group(const std::string& params) { return askCounted(c, "group;" + id + ";" + params); }

  TableServer ts;
  client::Connection c;
  Table t;
  std::string id;
  std::vector<Person> all;
};

TEST_F(Aggregates, SumTotalsFieldsExpressionsAndCountsUnderForDeletedAndRange) {
  struct Case {
    std::string params;
    std::function<bool(const Person&)> counts;
  };
  const std::vector<Case> cases = {
      {";#,SALARY,AGE*2;;N;", [](const Person&) { return true; }},
      {";#,SALARY,AGE*2;;A;", [](const Person& p) { return !p.deleted; }},
      {";#,SALARY,AGE*2;AGE > 40 .AND. ACTIVE;N;", [](const Person& p) { return p.age > 40 && p.active; }},
      {"AGE;#,SALARY,AGE*2;;A;" + range("30", "40"),
       [](const Person& p) { return !p.deleted && p.age >= 30 && p.age <= 40; }},
      // No bottom key: the bottom is the top.
      {"AGE;#,SALARY,AGE*2;ACTIVE;N;" + range("33", ""), [](const Person& p) { return p.age == 33 && p.active; }},
      {"AGE;#,SALARY,AGE*2;;N;", [](const Person&) { return true; }},
      // A FOR that is not logical counts nothing; decimals still show.
      {";#,SALARY,AGE*2;AGE;N;", [](const Person&) { return false; }},
  };
  for (const Case& k : cases) EXPECT_EQ(sum(k.params), expectedSum(all, k.counts)) << k.params;
}

TEST_F(Aggregates, SumAnswersItsErrors) {
  EXPECT_EQ(sum(";#;;"), "-002");
  EXPECT_EQ(sum(";#,SALARY;AGE + NAME > 0;N;"), "-004");  // a run-time error in FOR
  EXPECT_EQ(sum(";#,AGE + NAME;;N;"), "+12000,0;");        // not a numeric expression: stays 0
  // Items are cut at every comma, also inside an expression.
  long ages = 0;
  for (const Person& p : all) ages += p.age;
  EXPECT_EQ(sum(";IIF(AGE < 50, AGE, 0);;N;"), "+0," + std::to_string(ages) + ",0;");
}

TEST_F(Aggregates, GroupAnswersEachKeyInOrderOfFirstAppearance) {
  std::vector<std::string> order;
  std::map<std::string, std::pair<long, double>> totals;
  for (const Person& p : all) {
    if (p.deleted) continue;
    if (!totals.count(p.city)) order.push_back(p.city);
    totals[p.city].first += 1;
    totals[p.city].second += p.salary;
  }
  std::string expected = "+" + std::to_string(order.size()) + ";2;C;";
  for (const std::string& city : order) {
    expected += std::string(1, static_cast<char>(city.size())) + '\0' + city + "," +
                std::to_string(totals[city].first) + "," + twoDecimals(totals[city].second) + ";";
  }
  EXPECT_EQ(group(";CITY;#,SALARY;;A;"), expected + ";");

  // A logical key has at most two groups.
  long on = 0, off = 0;
  for (const Person& p : all) (p.active ? on : off) += 1;
  const std::string t1 = "T," + std::to_string(on) + ";", f1 = "F," + std::to_string(off) + ";";
  EXPECT_EQ(group(";ACTIVE;#;;N;"), "+2;1;L;" + (all[0].active ? t1 + f1 : f1 + t1) + ";");
  // An expression key, and items that are dropped because they are not numeric.
  long old = 0;
  for (const Person& p : all) old += p.age > 50 ? 1 : 0;
  const std::string yes = "T," + std::to_string(old) + ";", no = "F," + std::to_string(all.size() - old) + ";";
  EXPECT_EQ(group(";AGE > 50;UPPER(CITY),#;;N;"), "+2;1;L;" + (all[0].age > 50 ? yes + no : no + yes) + ";");
}

TEST_F(Aggregates, GroupRefusesWhatItCannotTotal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {";CITY;#;;", "-002"},                        // fewer than five fields
      {";CITY;UPPER(CITY),DTOS(BORN);;N;", "-002"},  // no numeric item
      {";NOSUCH(;#;;N;", "-002"},                   // a key that does not compile
      {";CITY;#;AGE + NAME > 0;N;", "-004"},         // a run-time error in FOR
  };
  for (const auto& [params, reply] : cases) EXPECT_EQ(group(params), reply) << params;
}

}  // namespace
}  // namespace orva::testing
