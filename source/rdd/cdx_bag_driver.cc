// DBFCDX's bag driver, registered with the order layer when the program starts.
#include <filesystem>

#include "rdd/cdx_order_bag.h"
#include "rdd/db_error.h"
#include "rdd/write_journal.h"

namespace orva::rdd {

namespace {

class CdxBagDriver final : public BagDriver {
 public:
  const char* extension() const override { return ".cdx"; }
  bool multiTag() const override { return true; }
  bool productionBag() const override { return true; }
  bool countSkipsDeleted() const override { return true; }

  std::unique_ptr<OrderBag> open(const std::string& path, const BagOpenOptions& options) const override {
    CdxBagOptions o;
    o.shared = options.shared;
    o.readOnly = options.readOnly;
    std::unique_ptr<CdxBag> bag = CdxBag::open(path, o);
    if (options.journal && !options.readOnly && !options.shared) bag->attachJournal(*options.journal);
    return std::make_unique<CdxOrderBag>(std::move(bag), options.codepage);
  }

  // The existing bag of that name (its tags kept), or a new empty one.
  std::unique_ptr<OrderBag> create(const std::string& path, const BagOpenOptions& options) const override {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      try {
        return open(path, options);
      } catch (const DbError& e) {
        // A damaged bag is replaced by the new one, as the reference's create does.
        if (e.genCode() != xbase::EG_CORRUPTION) throw;
      }
    }
    CdxBagOptions o;
    o.shared = options.shared;
    return std::make_unique<CdxOrderBag>(CdxBag::create(path, o), options.codepage);
  }
};

const CdxBagDriver kCdxDriver;
const bool kRegistered = (registerBagDriver(Driver::Cdx, kCdxDriver), true);

}  // namespace

}  // namespace orva::rdd
