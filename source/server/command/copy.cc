#include "server/command/copy.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "rdd/work_area.h"
#include "server/command/filter.h"
#include "server/command/navigate.h"
#include "server/command/record_text.h"
#include "server/command/replies.h"
#include "server/command/request.h"
#include "server/command/set.h"
#include "server/log.h"
#include "server/protect.h"
#include "server/options.h"
#include "server/registry/area_env.h"
#include "server/registry/area_record.h"
#include "server/registry/filter_plan.h"
#include "server/registry/areas.h"
#include "server/registry/table_registry.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"
#include "server/registry/work_area_set.h"
#include "xbase/expression.h"

namespace orva {

namespace {

constexpr size_t kOrderNameMax = 15;
// Clients from this version get the destination's record after "trans".
constexpr uint16_t kTransRecordVersion = 216;

// Reads the items of a text one by one; an item counts only when a ';' ends it.
class ItemReader {
 public:
  explicit ItemReader(std::string_view text) : text_(text) {}
  bool next(std::string_view& item) {
    const size_t semi = text_.find(';', pos_);
    if (semi == std::string_view::npos) return false;
    item = text_.substr(pos_, semi - pos_);
    pos_ = semi + 1;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

uint32_t number(std::string_view s) {
  uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(n);
}

// "<a>,<b>" as two numbers; false without the comma.
bool numberPair(std::string_view s, uint16_t& a, uint16_t& b) {
  const size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  const uint32_t x = number(s.substr(0, comma)), y = number(s.substr(comma + 1));
  if (x > 0xFFFF || y > 0xFFFF) return false;
  a = static_cast<uint16_t>(x);
  b = static_cast<uint16_t>(y);
  return true;
}

// Pairs are bounded by the text itself: each takes at least four bytes.
template <class F>
void readPairs(ItemReader& r, uint32_t count, F&& add) {
  std::string_view item;
  for (uint32_t i = 0; i < count && r.next(item); ++i) {
    uint16_t a = 0, b = 0;
    if (!numberPair(item, a, b)) break;
    add(a, b);
  }
}

}  // namespace

size_t orvaFillTransInfo(rdd::TransInfo& info, std::string_view text, std::string* forText) {
  info = rdd::TransInfo();
  ItemReader r(text);
  std::string_view item;
  if (!r.next(item)) return r.pos();
  if (std::optional<xbase::Value> b = orva_mkCodeBlock(item.data(), item.size())) info.forBlock = std::move(*b);
  if (forText != nullptr) forText->assign(item);
  if (!r.next(item)) return r.pos();
  if (std::optional<xbase::Value> b = orva_mkCodeBlock(item.data(), item.size())) info.whileBlock = std::move(*b);
  if (!r.next(item)) return r.pos();
  info.next = number(item);
  if (!r.next(item)) return r.pos();
  info.recordId = number(item);
  bool* flags[] = {&info.rest, &info.ignoreFilter, &info.includeDeleted, &info.last,
                   &info.ignoreDuplicates, &info.backward, &info.optimized};
  for (bool* flag : flags) {
    if (!r.next(item)) return r.pos();
    *flag = !item.empty() && item[0] == 'T';
  }
  if (!r.next(item)) return r.pos();
  info.flags = static_cast<uint16_t>(number(item));
  if (!r.next(item)) return r.pos();
  readPairs(r, number(item), [&](uint16_t a, uint16_t b) { info.fields.emplace_back(a, b); });
  return r.pos();
}

std::vector<rdd::SortKey> orvaFillSortKeys(std::string_view text) {
  std::vector<rdd::SortKey> keys;
  ItemReader r(text);
  std::string_view item;
  if (!r.next(item)) return keys;
  readPairs(r, number(item), [&](uint16_t field, uint16_t flags) { keys.push_back({field, flags}); });
  return keys;
}

namespace {

// "optimized": the FOR condition becomes the source's filter for the walk, beside the area's
// own filter unless that is ignored, so that the key ranges of its terms give the walk its
// candidate records. Nothing changes when no order serves a term.
void installFor(AreaRecord* area, rdd::WorkArea* wa, rdd::TransInfo& info, std::string_view forText) {
  std::shared_ptr<FilterPlan> plan = orva_PlanFilter(forText);
  if (!plan) return;
  std::optional<xbase::Value> areaFilter;
  if (!info.ignoreFilter) areaFilter = area->filterBlock;
  wa->setFilter([areaFilter, forBlock = info.forBlock](rdd::WorkArea& a) {
    if (areaFilter) {
      const xbase::Value v = xbase::evalBlock(*areaFilter, {}, &a);
      if (v.isLogical() && !v.asLogical()) return false;
    }
    const xbase::Value v = xbase::evalBlock(forBlock, {}, &a);
    return v.isLogical() && v.asLogical();
  });
  orva_ApplyFilterPlan(*plan, wa);
  info.forInstalled = true;
}

// The source as the copy's scope flags ask: SET DELETED off, the area's filter left out, the
// FOR condition as the filter.
void applyScopeFlags(AreaRecord* area, rdd::WorkArea* wa, rdd::TransInfo& info, std::string_view forText) {
  if (info.includeDeleted) hb_setSetDeleted(false);
  if (info.ignoreFilter) orva_ClearFilter(wa);
  if (info.optimized && rdd::forMayFilter(info)) installFor(area, wa, info, forText);
}

// A failure half way must not leave a half-written table behind. A destination that was
// empty before the copy (the COPY TO and SORT TO case) is emptied again; one that held
// records keeps the records appended so far.
void undoPartialCopy(UserRecord& user, rdd::WorkArea* dst, uint32_t before) {
  if (before != 0 || dst->lastRec() == 0) return;
  const xbase::Value shared = dst->info(rdd::DBI_SHARED);
  if (shared.isLogical() && shared.asLogical()) return;  // other programs may hold it open
  orva_Protected(&user, [&] { dst->zap(); });
}

}  // namespace

void orva_Trans(UserRecord& user, char* params, uint32_t len, bool sort) {
  AreaRecord* srcArea = user.pCurArea;
  rdd::WorkArea* src = hb_rddGetCurrentWorkAreaPointer();
  if (params == nullptr || srcArea == nullptr || src == nullptr) {
    orva_wUsLog(&user, "ERROR! orva_Trans!\r\n", 0);
    return;
  }
  char *order = nullptr, *deleted = nullptr, *dstText = nullptr;
  if (orva_GetParam(params, &order, &deleted, &dstText) < 4) return answer(user, szErr2);
  const uint32_t recNo = number(params);
  const std::string orderName = std::strlen(order) > kOrderNameMax ? std::string() : std::string(order);
  const bool setDeleted = deleted[0] == 'T';
  const uint32_t dstId = number(dstText);
  const size_t copyAt = static_cast<size_t>(dstText - params) + std::strlen(dstText) + 1;
  const std::string_view copyText(params + copyAt, copyAt <= len ? len - copyAt : 0);

  rdd::WorkArea* dst = dstId != 0 ? orva_SelectArea(user, dstId) : nullptr;
  AreaRecord* dstArea = user.pCurArea;
  if (dst == nullptr || dstArea == nullptr) return answer(user, szErr2);
  // The copy appends to the destination: another area's table lock keeps it out, as it keeps
  // out an append (the command table has checked the write right and the server lock).
  if (dstArea->table->fileLocked && !dstArea->ownsFileLock) return answer(user, szErrAppendLock);

  orva_SetUserEnv(&user);
  rdd::TransInfo info;
  std::string forText;
  std::vector<rdd::SortKey> keys;
  bool fits = false;
  if (!orva_Protected(&user, [&] {
        const size_t sortAt = orvaFillTransInfo(info, copyText, &forText);
        if (sort) keys = orvaFillSortKeys(copyText.substr(sortAt));
        fits = rdd::prepareTransfer(*src, *dst, info, sort ? &keys : nullptr);
      })) {
    return answer(user, szErr101);
  }
  if (!fits) return answer(user, szErr2);

  TagEntry* tag = nullptr;
  uint32_t written = 0;
  const uint32_t before = dst->lastRec();
  orva_Protected(&user, [&] {
    orva_SetAreaEnv(&user, srcArea, src, setDeleted, orderName.c_str(), &tag, true);
    applyScopeFlags(srcArea, src, info, forText);
    if (recNo != 0) orva_GotoIf(src, recNo);
    written = sort ? rdd::sortRecords(*src, *dst, info, keys) : rdd::transRecords(*src, *dst, info);
  });
  const bool failed = user.bRuntimeError;
  if (failed) undoPartialCopy(user, dst, before);
  orva_Protected(&user, [&] {
    orva_ClearAreaEnv(src, tag);
    // The area's own filter stays in the work area when areas are not shared.
    if (bNoSaveWA && (info.ignoreFilter || info.forInstalled)) {
      orva_ClearFilter(src);
      orva_SetFilter(&user, srcArea, src);
    }
  });
  if (failed || written > 0) {
    orva_TimeStamp(dstArea->table->lastUpdateDay, dstArea->table->lastUpdateMs);
    ++dstArea->table->writeSeq;
  }
  if (failed) return answer(user, szErr101);
  if (sort || !orva_CheckClientVer(user, kTransRecordVersion)) return answer(user, szOk);
  size_t recLen = 0;
  std::unique_ptr<unsigned char[]> rec = orva_recWithAlloc(dst, user, dstArea, recLen);
  if (!rec || recLen < 5) return answer(user, szOk);
  // The record reply's texts without its 5-byte head.
  std::string reply = "++++;";
  reply.append(reinterpret_cast<const char*>(rec.get()) + 5, recLen - 5);
  answer(user, reply);
}

std::string orvadbEval(UserRecord& user, rdd::WorkArea* wa) {
  if (wa == nullptr || user.pCurArea == nullptr) {
    orva_wUsLog(&user, "ERROR! orvadbEval!\r\n", 0);
    return {};
  }
  // The record reply's length field has three bytes.
  constexpr size_t kMaxTexts = 0xFFFFFE;
  const size_t recLen = orva_recLen(*wa);
  std::string out(10 * recLen + 5, '\0');
  size_t used = 5;
  bool done = false;
  orva_Protected(&user, [&] {
    while (true) {
      if (out.size() - used < recLen + 5) out.resize(out.size() + 10 * recLen);
      const size_t n = orva_rec(user, user.pCurArea, wa, reinterpret_cast<unsigned char*>(out.data()) + used,
                                out.size() - used);
      if (n == 0 || user.bRuntimeError) return;
      used += n;
      if (used - 5 > kMaxTexts) {
        orva_wUsLog(&user, "!ERROR! orvadbEval! the records do not fit one reply\r\n", 0);
        return;
      }
      if (wa->eof()) {
        done = true;
        return;
      }
      wa->skip(1);
    }
  });
  if (!done) return {};
  out.resize(orva_rec_prefix(reinterpret_cast<unsigned char*>(out.data()), used - 5));
  return out;
}

}  // namespace orva
