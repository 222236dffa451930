// Records as aligned text columns for people.
#pragma once

#include <string>
#include <vector>

#include "client/table_client.h"

namespace orva::cli {

// One field's value as a person reads it: dates as YYYY-MM-DD, binary numbers decoded, memo
// fields as <memo>, other binary values in hex.
std::string displayValue(const client::FieldDesc& field, const std::string& value);

// A header line, a rule and one line per record; columns as wide as their field (at most 40
// characters, longer values are cut with "~"). The first column is the record number, with "*"
// for a deleted record.
std::string formatRecords(const std::vector<client::FieldDesc>& fields, const std::vector<client::Record>& records);

}  // namespace orva::cli
