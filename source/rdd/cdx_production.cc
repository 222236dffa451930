// The structural (production) bag of DBFCDX tables: the bag named as the table, opened with
// it under SET AUTOPEN and never dropped from the order list by ORDLISTCLEAR.
#include <filesystem>

#include "rdd/order_set.h"
#include "xbase/settings.h"

namespace orva::rdd {

std::string OrderSet::productionPath() const {
  std::filesystem::path p(area_.table().path());
  p.replace_extension(bagDriverFor(area_.table().driver()).extension());
  return p.string();
}

bool OrderSet::isProductionPath(const std::string& path) const {
  if (area_.table().driver() != Driver::Cdx) return false;
  std::error_code ec;
  std::filesystem::path a(path), b(productionPath());
  if (std::filesystem::equivalent(a, b, ec)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

void OrderSet::openProductionBag() {
  if (area_.table().driver() != Driver::Cdx || !xbase::threadSettings().autopen) return;
  std::string path = productionPath();
  std::error_code ec;
  // A table flagged as indexed whose bag is gone opens without it, as the reference does
  // when the flag and the file disagree.
  if (!std::filesystem::exists(path, ec)) return;
  addBag(path);
}

}  // namespace orva::rdd
