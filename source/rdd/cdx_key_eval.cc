/*
 * Binds a tag's key and FOR expressions to a work area and produces key bytes from its current
 * record. Construction comes first, since it fixes the key type that key() encodes with.
 */
#include "rdd/cdx_key_eval.h"

#include "rdd/db_error.h"

namespace orva::rdd {

CdxKeyEval::CdxKeyEval(CdxTag& tag, xbase::RecordSource& area, const xbase::Codepage* codepage)
    : tag_(tag), keyExpr_(xbase::Expression::compile(tag.keyExpr())) {
  if (!tag.forExpr().empty()) forExpr_ = xbase::Expression::compile(tag.forExpr());
  xbase::Value v = keyExpr_.eval(&area);
  keyType_ = cdxKeyType(v);
  if (keyType_ == 0) throw DbError(kEgDataType, kEdbfDataType, "Invalid key type", tag.bagPath());
  uint32_t len = cdxKeyLength(v);
  // Character keys are exempt: their text may vary by record, and encoding pads or cuts it to the
  // tag's length.
  if (keyType_ != 'C' && len != tag.keyLen())
    throw DbError(kEgCorruption, kEdbfCorrupt, "Key length does not match the key type", tag.bagPath());
  tag.setKeyType(keyType_, codepage);
}

bool CdxKeyEval::accepts(xbase::RecordSource& area) const {
  if (!forExpr_.valid()) return true;
  xbase::Value v = forExpr_.eval(&area);
  // A FOR result that is not logical counts as false.
  return v.isLogical() && v.asLogical();
}

std::string CdxKeyEval::key(xbase::RecordSource& area) const {
  xbase::Value v;
  keyExpr_.evalInto(&area, v);
  return cdxEncodeKey(v, keyType_, tag_.keyLen());
}

}  // namespace orva::rdd
