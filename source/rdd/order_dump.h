// Orders in the JSON form of the golden manifests (`orders`), and the order check of
// orva-dbu: every key present once, in order, matching its record.
#pragma once

#include <string>
#include <vector>

#include "rdd/order_set.h"

namespace orva::rdd {

// The `orders` array: n, bag, tag, key, for, keytype, keysize, keydec, unique, descending,
// custom, keycount, recnos (walking top to bottom, SET DELETED off, no scope or filter).
std::string dumpOrdersJson(DbfWorkArea& area, OrderSet& orders);

// The structure of every order's tree (page links, key order, key count): one line per
// damaged order.
std::vector<std::string> checkOrderTrees(OrderSet& orders);

// One line per problem found in the orders' keys against their records (empty when all is well).
std::vector<std::string> checkOrders(DbfWorkArea& area, OrderSet& orders);

}  // namespace orva::rdd
