// The demo table a new installation starts with: people with a memo field and a structural
// CDX bag of several tags, written by our own drivers.
#pragma once

#include <cstdint>
#include <string>

namespace orva::rdd::dbu {

// Creates DIR/people.dbf (.fpt, .cdx) with `records` records; fails when the table exists.
// Answers the process exit status (0 done, 1 failed), with a line on stdout or stderr.
int makeDemoTable(const std::string& dir, uint32_t records);

}  // namespace orva::rdd::dbu
