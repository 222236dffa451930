// The table of bag drivers by table driver, filled by each index format as the program
// starts (see ntx_bag_driver.cc, cdx_bag_driver.cc).
#include <array>

#include "rdd/db_error.h"
#include "rdd/order_set.h"

namespace orva::rdd {

namespace {

constexpr size_t kDrivers = static_cast<size_t>(Driver::Cdx) + 1;

// Written only by static initializers, before main: lookups need no lock.
std::array<const BagDriver*, kDrivers>& drivers() {
  static std::array<const BagDriver*, kDrivers> table{};
  return table;
}

}  // namespace

const BagDriver& bagDriverFor(Driver driver) {
  const BagDriver* d = drivers()[static_cast<size_t>(driver)];
  if (d == nullptr) throw DbError(xbase::EG_UNSUPPORTED, 0, "No index driver linked in for this table driver");
  return *d;
}

void registerBagDriver(Driver driver, const BagDriver& bagDriver) {
  drivers()[static_cast<size_t>(driver)] = &bagDriver;
}

}  // namespace orva::rdd
