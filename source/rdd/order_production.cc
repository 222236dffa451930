// The structural (production) bag of the formats that have one (DBFCDX): the bag named as
// the table, opened with it under SET AUTOPEN and never dropped from the order list by
// ORDLISTCLEAR.
#include <filesystem>

#include "rdd/dbf_header.h"
#include "rdd/order_set.h"
#include "xbase/settings.h"

namespace orva::rdd {

std::string OrderSet::productionPath() const {
  std::filesystem::path p(area_.table().path());
  p.replace_extension(bagDriverFor(area_.table().driver()).extension());
  return p.string();
}

bool OrderSet::isProductionPath(const std::string& path) const {
  if (!bagDriverFor(area_.table().driver()).productionBag()) return false;
  std::error_code ec;
  std::filesystem::path a(path), b(productionPath());
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

// The table header's structural-index flag says whether the bag belongs to the table: a
// file of that name beside a table without the flag (left from an earlier table of the
// same name) is not opened, and the first order created replaces it.
void OrderSet::openProductionBag() {
  if (!bagDriverFor(area_.table().driver()).productionBag() || !xbase::threadSettings().autopen) return;
  if (!(area_.table().layout().header.tableFlags & kTableFlagStructuralIndex)) return;
  std::string path = productionPath();
  std::error_code ec;
  // A flagged table whose bag is gone opens without it.
  if (!std::filesystem::exists(path, ec)) return;
  addBag(path, true);
}

void OrderSet::discardStaleProductionBag(const std::string& path) const {
  const DbfTable& table = area_.table();
  if (!bagDriverFor(table.driver()).productionBag() || (table.layout().header.tableFlags & kTableFlagStructuralIndex))
    return;
  std::error_code ec;
  if (std::filesystem::equivalent(productionPath(), path, ec)) std::filesystem::remove(path, ec);
}

}  // namespace orva::rdd
