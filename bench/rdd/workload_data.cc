/*
 * Derives every field value of a benchmark record from its number alone, so repeated runs and both
 * drivers get the same data. createWorkloadTable appends records 1 to N through fillRecord, which
 * takes name and ID from nameOf and idOf. The workloads call those two again to work out a seek
 * key, or pass numbers above N for names not yet in the table. seconds and report turn a start
 * time into a line of output.
 */
#include "workload_data.h"

#include <cstdio>

#include "xbase/date.h"
#include "xbase/value.h"

namespace orva::rdd::bench {

namespace {

using xbase::Value;

const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "su", "ra", "to", "vi", "an", "el",
                                  "or", "is", "ba", "de", "fu", "go", "hi", "ju", "ku", "ma"};
const char* const kCities[] = {"Amsterdam", "Berlin", "Cairo",   "Dublin", "Essen",  "Florence", "Geneva", "Hamburg",
                               "Istanbul",  "Jakarta", "Kyiv",   "Lisbon", "Madrid", "Nairobi",  "Oslo",   "Paris",
                               "Quebec",    "Rome",    "Sofia",  "Tokyo",  "Utrecht", "Vienna",  "Warsaw", "Xian",
                               "York",      "Zagreb",  "Athens", "Bergen", "Chicago", "Delhi"};

}  // namespace

std::string nameOf(uint64_t i) {
  // Scatters neighbouring i, so appends do not arrive in key order. The lowest four base-20 digits
  // pick the syllables: i = 1 gives 2654435761, digits 1, 8, 9, 4 and "Loanelsu 1". The number at
  // the end keeps names distinct when syllables coincide.
  uint64_t h = (i * 2654435761ull) % 4294967296ull;
  std::string s;
  for (int k = 0; k < 4; ++k) {
    s += kSyllables[h % 20];
    h /= 20;
  }
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s + " " + std::to_string(i);
}

// IDs are distinct for up to 200003 consecutive records, then repeat: 1 and 200004 both give 7919.
int64_t idOf(uint64_t i) { return static_cast<int64_t>((i * 7919) % 200003); }

void fillRecord(DbfWorkArea& wa, uint64_t i, int32_t born0) {
  wa.putField(1, Value::string(nameOf(i)));
  wa.putField(2, Value::string(kCities[i % 30]));
  wa.putField(3, Value::integer(static_cast<int64_t>((i * 7) % 100)));
  const double salary = static_cast<double>((i * 7919) % 10000000) / 100.0;
  // Every 17th salary is negative: record 17 gets -1346.23.
  wa.putField(4, Value::number(i % 17 == 0 ? -salary : salary, 7, 2));
  wa.putField(5, Value::date(born0 + static_cast<int32_t>((i * 37) % 20000)));
  wa.putField(6, Value::logical(i % 3 != 0));
  wa.putField(7, Value::string("memo " + std::to_string(i)));
  wa.putField(8, Value::integer(idOf(i)));
}

std::unique_ptr<DbfWorkArea> createWorkloadTable(const std::string& path, const std::string& alias, Driver driver,
                                                 uint64_t records) {
  TableCreateOptions co;
  co.driver = driver;
  auto wa = DbfWorkArea::create(path, alias,
                                {{"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}, {"AGE", "N", 3, 0}, {"SALARY", "N", 10, 2},
                                 {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}, {"ID", "N", 8, 0}},
                                co);
  const int32_t born0 = xbase::julianFromCivil(1950, 1, 1);
  for (uint64_t i = 1; i <= records; ++i) {
    wa->append();
    fillRecord(*wa, i, born0);
  }
  wa->flush();
  return wa;
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* rdd, const char* workload, const std::string& desc, uint64_t ops, double secs,
            const std::string& extra) {
  // `extra` goes in just before the closing brace, so it must bring its own leading comma.
  std::printf("{\"rdd\":\"%s\",\"workload\":\"%s\",\"desc\":\"%s\",\"ops\":%llu,\"seconds\":%.3f,\"ops_per_sec\":%.1f%s}\n",
              rdd, workload, desc.c_str(), static_cast<unsigned long long>(ops), secs,
              secs > 0 ? static_cast<double>(ops) / secs : 0.0, extra.c_str());
  std::fflush(stdout);
}

}  // namespace orva::rdd::bench
