// The key and FOR expressions of a tag, compiled once, evaluated on a work area's current
// record into the tag's key bytes.
// Thread-compatible (one per thread: compiled expressions keep evaluation caches).
#pragma once

#include <optional>
#include <string>

#include "rdd/cdx_tag.h"
#include "xbase/expression.h"
#include "xbase/record_source.h"

namespace orva::rdd {

class CdxKeyEval {
 public:
  // Compiles the tag's expressions and learns the key type from one evaluation on `area`
  // (any record, the phantom one included); sets the tag's key type and collation. Throws
  // the runtime's error for a bad expression, the data-type error for a key of no key type
  // or whose length disagrees with the tag's.
  CdxKeyEval(CdxTag& tag, xbase::RecordSource& area, const xbase::Codepage* codepage);

  char keyType() const { return keyType_; }
  // Whether the current record passes the FOR condition.
  bool accepts(xbase::RecordSource& area) const;
  // The key bytes of the current record (keyLen bytes).
  std::string key(xbase::RecordSource& area) const;
  // key() when the record passes the FOR condition.
  std::optional<std::string> entryKey(xbase::RecordSource& area) const {
    if (!accepts(area)) return std::nullopt;
    return key(area);
  }

 private:
  CdxTag& tag_;
  xbase::Expression keyExpr_;
  xbase::Expression forExpr_;
  char keyType_ = 'C';
};

}  // namespace orva::rdd
