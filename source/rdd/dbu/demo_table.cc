/*
 * Writes a table of invented people from a generator with a fixed seed, then indexes it. Records
 * are appended one by one, and each value is drawn from the same generator state, so adding,
 * removing or reordering a draw changes the data that follows. The four orders are created once
 * the records are in, and flush and close come last. A runtime error on the way ends in a message,
 * removal of the table file and status 1.
 */
#include "rdd/dbu/demo_table.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"
#include "xbase/date.h"
#include "xbase/error.h"
#include "xbase/value.h"

namespace orva::rdd::dbu {

namespace {

using xbase::Value;

// The draws below repeat the lengths of these arrays as literals (20, 20, 12 and 5), so change
// both together.
const char* const kFirst[] = {"Anna", "Ben",  "Clara", "David", "Emma",  "Felix", "Greta", "Hugo",
                              "Ines", "Jan",  "Karin", "Lukas", "Maria", "Nils",  "Olga",  "Paul",
                              "Rosa", "Sven", "Tina",  "Viktor"};
const char* const kLast[] = {"Novak",  "Schmidt", "Kowalski", "Rossi",   "Martin", "Jensen", "Horvat",
                             "Ivanov", "Garcia",  "Berg",     "Nagy",    "Costa",  "Dubois", "Fischer",
                             "Larsen", "Popescu", "Silva",    "Weber",   "Young",  "Zeman"};
const char* const kCities[] = {"Amsterdam", "Berlin", "Budapest", "Dublin", "Lisbon", "Madrid",
                               "Oslo",      "Paris",  "Prague",   "Rome",   "Vienna", "Warsaw"};
const char* const kNotes[] = {"Prefers e-mail.", "Call before delivery.", "VIP customer.",
                              "Pays by invoice, 30 days.", "New contact since the spring fair."};

// A small deterministic generator, so that every demo table is the same.
struct Lcg {
  uint64_t s = 20261221;
  uint32_t next(uint32_t n) {
    // The product wraps modulo 2^64. The shift drops the low bits, which vary least in such a
    // generator. Results run from 0 to n - 1, and n must not be 0.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((s >> 33) % n);
  }
};

}  // namespace

int makeDemoTable(const std::string& dir, uint32_t records) {
  const std::string path = (std::filesystem::path(dir) / "people.dbf").string();
  std::error_code ec;
  // Returning here, before the try block, keeps the handler's remove away from a table that was
  // already there.
  if (std::filesystem::exists(path, ec)) {
    std::fprintf(stderr, "orva-dbu: %s exists already\n", path.c_str());
    return 1;
  }
  try {
    const std::vector<FieldSpec> fields = {{"ID", "N", 8, 0},    {"NAME", "C", 30, 0},  {"CITY", "C", 20, 0},
                                           {"AGE", "N", 3, 0},   {"SALARY", "N", 10, 2}, {"BORN", "D", 8, 0},
                                           {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}};
    TableCreateOptions co;
    co.driver = Driver::Cdx;
    co.memoKind = MemoKind::Fpt;
    auto area = DbfWorkArea::create(path, "PEOPLE", fields, co);
    Lcg rng;
    const int32_t born0 = xbase::julianFromCivil(1950, 1, 1);
    for (uint32_t i = 1; i <= records; ++i) {
      area->append();
      const std::string name = std::string(kLast[rng.next(20)]) + ", " + kFirst[rng.next(20)];
      area->putField(1, Value::integer(i));
      area->putField(2, Value::string(name));
      area->putField(3, Value::string(kCities[rng.next(12)]));
      area->putField(4, Value::integer(18 + rng.next(60)));
      // Cents divided by 100: a draw of 1234567 gives 12545.67, and the range is 200.00 to
      // 80199.99.
      area->putField(5, Value::number(static_cast<double>(20000 + rng.next(8000000)) / 100.0, 7, 2));
      area->putField(6, Value::date(born0 + static_cast<int32_t>(rng.next(20000))));
      area->putField(7, Value::logical(rng.next(4) != 0));
      // The note is drawn only for about one record in three; the others keep an unset memo.
      if (rng.next(3) == 0) area->putField(8, Value::string(kNotes[rng.next(5)]));
    }
    OrderSet& orders = OrderSet::attach(*area);
    const struct {
      const char* tag;
      // STR turns the age into text of fixed width, so the joined key sorts by city, then by age.
      const char* key;
    } tags[] = {{"ID", "ID"}, {"NAME", "UPPER(NAME)"}, {"CITY", "UPPER(CITY)+STR(AGE,3)"}, {"BORN", "BORN"}};
    for (const auto& t : tags) {
      OrderCreateRequest r;
      r.tag = t.tag;
      r.keyExpr = t.key;
      r.conditions.additive = true;
      orders.create(r);
    }
    area->flush();
    area->close();
  } catch (const xbase::RuntimeError& e) {
    std::fprintf(stderr, "orva-dbu: cannot write the demo table: %s\n", e.what());
    // Unwinding has already destroyed the area. The error_code overload keeps a failed removal
    // from throwing out of the handler.
    std::filesystem::remove(path, ec);
    return 1;
  }
  std::printf("%s: %u records, orders ID, NAME, CITY, BORN\n", path.c_str(), records);
  return 0;
}

}  // namespace orva::rdd::dbu
