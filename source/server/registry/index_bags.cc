/*
 * Keeps each table's list of open index bags, each area's list of tags, and the server-wide count
 * of open bags with its peak. Tags refer to bags by position in the table's list, so a closed bag
 * is blanked in place and never erased. Bag and tag names are stored in lower case, and the
 * comparisons here are exact.
 */
#include "server/registry/index_bags.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/registry/area_record.h"
#include "server/registry/user_log.h"
#include "server/registry/user_record.h"

namespace orva {

std::atomic<uint16_t> uiIndexCurr{0};
std::atomic<uint16_t> uiIndexMax{0};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string_view stem(std::string_view name) {
  const size_t sep = name.find_last_of("\\/");
  // The directory goes first, so that a dot in a directory name is not taken for the extension:
  // "a.b/cust" gives "cust".
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  // The result points into the caller's text and must not outlive it.
  return name;
}

int orva_BagCheck(std::string_view a, std::string_view b) { return stem(a) == stem(b) ? 0 : 1; }

int orva_InitIndex(UserRecord* user, const std::string& bagName, const std::string* fullName) {
  if (user == nullptr || user->pCurArea == nullptr) {
    orva_wUsLog(nullptr, "ERROR! ORVA_INITINDEX!\r\n", 0);
    return -1;
  }
  AreaRecord* area = user->pCurArea;
  const std::string name = lower(bagName);
  if (area->table == nullptr || name.empty()) {
    orva_wUsLog(nullptr, "ERROR! ORVA_INITINDEX!!\r\n", 0);
    return -1;
  }
  TableRecord& t = *area->table;
  for (size_t i = 0; i < t.bagCount && i < t.indexBags.size(); ++i) {
    IndexRecord& b = t.indexBags[i];
    if (!b.bagName) continue;  // a closed entry keeps its place
    if (*b.bagName == name) {
      // An area counts once per bag: the count rises only if none of its tags already refers to
      // this bag.
      const bool known = std::any_of(area->tags.begin(), area->tags.end(),
                                     [&](const TagEntry& e) { return e.bag == static_cast<int>(i); });
      if (!known) ++b.areaCount;
      return static_cast<int>(i);
    }
  }
  IndexRecord& b = t.indexBags.emplace_back();
  b.areaCount = 1;
  b.bagName = name;
  // The structural bag carries the table's own stem.
  b.production = t.driver == 0 && t.tableName && orva_BagCheck(*t.tableName, name) == 0;
  if (fullName != nullptr) b.fullName = *fullName;
  ++t.bagCount;
  const uint16_t now = ++uiIndexCurr;
  uint16_t max = uiIndexMax;
  // A failed exchange reloads max, so the loop ends once this count is stored or another thread
  // has recorded one at least as high.
  while (now > max && !uiIndexMax.compare_exchange_weak(max, now)) {
  }
  return static_cast<int>(t.indexBags.size() - 1);
}

unsigned orva_CloseIndex(IndexRecord* bag) {
  if (bag == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_CloseIndex!\r\n", 0);
    return uiIndexCurr;
  }
  // An entry without a name is already closed; leaving here keeps a second call from lowering the
  // count twice.
  if (!bag->bagName) return uiIndexCurr;
  bag->bagName.reset();
  bag->fullName.reset();
  bag->areaCount = 0;
  return --uiIndexCurr;
}

TagEntry* orva_FindTag(AreaRecord* area, const char* name) {
  if (area == nullptr || name == nullptr) {
    orva_wUsLog(nullptr, "ERROR! orva_FindTag!\r\n", 0);
    return nullptr;
  }
  for (TagEntry& t : area->tags)
    if (std::strcmp(t.tagName, name) == 0) return &t;
  return nullptr;
}

bool orva_AddTag(UserRecord* user, int bagIndex, const std::string& name) {
  if (user == nullptr || user->pCurArea == nullptr || user->pCurArea->table == nullptr) return false;
  AreaRecord* area = user->pCurArea;
  TagEntry entry;
  const auto& bags = area->table->indexBags;
  // A position outside the table's list is stored as -1, meaning no bag.
  entry.bag = bagIndex >= 0 && static_cast<size_t>(bagIndex) < bags.size() ? bagIndex : -1;
  // Names are cut to eleven characters, so two that differ only later count as duplicates and the
  // second is refused. The copy adds no terminator; the entry's buffer must already hold a zero
  // after it.
  const std::string cut = lower(name.substr(0, 11));
  std::memcpy(entry.tagName, cut.data(), cut.size());
  if (orva_FindTag(area, entry.tagName) != nullptr) return false;
  area->tags.push_back(std::move(entry));
  return true;
}

}  // namespace orva
