// The reference runtime's NTX files read by our order layer: every order's description,
// walk and key count, every seek and scope of the manifests.
#include <gtest/gtest.h>

#include "order_test_util.h"
#include "rdd/dbf_work_area.h"
#include "xbase/codepage.h"

namespace orva::rdd::test {
namespace {

// Opens tables and index files written by the reference runtime and checks that our order layer
// gives the answers in their manifests. openFixture copies the files, opens the table and adds the
// index files; checkOrders then compares descriptions, walks and positions, while the seek and
// scope tests focus one order per case and look at where the work area lands. The codepage tests
// also change settings of the thread, which the tests after them share, and set the codepage to
// "EN" at their end. Members are destroyed in reverse, so the work area goes before the directory
// holding its files.
struct OpenTable {
  ScratchDir dir;
  std::unique_ptr<DbfWorkArea> wa;
  OrderSet* orders = nullptr;
};

// Copies a fixture table with its memo and index files and opens it with every order.
std::unique_ptr<OpenTable> openFixture(const std::string& folder, const std::string& table, const std::string& memoExt,
                                       const nlohmann::json& bags, const std::string& codepage = "") {
  auto t = std::make_unique<OpenTable>();
  std::string src = std::string(ORVA_FIXTURES_DIR) + "/" + folder + "/";
  std::vector<std::string> files{table + ".dbf"};
  // An empty memoExt means that the table has no memo file to copy.
  if (!memoExt.empty()) files.push_back(table + memoExt);
  for (const auto& b : bags) files.push_back(b.get<std::string>());
  for (const auto& f : files)
    std::filesystem::copy_file(src + f, t->dir.file(f), std::filesystem::copy_options::overwrite_existing);
  TableOpenOptions oo;
  oo.driver = Driver::Ntx;
  oo.codepage = codepage;
  t->wa = DbfWorkArea::open(t->dir.file(table + ".dbf"), "T", oo);
  t->orders = &OrderSet::attach(*t->wa);
  // Added in the caller's sequence, because checkOrders compares each order's number with the
  // manifest's n.
  for (const auto& b : bags) t->orders->addBag(t->dir.file(b.get<std::string>()));
  return t;
}

std::vector<uint32_t> recnos(const nlohmann::json& a) { return a.get<std::vector<uint32_t>>(); }

// Asks for each order's description by number, then focuses it and tests count, walks and
// positions through the focus. A wrong order number ends this function, so later orders go
// unchecked, but the calling test continues.
void checkOrders(OpenTable& t, const nlohmann::json& orders) {
  for (const auto& o : orders) {
    SCOPED_TRACE(o["tag"].get<std::string>());
    int n = t.orders->find(xbase::Value::string(o["tag"].get<std::string>()));
    ASSERT_EQ(n, o["n"].get<int>());
    WorkArea& wa = *t.wa;
    xbase::Value num = xbase::Value::integer(n);
    EXPECT_EQ(wa.orderInfo(DBOI_EXPRESSION, num).str(), o["key"].get<std::string>());
    // The condition and the key details are compared only where the manifest records them.
    if (o.contains("for")) {
      EXPECT_EQ(wa.orderInfo(DBOI_CONDITION, num).str(), o["for"].get<std::string>());
    }
    if (o.contains("keytype")) {
      EXPECT_EQ(wa.orderInfo(DBOI_KEYTYPE, num).str(), o["keytype"].get<std::string>());
      EXPECT_EQ(wa.orderInfo(DBOI_KEYSIZE, num).asInteger(), o["keysize"].get<int>());
      EXPECT_EQ(wa.orderInfo(DBOI_KEYDEC, num).asInteger(), o["keydec"].get<int>());
      EXPECT_EQ(wa.orderInfo(DBOI_UNIQUE, num).asLogical(), o["unique"].get<bool>());
      EXPECT_EQ(wa.orderInfo(DBOI_ISDESC, num).asLogical(), o["descending"].get<bool>());
      EXPECT_EQ(wa.orderInfo(DBOI_CUSTOM, num).asLogical(), o["custom"].get<bool>());
    }
    // The bag name is expected without its extension: "name.ntx" gives "name".
    EXPECT_EQ(wa.orderInfo(DBOI_BAGNAME, num).str(), std::filesystem::path(o["bag"].get<std::string>()).stem().string());
    // From here on orderInfo gets no order number and answers for the focused order.
    t.orders->setFocus(n);
    EXPECT_EQ(wa.orderInfo(DBOI_KEYCOUNT).asInteger(), o["keycount"].get<int64_t>());
    std::vector<uint32_t> want = recnos(o["recnos"]);
    EXPECT_EQ(walk(wa), want);
    // Walking back must visit the same records in opposite sequence: if forward is 3, 1, 2, back
    // is 2, 1, 3 and equals it once reversed.
    std::vector<uint32_t> back = walkBack(wa);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    // Key positions and going to them, sampled.
    for (size_t i = 0; i < want.size(); i += 1 + want.size() / 40) {
      // Positions count from 1, hence i + 1. The step is 1 + size / 40: an order of 500 keys is
      // tested at every 13th, one of fewer than 40 keys at each.
      wa.goTo(want[i]);
      EXPECT_EQ(wa.orderInfo(DBOI_POSITION).asInteger(), static_cast<int64_t>(i + 1));
      // Moves off the record first, so that reaching want[i] is the work of the position call and
      // not a leftover of the goTo above.
      wa.goTo(1);
      EXPECT_TRUE(wa.orderInfo(DBOI_POSITION, xbase::Value(), xbase::Value::integer(static_cast<int64_t>(i + 1))).asLogical());
      EXPECT_EQ(wa.recno(), want[i]);
    }
  }
}

TEST(NtxFixture, PeopleOrdersWalkAndCountAsTheReference) {
  auto m = readJson(fixture("people_ntx.json"));
  nlohmann::json bags = nlohmann::json::array();
  for (const auto& o : m["orders"]) bags.push_back(o["bag"]);
  auto t = openFixture("tables", "people_ntx", ".dbt", bags);
  checkOrders(*t, m["orders"]);
}

TEST(NtxFixture, PeopleSeeksAsTheReference) {
  auto m = readJson(fixture("people_ntx.json"));
  nlohmann::json bags = nlohmann::json::array();
  for (const auto& o : m["orders"]) bags.push_back(o["bag"]);
  auto t = openFixture("tables", "people_ntx", ".dbt", bags);
  WorkArea& wa = *t->wa;
  // The manifest gives the record number at end of file as one past the last record: 501 for a
  // table of 500. The comparison below puts this number in whenever eof is set.
  uint32_t phantom = wa.lastRec() + 1;
  for (const auto& s : m["seeks"]) {
    SCOPED_TRACE(s["id"].get<std::string>());
    t->orders->setFocus(t->orders->find(xbase::Value::string(s["tag"].get<std::string>())));
    DeletedOn deleted(s["deleted_on"].get<bool>());
    // Each seek starts from the same record, so its result can't depend on where the previous one
    // stopped.
    wa.goTo(1);
    bool found = wa.seek(manifestKey(s["key"]), s["soft"].get<bool>(), s["last"].get<bool>());
    EXPECT_EQ(found, s["found"].get<bool>());
    EXPECT_EQ(wa.eof(), s["eof"].get<bool>());
    EXPECT_EQ(wa.bof(), s["bof"].get<bool>());
    EXPECT_EQ(wa.eof() ? phantom : wa.recno(), s["recno"].get<uint32_t>());
  }
}

TEST(NtxFixture, PeopleScopesAsTheReference) {
  auto m = readJson(fixture("people_ntx.json"));
  nlohmann::json bags = nlohmann::json::array();
  for (const auto& o : m["orders"]) bags.push_back(o["bag"]);
  auto t = openFixture("tables", "people_ntx", ".dbt", bags);
  WorkArea& wa = *t->wa;
  uint32_t phantom = wa.lastRec() + 1;
  for (const auto& s : m["scopes"]) {
    SCOPED_TRACE(s["id"].get<std::string>());
    t->orders->setFocus(t->orders->find(xbase::Value::string(s["tag"].get<std::string>())));
    DeletedOn deleted(s["deleted_on"].get<bool>());
    // True sets the top of the scope and false the bottom; an empty Value leaves that end open.
    t->orders->setScope(true, s["top"].is_null() ? xbase::Value() : manifestKey(s["top"]));
    t->orders->setScope(false, s["bottom"].is_null() ? xbase::Value() : manifestKey(s["bottom"]));
    // With a scope set, the key count covers only the keys within it, as the walk does.
    EXPECT_EQ(wa.orderInfo(DBOI_KEYCOUNT).asInteger(), s["keycount"].get<int64_t>());
    EXPECT_EQ(walk(wa), recnos(s["recnos"]));
    wa.goBottom();
    EXPECT_EQ(wa.eof() ? phantom : wa.recno(), s["gobottom_recno"].get<uint32_t>());
    // All cases share one open table, and a later case may focus the same order, so both ends are
    // cleared again.
    t->orders->setScope(true, xbase::Value());
    t->orders->setScope(false, xbase::Value());
  }
}

TEST(NtxFixture, TypesOrdersAsTheReference) {
  auto m = readJson(fixture("types_ntx.json"));
  nlohmann::json bags = nlohmann::json::array();
  for (const auto& o : m["orders"]) bags.push_back(o["bag"]);
  auto t = openFixture("tables", "types_ntx", ".dbt", bags);
  checkOrders(*t, m["orders"]);
}

// The parameter is the id of a word table, the part of its manifest's name between "w_" and
// ".json".
class CodepageNtx : public ::testing::TestWithParam<std::string> {};

TEST_P(CodepageNtx, WordOrdersAndSeeksAsTheReference) {
  std::string id = GetParam();
  auto m = readJson(std::string(ORVA_FIXTURES_DIR) + "/codepage/w_" + id + ".json");
  std::string cp = m["codepage"];
  // Set to the table's own codepage, so the key bytes of the manifest can be passed to seek as
  // they are.
  xbase::threadSettings().codepage = cp;
  nlohmann::json bags = nlohmann::json::array(), orders = nlohmann::json::array();
  for (const auto& o : m["orders"])
    if (o["driver"] == "DBFNTX") {
      // The manifest also has entries for other drivers, and its bag names lack the extension. It
      // is added both for openFixture, which copies files by name, and in the order's own copy,
      // where checkOrders takes it off again.
      bags.push_back(o["bag"].get<std::string>() + ".ntx");
      orders.push_back(o);
      orders.back()["bag"] = o["bag"].get<std::string>() + ".ntx";
    }
  auto t = openFixture("codepage", "w_" + id, "", bags, cp);
  checkOrders(*t, orders);
  WorkArea& wa = *t->wa;
  for (const auto& s : m["seeks"]) {
    if (s["driver"] != "DBFNTX") continue;
    SCOPED_TRACE(s["id"].get<std::string>() + " " + s["tag"].get<std::string>());
    t->orders->setFocus(t->orders->find(xbase::Value::string(s["tag"].get<std::string>())));
    // The exact setting is changed for this one seek only and put back before the results are
    // compared.
    bool oldExact = xbase::threadSettings().exact;
    xbase::threadSettings().exact = s["exact"].get<bool>();
    // Keys are kept as hex because JSON text is UTF-8 and can't carry arbitrary codepage bytes.
    bool found = wa.seek(xbase::Value::string(unhex(s["key_hex"])), s["soft"].get<bool>(), s["last"].get<bool>());
    xbase::threadSettings().exact = oldExact;
    EXPECT_EQ(found, s["found"].get<bool>());
    EXPECT_EQ(wa.eof(), s["eof"].get<bool>());
    if (!wa.eof()) {
      EXPECT_EQ(wa.recno(), s["recno"].get<uint32_t>());
    }
  }
  xbase::threadSettings().codepage = "EN";
}

std::vector<std::string> codepageIds() {
  std::vector<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator(std::string(ORVA_FIXTURES_DIR) + "/codepage")) {
    std::string f = e.path().filename().string();
    // Drops 2 characters in front and 5 at the end: "w_plwin.json" has 12, so 5 are taken from
    // offset 2, giving "plwin".
    if (f.rfind("w_", 0) == 0 && e.path().extension() == ".json") ids.push_back(f.substr(2, f.size() - 7));
  }
  // Directory iteration has no set sequence; sorting keeps each id at the same parameter index
  // from run to run.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// No name generator is given, so gtest names these tests by their index in the sorted list; the id
// appears as the parameter value.
INSTANTIATE_TEST_SUITE_P(All, CodepageNtx, ::testing::ValuesIn(codepageIds()));

}  // namespace
}  // namespace orva::rdd::test

namespace orva::rdd::test {
namespace {

// A program working in another codepage than its table's: keys are stored and compared in
// the table's codepage, seek values are translated to it.
TEST(NtxFixture, SeeksTranslateFromTheActiveCodepage) {
  auto m = readJson(std::string(ORVA_FIXTURES_DIR) + "/codepage/w_plwin.json");
  nlohmann::json bags = nlohmann::json::array({"w_plwin.ntx"});
  // The thread works in PL852 while openFixture is told that the table is in PLWIN, so the two
  // differ for every seek below.
  xbase::threadSettings().codepage = "PL852";
  auto t = openFixture("codepage", "w_plwin", "", bags, "PLWIN");
  const xbase::Codepage& table = *xbase::findCodepage("PLWIN");
  const xbase::Codepage& active = *xbase::findCodepage("PL852");
  int checked = 0;
  for (const auto& s : m["seeks"]) {
    // Only seeks that are not exact, on the one order opened here, are used.
    if (s["driver"] != "DBFNTX" || s["tag"] != "W_PLWIN" || s["exact"].get<bool>()) continue;
    SCOPED_TRACE(s["id"].get<std::string>());
    // The manifest has the key in the table's bytes. It is turned into what a PL852 program would
    // pass, and seek must translate it back to land on the expected record.
    std::string key = xbase::translate(unhex(s["key_hex"]), table, active);
    bool found = t->wa->seek(xbase::Value::string(key), s["soft"].get<bool>(), s["last"].get<bool>());
    EXPECT_EQ(found, s["found"].get<bool>());
    if (!t->wa->eof()) {
      EXPECT_EQ(t->wa->recno(), s["recno"].get<uint32_t>());
    }
    ++checked;
  }
  // Guards against a filter that lets too few seeks through, when the loop would pass with little
  // or nothing tested.
  EXPECT_GT(checked, 10);
  xbase::threadSettings().codepage = "EN";
}

}  // namespace
}  // namespace orva::rdd::test
