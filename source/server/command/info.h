// Table and order information: "dbi" (the table's trigger) and "dboi" (order properties and
// custom-index keys).
#pragma once

#include <cstddef>

namespace orva {

struct UserRecord;

void orva_Info(UserRecord& user, char* params);
// A custom key (binary) may follow the third field: `len` is the parameter length.
void orva_OrderInfo(UserRecord& user, char* params, size_t len);

}  // namespace orva
