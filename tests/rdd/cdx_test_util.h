// Helpers of the CDX tests: manifest keys as values, a table with its bag open, walks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "rdd/cdx_bag.h"
#include "rdd/cdx_key.h"
#include "rdd/dbf_work_area.h"
#include "xbase/date.h"
#include "xbase/expression.h"
#include "xbase/settings.h"

namespace orva::rdd::test {

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A manifest key ({"t":..,"v"|"hex":..}) as the runtime value.
inline xbase::Value manifestValue(const nlohmann::json& k) {
  std::string t = k.at("t");
  if (t == "C") return xbase::Value::string(k.contains("hex") ? fromHex(k.at("hex")) : k.at("v").get<std::string>());
  if (t == "N") return xbase::Value::number(k.at("v").get<double>());
  if (t == "D") return xbase::Value::date(xbase::stod(k.at("v").get<std::string>()));
  if (t == "L") return xbase::Value::logical(k.at("v").get<bool>());
  ADD_FAILURE() << "key type " << t;
  return {};
}

// Fixture files copied writable into a scratch directory; answers the table path.
template <typename Dir>
std::string copyWritable(const Dir& dir, const std::string& name, const std::vector<std::string>& exts) {
  std::string dbf = dir.copyFixture(name, exts);
  for (const auto& ext : exts)
    std::filesystem::permissions(dir.file(name + ext), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  return dbf;
}

// A tag's key and FOR expressions evaluated on the current record into its key bytes: what
// the records say the tag holds, computed without the tag. Sets the tag's key type and
// collation from one evaluation.
class TagKeys {
 public:
  TagKeys(CdxTag& tag, DbfWorkArea& area)
      : tag_(tag), key_(xbase::Expression::compile(tag.keyExpr())) {
    if (!tag.forExpr().empty()) for_ = xbase::Expression::compile(tag.forExpr());
    keyType_ = cdxKeyType(key_.eval(&area));
    EXPECT_NE(keyType_, 0) << tag.keyExpr();
    tag.setKeyType(keyType_, &area.table().codepage());
  }
  std::string key(DbfWorkArea& area) const { return cdxEncodeKey(key_.eval(&area), keyType_, tag_.keyLen()); }
  // key() when the record passes the FOR condition.
  std::optional<std::string> entryKey(DbfWorkArea& area) const {
    if (for_.valid()) {
      xbase::Value v = for_.eval(&area);
      if (!v.isLogical() || !v.asLogical()) return std::nullopt;
    }
    return key(area);
  }

 private:
  CdxTag& tag_;
  xbase::Expression key_;
  xbase::Expression for_;
  char keyType_ = 'C';
};

// A table and its bag opened side by side (not through the order layer), with the key
// evaluators of every tag.
struct CdxTable {
  std::unique_ptr<DbfWorkArea> area;
  std::unique_ptr<CdxBag> bag;
  std::vector<std::unique_ptr<TagKeys>> keys;

  CdxTable(const std::string& dbf, const std::string& cdx, const std::string& codepage = "", bool shared = false) {
    TableOpenOptions o;
    o.driver = Driver::Cdx;
    o.codepage = codepage;
    o.shared = shared;
    area = DbfWorkArea::open(dbf, "T", o);
    CdxBagOptions bo;
    bo.shared = shared;
    bag = CdxBag::open(cdx, bo);
    bindKeys();
  }
  void bindKeys() {
    keys.clear();
    for (size_t i = 0; i < bag->tagCount(); ++i)
      keys.push_back(std::make_unique<TagKeys>(bag->tag(i), *area));
  }
  // Record numbers of a walk of the tag in its order (a descending tag walks the tree
  // backward).
  std::vector<uint32_t> walk(size_t tag) {
    CdxTag& t = bag->tag(tag);
    std::vector<uint32_t> out;
    for (auto e = t.descending() ? t.last() : t.first(); e; e = t.descending() ? t.prev(*e) : t.next(*e))
      out.push_back(e->recNo);
    return out;
  }
  // What a fresh build from the records holds, in tree order.
  std::vector<CdxEntry> expectedEntries(size_t tag) {
    std::vector<CdxEntry> all;
    uint32_t n = area->lastRec();
    for (uint32_t r = 1; r <= n; ++r) {
      area->goTo(r);
      if (auto k = keys[tag]->entryKey(*area)) all.push_back({*k, r});
    }
    return all;
  }
};

// The active codepage of the thread for one test.
class CodepageScope {
 public:
  explicit CodepageScope(const std::string& id) : saved_(xbase::threadSettings().codepage) {
    if (!id.empty()) xbase::threadSettings().codepage = id;
  }
  ~CodepageScope() { xbase::threadSettings().codepage = saved_; }

 private:
  std::string saved_;
};

}  // namespace orva::rdd::test
