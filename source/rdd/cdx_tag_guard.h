// Scope of one tag operation: holds the bag lock (a no-op for exclusive bags), picks up a
// header another program changed, and trims the page cache when the outermost operation
// ends. Internal to the tag implementation.
#pragma once

#include <exception>

#include "rdd/cdx_tag.h"
#include "rdd/db_error.h"

namespace orva::rdd {

class CdxTag::Guard {
 public:
  Guard(CdxTag& tag, bool write) : tag_(tag) {
    if (write && tag.store_.readOnly()) throw DbError(xbase::EG_READONLY, kEdbfReadOnly, "Index is read-only", tag.store_.path());
    tag.store_.lock(write);
    if (tag.headerEpoch_ != tag.store_.externalEpoch()) {
      try {
        tag.header_ = tag.store_.readHeader(tag.headerOffset_);
      } catch (...) {
        tag.store_.unlock();
        throw;
      }
      tag.headerEpoch_ = tag.store_.externalEpoch();
    }
  }
  ~Guard() noexcept(false) {
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        tag_.store_.unlock();
      } catch (...) {
      }
      return;
    }
    tag_.store_.unlock();
    if (!tag_.store_.locked()) tag_.store_.trim();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  CdxTag& tag_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace orva::rdd
