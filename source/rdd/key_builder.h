// The keys of every order of a rebuild, collected in one pass over the table.
//
// A key that is one field takes the field's value from the record bytes as the expression
// engine would (no evaluation). When every key and FOR condition reads only fields of the
// table that live in the record (no memo, memvar, other area or impure function), blocks of
// records are evaluated on several threads, each with its own record image, its own compiled
// copies of the expressions and a copy of the caller's settings (codepage, date format, EXACT,
// ...); each key lands in its record's slot, so the lists equal a single thread's. Any error
// on a worker drops the parallel pass and the caller's thread evaluates everything again, so
// that errors reach the caller's error handler exactly as before.
// Thread-compatible: the caller holds the work area; workers only read the table's layout.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/key_list.h"
#include "rdd/order_tag.h"
#include "rdd/record_image.h"
#include "xbase/codepage.h"
#include "xbase/expression.h"

namespace orva::rdd {

// Tables of fewer records are built on the caller's thread alone.
constexpr uint32_t kParallelBuildRecords = 20000;

// The threads a rebuild evaluates and sorts keys on: 0 (the default) as many as the machine
// has, at most 8; 1 keeps the whole build on the caller's thread. Process-wide.
void setBuildThreads(unsigned threads);
unsigned buildThreads();

// One order of a rebuild.
struct BuildOrder {
  const OrderTag* tag = nullptr;
  const xbase::Expression* key = nullptr;
  const xbase::Expression* forCondition = nullptr;  // invalid = none
};

// The key of the record in `image` for an order, as index maintenance makes it: false when
// the FOR condition leaves the record out. `field`: the visible field number when the key is
// that one field (read without the engine), else 0. Throws the key type error (1051) when the
// value does not fit the order.
bool orderKeyOf(const OrderTag& tag, const xbase::Expression& key, int field, const xbase::Expression& forCondition,
                RecordImage& image, const xbase::Codepage& tableCodepage, std::string& out);

// The field number orderKeyOf takes for a key expression on `area` (0: evaluate it).
int keyField(const xbase::Expression& key, DbfWorkArea& area);

// keys[i] of orders[i] over records 1..recCount in record order (empty for custom orders).
// `image`: the caller's record image of the area. The current record must have no unwritten
// change. `onWorkers` (optional) tells whether worker threads made the keys.
std::vector<KeyList> collectBuildKeys(DbfWorkArea& area, std::span<const BuildOrder> orders, RecordImage& image,
                                      bool* onWorkers = nullptr);

}  // namespace orva::rdd
