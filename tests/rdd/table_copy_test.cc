// Copy and sort through small write batches: many batches, memo values partly read ahead and
// partly read at write time, the record-bytes path and the value path, must give the same
// records in the same order as one batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/table_copy.h"
#include "test_util.h"

namespace orva::rdd {
namespace {

using test::ScratchDir;
using xbase::Value;

// Reads a fixture table into plain rows, then copies or sorts it into new tables under several
// flag and batch-size settings and compares each result with those rows. The expected sort order
// comes from a standard stable sort over the rows, independent of the library's own sort. The
// source rows are read once and serve as the reference for every case.
struct Row {
  int64_t age = 0;
  int64_t id = 0;
  std::string notes;
  bool deleted = false;
};

Row rowOf(WorkArea& wa) {
  Value v;
  Row r;
  wa.getField(3, v);
  r.age = v.asInteger();
  wa.getField(8, v);
  r.id = v.asInteger();
  wa.getField(7, v);
  r.notes = std::string(v.str());
  r.deleted = wa.deleted();
  return r;
}

std::vector<Row> rows(WorkArea& wa) {
  std::vector<Row> out;
  for (uint32_t r = 1; r <= wa.lastRec(); ++r) {
    wa.goTo(r);
    out.push_back(rowOf(wa));
  }
  return out;
}

// Keeps the source's field order, so field numbers 3, 7 and 8 mean the same in source and target
// when rowOf reads them.
std::vector<FieldSpec> specOf(WorkArea& wa) {
  std::vector<FieldSpec> out;
  for (int f = 1; f <= wa.fieldCount(); ++f) {
    const FieldInfo i = wa.fieldInfo(f);
    out.push_back({i.name, std::string(1, i.type), static_cast<uint32_t>(i.len), static_cast<uint32_t>(i.dec)});
  }
  return out;
}

TEST(TableCopy, SmallBatchesGiveTheRecordsOfOneBatch) {
  ScratchDir dir;
  TableOpenOptions oo;
  auto src = DbfWorkArea::open(dir.copyFixture("people_cdx", {".dbf", ".fpt"}), "SRC", oo);
  const std::vector<Row> source = rows(*src);
  // Sorted by AGE descending, ties in record order.
  std::vector<size_t> byAge(source.size());
  std::iota(byAge.begin(), byAge.end(), size_t{0});
  // Sorts indexes rather than rows. They are zero-based, so byAge[0] == 4 means that record 5 must
  // come first.
  std::stable_sort(byAge.begin(), byAge.end(), [&](size_t a, size_t b) { return source[a].age > source[b].age; });

  struct Case {
    const char* what;
    bool sort;
    uint16_t flags;
    size_t batchRecords;
  };
  const Case cases[] = {
      {"sort, values, batches of 7", true, 0, 7},
      {"sort, record bytes, batches of 7", true, DBTF_MATCH | DBTF_PUTREC, 7},
      {"sort, one record a batch", true, 0, 0},
      {"copy, record bytes and recall, batches of 100", false, DBTF_MATCH | DBTF_PUTREC | DBTF_RECALL, 100},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TableCreateOptions co;
    co.memoKind = MemoKind::Fpt;
    auto dst = DbfWorkArea::create(dir.file("out" + std::to_string(++n) + ".dbf"), "DST", specOf(*src), co);
    TransInfo info;
    info.flags = k.flags;
    // The limit is in bytes: 7 records of 50 bytes would give 350. Zero records give a limit of 0,
    // which must still move one record at a time.
    info.batchBytes = k.batchRecords * src->recordLength();
    ASSERT_TRUE(prepareTransfer(*src, *dst, info));
    // rows() leaves the source on its last record and a transfer can move it too, so each case
    // starts again from the top.
    src->goTop();
    if (k.sort) sortRecords(*src, *dst, info, {{3, SF_DESCEND}});
    else transRecords(*src, *dst, info);
    const std::vector<Row> got = rows(*dst);
    ASSERT_EQ(got.size(), source.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const Row& want = source[k.sort ? byAge[i] : i];
      ASSERT_EQ(got[i].id, want.id) << i;
      ASSERT_EQ(got[i].notes, want.notes) << i;
      // With DBTF_RECALL the expected mark is false for every row, even for a record deleted in
      // the source.
      ASSERT_EQ(got[i].deleted, want.deleted && (k.flags & DBTF_RECALL) == 0) << i;
    }
  }
}

}  // namespace
}  // namespace orva::rdd
