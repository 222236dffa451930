// DBFNTX's bag driver, registered with the order layer when the program starts.
#include "rdd/ntx_tag.h"
#include "rdd/order_set.h"

namespace orva::rdd {

namespace {

class NtxBagDriver final : public BagDriver {
 public:
  const char* extension() const override { return ".ntx"; }
  std::unique_ptr<OrderBag> open(const std::string& path, const BagOpenOptions& options) const override {
    return NtxBag::open(path, options);
  }
  std::unique_ptr<OrderBag> create(const std::string& path, const BagOpenOptions& options) const override {
    return NtxBag::create(path, options);
  }
};

const NtxBagDriver kNtxDriver;
const bool kRegistered = (registerBagDriver(Driver::Ntx, kNtxDriver), true);

}  // namespace

}  // namespace orva::rdd
