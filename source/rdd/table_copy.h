// Copying records from one work area into another (COPY TO, APPEND FROM) and sorting them
// into another (SORT TO): the scope rules of the xBase record commands, the field pairs, and
// the sort keys.
//
// The records in scope are chosen first and written afterwards, so an error raised by a FOR
// or WHILE condition leaves the destination untouched, and a destination that is the source
// table itself does not grow under the walk. The write phase reads the chosen records in
// ascending record order, a bounded batch of record images at a time, so that an order in
// focus or the sort keys do not make the source's reads random.
//
// Scope flags: `last` starts the walk at the last record (with `backward`, the walk runs from
// there towards the top); `ignoreDuplicates` keeps the first record of each key: of the order
// in focus for a copy, of the sort keys for a sort; `ignoreFilter` and `includeDeleted` are the
// caller's (they decide the filter and SET DELETED the walk sees).
// Thread-compatible: the calling thread holds both work areas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "xbase/value.h"

namespace orva::rdd {

class WorkArea;

// Transfer flags (DBTF_*).
enum TransFlag : uint16_t { DBTF_MATCH = 0x0001, DBTF_PUTREC = 0x0002, DBTF_RECALL = 0x0004 };
// Sort flags (SF_*).
enum SortFlag : uint16_t { SF_ASCEND = 0x0001, SF_CASE = 0x0002, SF_DESCEND = 0x0004 };

struct TransInfo {
  xbase::Value forBlock;    // nil: every record
  xbase::Value whileBlock;  // nil: no WHILE condition
  uint32_t next = 0;        // 0: no NEXT
  uint32_t recordId = 0;    // 0: no RECORD
  bool rest = false;
  bool ignoreFilter = false, includeDeleted = false, last = false, ignoreDuplicates = false;
  bool backward = false, optimized = false;
  // The FOR condition is left to the source's navigation (a filter the caller installed,
  // with its candidate records): the walk does not evaluate it again.
  bool forInstalled = false;
  uint16_t flags = 0;
  // (source field, destination field), 1-based; empty: the fields of the same name.
  std::vector<std::pair<uint16_t, uint16_t>> fields;
  // Bytes of record images the write phase holds at once (memo values read ahead: twice that).
  size_t batchBytes = size_t{32} << 20;
};

struct SortKey {
  uint16_t field = 0;  // 1-based
  uint16_t flags = 0;
};

// Checks the field pairs (and sort keys) against both tables: numbers in range, and value
// types that the destination field takes. Fills TransInfo::fields when it is empty. False
// when something does not fit; nothing has been written then.
bool prepareTransfer(WorkArea& src, WorkArea& dst, TransInfo& info, const std::vector<SortKey>* keys = nullptr);

// The record numbers in scope, in walk order, starting from the source's current record.
// Raises the conditions' runtime errors.
std::vector<uint32_t> recordsInScope(WorkArea& src, const TransInfo& info);

// Whether the walk may use the FOR condition as the source's filter: no WHILE, NEXT or RECORD
// item depends on the records the FOR condition skips.
bool forMayFilter(const TransInfo& info);

// Appends a copy of each record (field pairs, deletion mark unless DBTF_RECALL) to `dst`.
// With DBTF_PUTREC, tables of one layout and the fields paired with themselves, the record
// bytes are copied as they are; memo values still go into the destination's own memo file.
// Answers the number of records written.
uint32_t transRecords(WorkArea& src, WorkArea& dst, const TransInfo& info);
// As transRecords, in the order of the sort keys (stable: ties keep the walk order).
uint32_t sortRecords(WorkArea& src, WorkArea& dst, const TransInfo& info, const std::vector<SortKey>& keys);

}  // namespace orva::rdd
