/*
 * Makes the index keys of several orders in one pass over a table, either on worker threads or on
 * the caller's. collectBuildKeys picks the path: workers need a large enough table, more than one
 * thread and expressions that read only in-record fields. Both paths make each key through
 * orderKeyOf, so they agree on conditions, codepage and key format. A failed worker pass is thrown
 * away and the caller's thread starts again with new lists.
 */
#include "rdd/key_builder.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "xbase/error.h"
#include "xbase/settings.h"

namespace orva::rdd {

namespace {

constexpr unsigned kMostThreads = 8;
std::atomic<unsigned> gBuildThreads{0};
// Record bytes a worker reads at a time.
constexpr size_t kBlockBytes = 256 * 1024;

[[noreturn]] void keyTypeError() {
  xbase::RuntimeError e(xbase::EG_DATATYPE, 1051, "INDEX");
  e.description = "Key or scope of the wrong type for the order";
  throw e;
}

// The layout field of visible field n (as RecordImage numbers them).
const FieldDesc* visibleField(const DbfLayout& layout, int n) {
  int seen = 0;
  // Hidden fields are passed over without counting: with A, a hidden field and B, number 2 is B.
  // Zero never matches, as counting starts at 1.
  for (const FieldDesc& f : layout.fields)
    if (!f.hidden() && ++seen == n) return &f;
  return nullptr;
}

// Whether a field's value comes from the record bytes alone (not from the memo file).
bool inRecord(const FieldDesc& f) {
  const FieldKind k = f.kind();
  return k != FieldKind::Memo && k != FieldKind::Variant;
}

// Whether an expression can run on a worker: it reads only in-record fields of the table.
bool workerSafe(const xbase::Expression& e, DbfWorkArea& area) {
  // An invalid expression stands for an absent FOR condition, so there is nothing to evaluate.
  if (!e.valid()) return true;
  std::vector<std::string> names;
  if (!e.readsOnlyFields(names)) return false;
  for (const std::string& name : names) {
    const int n = area.fieldIndex(name);
    const FieldDesc* f = n > 0 ? visibleField(area.table().layout(), n) : nullptr;
    if (f == nullptr || !inRecord(*f)) return false;
  }
  return true;
}

// One thread's means of making the keys of every order.
struct KeyMaker {
  struct Plan {
    const OrderTag* tag = nullptr;
    xbase::Expression key, forCondition;
    int field = 0;
  };
  RecordImage image;
  std::vector<Plan> plans;
  std::string key;

  // Compiles its own copies of the expressions when `own` (another thread evaluates them).
  KeyMaker(DbfWorkArea& area, std::span<const BuildOrder> orders, bool own) : image(area) {
    for (const BuildOrder& o : orders) {
      Plan p;
      p.tag = o.tag;
      // Custom orders still get a plan, left without expressions, so that plans[i], orders[i] and
      // keys[i] stay the same order.
      if (!o.tag->facts().custom) {
        p.key = own ? xbase::Expression::compile(o.key->text()) : *o.key;
        if (o.forCondition->valid())
          p.forCondition = own ? xbase::Expression::compile(o.forCondition->text()) : *o.forCondition;
        p.field = keyField(p.key, area);
      }
      plans.push_back(std::move(p));
    }
  }
};

void collectOnCaller(DbfWorkArea& area, std::span<const BuildOrder> orders, RecordImage& image,
                     std::vector<KeyList>& keys) {
  DbfTable& t = area.table();
  std::vector<int> fields;
  for (const BuildOrder& o : orders) fields.push_back(o.tag->facts().custom ? 0 : keyField(*o.key, area));
  std::string key;
  const uint32_t last = t.recCount();
  for (uint32_t n = 1; n <= last; ++n) {
    t.goTo(n);
    image.set(t.recordBuffer(), n);
    for (size_t i = 0; i < orders.size(); ++i) {
      const BuildOrder& o = orders[i];
      // The fields entry of a custom order is only a placeholder; its list stays empty.
      if (!o.tag->facts().custom &&
          orderKeyOf(*o.tag, *o.key, fields[i], *o.forCondition, image, t.codepage(), key))
        keys[i].add(key, n);
    }
  }
}

// Answers false when a worker failed (the lists are then unusable).
bool collectOnWorkers(DbfWorkArea& area, std::span<const BuildOrder> orders, std::vector<KeyList>& keys,
                      unsigned workers) {
  DbfTable& t = area.table();
  const uint32_t last = t.recCount();
  const size_t recordLen = t.layout().header.recordLen;
  // At least 64 records a block, so wide records don't take the lock too often: 100-byte records
  // give 2621 a block, while 8000-byte ones would give 32 and are raised to 64.
  const uint32_t perBlock = static_cast<uint32_t>(std::max<size_t>(64, kBlockBytes / std::max<size_t>(recordLen, 1)));
  for (size_t i = 0; i < orders.size(); ++i)
    if (!orders[i].tag->facts().custom) keys[i].resizeSlots(last);
  // Taken on the caller's thread and assigned inside each worker, because expressions evaluate
  // under the settings of the thread they run on.
  const xbase::ThreadSettings settings = xbase::threadSettings();
  std::mutex reading;  // the table reads on one thread at a time
  // First record not yet handed out; read and advanced only while `reading` is held.
  uint32_t nextFirst = 1;
  std::atomic<bool> failed{false};
  auto work = [&] {
    try {
      xbase::threadSettings() = settings;
      KeyMaker maker(area, orders, true);
      std::vector<uint8_t> block(size_t(perBlock) * recordLen);
      // Relaxed order is enough, as this only stops the other workers early; the result is read
      // after they have joined.
      while (!failed.load(std::memory_order_relaxed)) {
        uint32_t first, count;
        {
          std::lock_guard lock(reading);
          if (nextFirst > last) return;
          first = nextFirst;
          // The last block may be short: with 2621 a block and 20000 records, the eighth starts at
          // 18348 and holds 1653.
          count = std::min(perBlock, last - first + 1);
          nextFirst += count;
          t.readRecords(first, count, block.data());
        }
        for (uint32_t k = 0; k < count; ++k) {
          const RecNo n = first + k;
          maker.image.set(block.data() + size_t(k) * recordLen, n);
          for (size_t i = 0; i < maker.plans.size(); ++i) {
            KeyMaker::Plan& p = maker.plans[i];
            if (p.tag->facts().custom) continue;
            if (!orderKeyOf(*p.tag, p.key, p.field, p.forCondition, maker.image, t.codepage(), maker.key)) {
              // Record n owns slot n - 1, so workers never write the same slot. A skipped slot
              // gets record number 0, which compact() later drops.
              keys[i].skip(n - 1);
              continue;
            }
            // set() can't widen the slots, and widening would move memory other workers are
            // writing. Throwing leads to the caller's pass, where add() does widen.
            if (maker.key.size() > keys[i].width()) throw std::length_error("key wider than its order");
            keys[i].set(n - 1, maker.key, n);
          }
        }
      }
    } catch (...) {
      // An exception leaving a thread's function would end the process, so only the flag gets out;
      // the caller's pass raises the error again.
      failed = true;
    }
  };
  {
    // The inner scope joins the threads on leaving, before `failed` is read and the lists are
    // compacted.
    std::vector<std::jthread> threads;
    for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
  }
  if (failed) return false;
  for (size_t i = 0; i < orders.size(); ++i)
    if (!orders[i].tag->facts().custom) keys[i].compact();
  return true;
}

}  // namespace

void setBuildThreads(unsigned threads) { gBuildThreads = threads; }

unsigned buildThreads() {
  const unsigned set = gBuildThreads.load();
  // A set number is used as it is; the limit of 8 applies only to the default.
  if (set > 0) return set;
  // hardware_concurrency() may answer 0 when it can't tell, which the clamp turns into 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
}

bool orderKeyOf(const OrderTag& tag, const xbase::Expression& key, int field, const xbase::Expression& forCondition,
                RecordImage& image, const xbase::Codepage& tableCodepage, std::string& out) {
  // Tested first, so a record left out never has its key evaluated and `out` keeps its old
  // content.
  if (forCondition.valid() && !forCondition.eval(&image).asLogical()) return false;
  xbase::Value v;
  // A key that is one field: its value is what the engine's field reference gives.
  if (field > 0) image.getField(field, v);
  else key.evalInto(&image, v);
  // Strings arrive in the active codepage but index keys are stored in the table's. Codepages are
  // compared by address, so the same object skips the translation.
  if (v.isString() && &tableCodepage != &xbase::activeCodepage())
    v = xbase::Value::string(xbase::translate(v.str(), xbase::activeCodepage(), tableCodepage));
  if (!tag.makeKey(v, false, out)) keyTypeError();
  return true;
}

int keyField(const xbase::Expression& key, DbfWorkArea& area) {
  const std::string_view name = key.singleField();
  if (name.empty()) return 0;
  const int n = area.fieldIndex(name);
  const FieldDesc* f = n > 0 ? visibleField(area.table().layout(), n) : nullptr;
  // Memo and variant fields answer 0, which sends the key through the expression engine.
  return f != nullptr && inRecord(*f) ? n : 0;
}

std::vector<KeyList> collectBuildKeys(DbfWorkArea& area, std::span<const BuildOrder> orders, RecordImage& image,
                                      bool* onWorkers) {
  if (onWorkers) *onWorkers = false;
  DbfTable& t = area.table();
  const uint32_t last = t.recCount();
  auto fresh = [&] {
    std::vector<KeyList> keys;
    for (const BuildOrder& o : orders) {
      keys.emplace_back(o.tag->facts().keyLength);
      if (!o.tag->facts().custom) keys.back().reserve(last);
    }
    return keys;
  };
  bool parallel = last >= kParallelBuildRecords;
  // One order that is not worker-safe keeps the whole build on the caller's thread; custom orders
  // don't count, having no keys to evaluate.
  for (const BuildOrder& o : orders)
    parallel = parallel && (o.tag->facts().custom || (workerSafe(*o.key, area) && workerSafe(*o.forCondition, area)));
  const unsigned workers = buildThreads();
  if (parallel && workers > 1) {
    std::vector<KeyList> keys;
    // No reserve here, as resizeSlots() sizes these lists.
    for (const BuildOrder& o : orders) keys.emplace_back(o.tag->facts().keyLength);
    if (collectOnWorkers(area, orders, keys, workers)) {
      if (onWorkers) *onWorkers = true;
      return keys;
    }
  }
  std::vector<KeyList> keys = fresh();
  collectOnCaller(area, orders, image, keys);
  return keys;
}

}  // namespace orva::rdd
