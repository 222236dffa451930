// Record numbers of a table. Records are numbered 1..lastRec(); past the last record a work
// area stands on the phantom record (a blank record, recno() = lastRec() + 1, EOF). Where a
// driver call takes or answers a record number, 0 has one of three fixed meanings, each named
// here and given with the call: "no record" (a walk or seek that ran off the keys), "the
// current record" (lock, record information) and "every record" (unlock).
#pragma once

#include <cstdint>

namespace orva::rdd {

using RecNo = uint32_t;

inline constexpr RecNo kNoRecord = 0;
inline constexpr RecNo kCurrentRecord = 0;
inline constexpr RecNo kAllLocks = 0;

// recno() of the phantom record of a table of `lastRec` records.
constexpr RecNo phantomRecNo(RecNo lastRec) { return lastRec + 1; }

}  // namespace orva::rdd
