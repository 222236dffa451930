// Rebuilds whose keys are made on several threads against the caller's thread alone: the same
// keys and the same index bytes, with keys that follow the caller's settings (date format,
// codepage) and FOR conditions; and keys of one field, read without the expression engine,
// equal to the engine's for every field type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "order_test_util.h"
#include "rdd/dbf_work_area.h"
#include "rdd/key_builder.h"
#include "xbase/settings.h"

namespace orva::rdd::test {
namespace {

using xbase::Value;

// The caller's settings and the build threads as they were, back at the end of a test.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(xbase::threadSettings()) {}
  // The build thread count is not saved: it goes to 0 whatever it was before, while the settings
  // come back from the copy taken at construction.
  ~SettingsGuard() {
    xbase::threadSettings() = saved_;
    setBuildThreads(0);
  }

 private:
  xbase::ThreadSettings saved_;
};

// Sized past kParallelBuildRecords because the key test expects setBuildThreads(4) to put the work
// on workers; a smaller table could leave both runs on the caller's thread and prove nothing.
const uint32_t kRecords = kParallelBuildRecords + 4000;

// Polish letters in the table's codepage (PLWIN): they differ in the program's (PL852).
const char* const kNames[] = {"\xA3\xF3" "d\xBF", "Zag\xF3rze", "\xAC" "d\xBF" "b\xB3o", "Abacki",
                              "\xB9" "ka",        "zebra",        "Ma\xB3" "y",          "ma\xB3" "y"};
const char* const kCities[] = {"Oslo", "oslo", "Rome", "Paris", "Kyiv", "Lodz"};

// Record i: blank and negative numbers, empty dates and deleted records among the others.
void fill(DbfWorkArea& wa, uint32_t i, int32_t day0) {
  // Name and number both repeat every 1000 records (1 and 1001 both take kNames[1] and 919), so
  // the NAME order holds equal keys whose record order must also match between builds.
  wa.putField(1, Value::string(std::string(kNames[i % 8]) + " " + std::to_string(i * 7919 % 1000)));
  wa.putField(2, Value::string(kCities[i % 6]));
  if (i % 11 != 0) wa.putField(3, Value::integer((i * 7) % 100));
  // Every thirteenth record is negative: record 13 gives 13 * 7919 = 102947, stored as -1029.47.
  wa.putField(4, Value::numberDec((i % 13 == 0 ? -1.0 : 1.0) * ((i * 7919) % 1000000) / 100.0, 2));
  if (i % 9 != 0) wa.putField(5, Value::date(day0 + (i * 37) % 20000));
  wa.putField(6, Value::logical(i % 3 != 0));
  if (i % 17 == 0) wa.deleteRecord();
}

struct OrderDef {
  const char* tag;
  const char* key;
  const char* forExpr;
  bool unique, descending;
};
// Positions matter here: tags are looked up as index + 1, and the key test reads entries 4
// (CITYAGE) and 5 (DAYNAME) by number, so a new order belongs at the end.
const OrderDef kOrders[] = {
    {"NAME", "NAME", "", false, false},
    {"SALARY", "SALARY", "", false, true},
    {"BORN", "BORN", "", false, false},
    {"ACTIVE", "ACTIVE", "", false, false},
    {"CITYAGE", "UPPER(CITY)+STR(AGE,3)", "AGE > 20 .AND. !DELETED()", false, false},
    {"DAYNAME", "DTOC(BORN)+LEFT(NAME,4)", "", false, false},
    {"CITY", "CITY", "", true, false},
};

class ParallelBuild : public ::testing::TestWithParam<Driver> {
 protected:
  // The table (PLWIN) with every order, written with the build on one thread.
  void SetUp() override {
    setBuildThreads(1);
    TableCreateOptions co;
    co.driver = GetParam();
    // The bytes in kNames are PLWIN, so the active codepage has to be PLWIN while they are stored;
    // openCopy switches it afterwards.
    xbase::threadSettings().codepage = "PLWIN";
    auto wa = DbfWorkArea::create(source_.file("t.dbf"), "T",
                                  {{"NAME", "C", 16, 0}, {"CITY", "C", 8, 0}, {"AGE", "N", 3, 0},
                                   {"SALARY", "N", 10, 2}, {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}},
                                  co);
    const int32_t day0 = xbase::julianFromCivil(1950, 1, 1);
    for (uint32_t i = 1; i <= kRecords; ++i) {
      wa->append();
      fill(*wa, i, day0);
    }
    // Attached after the records are in, so creating an order makes its keys from the whole table
    // rather than one append at a time.
    OrderSet& orders = OrderSet::attach(*wa);
    for (const OrderDef& d : kOrders) {
      OrderCreateRequest r;
      r.tag = d.tag;
      // NTX gets a bag for each order, named after its tag, which openCopy then has to add one by
      // one; for CDX the bag is left unset.
      if (GetParam() == Driver::Ntx) r.bag = d.tag;
      r.keyExpr = d.key;
      r.unique = d.unique;
      r.conditions.forExpr = d.forExpr;
      r.conditions.descending = d.descending;
      r.conditions.additive = true;
      orders.create(r);
    }
    // Closed before any test copies the directory, so that the copies start from finished files.
    wa->close();
  }

  // A copy of the table, opened as a program in PL852 with its own date format opens it.
  std::unique_ptr<DbfWorkArea> openCopy(const ScratchDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(source_.path()))
      std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    // The active codepage now differs from the one given for the file, so character keys depend on
    // both. The new date format likewise changes what DTOC yields for DAYNAME compared with the
    // keys made in SetUp. A worker that missed the caller's settings would make different keys.
    xbase::threadSettings().codepage = "PL852";
    xbase::setDateFormat("dd.mm.yyyy");
    TableOpenOptions oo;
    oo.driver = GetParam();
    oo.codepage = "PLWIN";
    auto wa = DbfWorkArea::open(dir.file("t.dbf"), "T", oo);
    OrderSet& orders = OrderSet::attach(*wa);
    // Bags are added in kOrders order, which keeps tag number i + 1 in step with kOrders[i].
    if (GetParam() == Driver::Ntx)
      for (const OrderDef& d : kOrders) orders.addBag(d.tag);
    return wa;
  }

  static std::map<std::string, std::string> filesOf(const ScratchDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }

  // Constructed before SetUp runs, so it holds the settings as they were before the fixture
  // changes the codepage and date format.
  SettingsGuard settings_;
  ScratchDir source_;
};

TEST_P(ParallelBuild, WorkersMakeTheKeysOfTheCallersThread) {
  ScratchDir dir;
  auto wa = openCopy(dir);
  OrderSet& orders = *static_cast<OrderSet*>(wa->orderLayer());
  // Both vectors are filled completely before build takes pointers to their elements; a later
  // push_back could move the elements and leave those pointers dangling.
  std::vector<xbase::Expression> keys, fors;
  for (const OrderDef& d : kOrders) {
    keys.push_back(xbase::Expression::compile(d.key));
    // An order without a condition still gets an entry, an empty Expression, so that fors[i] stays
    // beside keys[i].
    fors.push_back(*d.forExpr ? xbase::Expression::compile(d.forExpr) : xbase::Expression());
  }
  std::vector<BuildOrder> build;
  for (size_t i = 0; i < keys.size(); ++i) build.push_back({&orders.tag(static_cast<int>(i + 1)), &keys[i], &fors[i]});
  RecordImage image(*wa);
  // Starts as true so that the first check proves the one-thread call itself wrote false.
  bool onWorkers = true;
  setBuildThreads(1);
  std::vector<KeyList> alone = collectBuildKeys(*wa, build, image, &onWorkers);
  EXPECT_FALSE(onWorkers);
  setBuildThreads(4);
  std::vector<KeyList> shared = collectBuildKeys(*wa, build, image, &onWorkers);
  EXPECT_TRUE(onWorkers);
  ASSERT_EQ(shared.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(kOrders[i].tag);
    ASSERT_EQ(shared[i].size(), alone[i].size());
    for (size_t k = 0; k < alone[i].size(); ++k) {
      // Compared position by position, not as sets: the workers' shares have to be joined in the
      // same sequence that one thread produces.
      ASSERT_EQ(shared[i].key(k), alone[i].key(k)) << "key " << k;
      ASSERT_EQ(shared[i].recNo(k), alone[i].recNo(k)) << "key " << k;
    }
  }
  // The FOR condition and the caller's date format took effect on the workers.
  uint32_t selected = 0;
  // Recomputes CITYAGE's FOR condition from the rules in fill. Record 3 has age 21 and counts;
  // record 33 would have 31 but its age is blank; record 34 has 38 but is deleted.
  for (uint32_t i = 1; i <= kRecords; ++i) selected += i % 11 != 0 && (i * 7) % 100 > 20 && i % 17 != 0;
  EXPECT_EQ(shared[4].size(), selected);
  // Key 0 belongs to record 1, born 37 days after 1 January 1950, which is 7 February. The list is
  // still in record order here, and the text shows the dd.mm.yyyy format in use.
  EXPECT_EQ(shared[5].key(0).substr(0, 10), "07.02.1950");
}

// Both copies come from the same source files and differ only in the thread count of the rebuild.
// Each area is closed in its own block before the files are read back.
TEST_P(ParallelBuild, RebuildWritesTheBytesOfOneThread) {
  ScratchDir one, many;
  {
    auto wa = openCopy(one);
    setBuildThreads(1);
    static_cast<OrderSet*>(wa->orderLayer())->rebuild();
    wa->close();
  }
  {
    auto wa = openCopy(many);
    setBuildThreads(4);
    static_cast<OrderSet*>(wa->orderLayer())->rebuild();
    wa->close();
  }
  const auto want = filesOf(one), got = filesOf(many);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, bytes] : want) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.count(name));
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing whole binary files, as
    // EXPECT_EQ would.
    EXPECT_TRUE(got.at(name) == bytes) << "the files differ";
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ParallelBuild, ::testing::Values(Driver::Ntx, Driver::Cdx),
                         [](const auto& p) { return std::string(driverName(p.param)); });

// A key of one field, taken from the record bytes, against the engine's evaluation of it.
TEST(FieldKeys, EqualTheEnginesForEveryType) {
  SettingsGuard settings;
  for (Driver driver : {Driver::Ntx, Driver::Cdx}) {
    for (const char* active : {"PLWIN", "PL852"}) {
      SCOPED_TRACE(std::string(driverName(driver)) + " in " + active);
      ScratchDir dir;
      // Set again on each pass, since the previous pass may have left PL852 active and the name
      // bytes below are PLWIN.
      xbase::threadSettings().codepage = "PLWIN";
      TableCreateOptions co;
      co.driver = driver;
      const std::vector<FieldSpec> fields = {{"NAME", "C", 12, 0}, {"QTY", "N", 8, 0},  {"PRICE", "N", 10, 2},
                                             {"RATE", "N", 6, 3},  {"DAY", "D", 8, 0},  {"OK", "L", 1, 0},
                                             {"COUNT", "I", 4, 0}, {"WHEN", "@", 8, 0}, {"AMOUNT", "B", 8, 2}};
      {
        auto wa = DbfWorkArea::create(dir.file("k.dbf"), "K", fields, co);
        // Values sit at the edges of their fields: 9999999.99 fills all ten places of PRICE, -9.5
        // with three decimals fills the six of RATE, and 2147483647 is the largest four-byte
        // signed integer.
        const std::vector<std::vector<Value>> rows = {
            {Value::string("\xA3\xF3" "d\xBF"), Value::integer(12345), Value::numberDec(-12.5, 2),
             Value::numberDec(0.125, 3), Value::date(xbase::julianFromCivil(2024, 2, 29)), Value::logical(true),
             Value::integer(-7), Value::timestamp(xbase::julianFromCivil(2001, 1, 2), 45296789),
             Value::numberDec(-3.25, 2)},
            {Value::string("zebra"), Value::integer(-42), Value::numberDec(9999999.99, 2), Value::numberDec(-9.5, 3),
             Value::date(xbase::julianFromCivil(1900, 1, 1)), Value::logical(false), Value::integer(2147483647),
             Value::timestamp(xbase::julianFromCivil(1999, 12, 31), 0), Value::numberDec(1e6, 2)},
            {},  // blank: every field empty
        };
        for (const auto& row : rows) {
          wa->append();
          // Bounded by the row, not by the field list, so the empty third row leaves its appended
          // record blank.
          for (size_t f = 0; f < row.size(); ++f) wa->putField(static_cast<int>(f + 1), row[f]);
        }
        OrderSet& orders = OrderSet::attach(*wa);
        for (const FieldSpec& f : fields) {
          OrderCreateRequest r;
          r.tag = f.name;
          if (driver == Driver::Ntx) r.bag = f.name;
          r.keyExpr = f.name;
          r.conditions.additive = true;
          orders.create(r);
        }
        wa->close();
      }
      xbase::threadSettings().codepage = active;
      TableOpenOptions oo;
      oo.driver = driver;
      oo.codepage = "PLWIN";
      auto wa = DbfWorkArea::open(dir.file("k.dbf"), "K", oo);
      OrderSet& orders = OrderSet::attach(*wa);
      if (driver == Driver::Ntx)
        for (const FieldSpec& f : fields) orders.addBag(f.name);
      RecordImage image(*wa);
      for (size_t f = 0; f < fields.size(); ++f) {
        SCOPED_TRACE(fields[f].name);
        const xbase::Expression key = xbase::Expression::compile(fields[f].name);
        const int field = keyField(key, *wa);
        // Field numbers start at 1, which leaves 0 free: passing 0 to orderKeyOf below asks for
        // the engine's evaluation instead of the direct read.
        ASSERT_EQ(field, static_cast<int>(f + 1));
        const OrderTag& tag = orders.tag(orders.find(Value::string(fields[f].name)));
        for (RecNo n = 1; n <= 3; ++n) {
          wa->goTo(n);
          // The image has to be set after goTo, once the buffer holds record n, and both calls
          // below then read the same bytes.
          image.set(wa->table().recordBuffer(), n);
          std::string fast, engine;
          ASSERT_TRUE(orderKeyOf(tag, key, field, xbase::Expression(), image, wa->table().codepage(), fast));
          ASSERT_TRUE(orderKeyOf(tag, key, 0, xbase::Expression(), image, wa->table().codepage(), engine));
          EXPECT_EQ(fast, engine) << "record " << n;
          // Holds for the blank record too: an empty field still yields a key of full length.
          EXPECT_EQ(fast.size(), tag.facts().keyLength);
        }
      }
    }
  }
}

}  // namespace
}  // namespace orva::rdd::test
