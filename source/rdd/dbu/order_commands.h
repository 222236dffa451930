// orva-dbu's order commands: index, reindex, seek, walk, and the orders of dump and check.
#pragma once

#include <string>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/order_set.h"

namespace orva::rdd::dbu {

struct OrderOptions {
  std::vector<std::string> bags;  // --index BAG..., opened in this order
  std::string tag, key, forExpr, bag, type;
  std::string top, bottom;
  bool haveTop = false, haveBottom = false;
  bool unique = false, descend = false, soft = false, last = false, deletedOn = false;
};

// Answers whether the word is an option of these commands that takes a value.
bool takesValue(const std::string& option);
// Reads an option at argv[i] (advancing i past its value); false when it is not one.
bool parseOption(int argc, char** argv, int& i, OrderOptions& o);

// Opens every bag of the options on the work area.
OrderSet& openOrders(DbfWorkArea& area, const OrderOptions& o);

bool isOrderCommand(const std::string& cmd);
// Runs index, reindex, seek or walk; answers the exit status.
int runOrderCommand(const std::string& cmd, DbfWorkArea& area, const OrderOptions& o);

}  // namespace orva::rdd::dbu
