#include "rdd/record_image.h"

#include "rdd/field_codec.h"
#include "xbase/codepage.h"
#include "xbase/error.h"

namespace orva::rdd {

RecordImage::RecordImage(DbfWorkArea& area) : area_(area) {
  const auto& fields = area.table().layout().fields;
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].hidden()) layoutIndex_.push_back(i);
}

void RecordImage::getField(int n, xbase::Value& out) {
  if (n < 1 || n > static_cast<int>(layoutIndex_.size())) throw xbase::RuntimeError(xbase::EG_ARG, 1009, "FIELDGET");
  DbfTable& table = area_.table();
  const DbfLayout& layout = table.layout();
  const FieldDesc& f = layout.fields[layoutIndex_[static_cast<size_t>(n - 1)]];
  FieldKind kind = f.kind();
  if (bytes_ == nullptr || kind == FieldKind::Memo || kind == FieldKind::Variant) {
    area_.getField(n, out);
    return;
  }
  bool translate = kind == FieldKind::Character && !(f.flags & kFieldBinary) &&
                   &table.codepage() != &xbase::activeCodepage();
  if (kind == FieldKind::Character && !translate) {
    out = xbase::Value::stringView(std::string_view(reinterpret_cast<const char*>(bytes_ + f.offset), f.len));
    return;
  }
  FieldValue v = decodeField(layout, f, bytes_);
  using T = FieldValue::Type;
  switch (v.type) {
    case T::Nil: out = xbase::Value(); break;
    case T::Logical: out = xbase::Value::logical(v.logical); break;
    case T::Number:
      out = v.isInteger ? xbase::Value::integer(v.integer, v.width > 0 ? v.width : 10)
                        : xbase::Value::number(v.number, v.width > 0 ? v.width : 10, v.decimals);
      break;
    case T::String:
      out = xbase::Value::string(translate ? xbase::translate(v.bytes, table.codepage(), xbase::activeCodepage())
                                           : v.bytes);
      break;
    case T::Date: out = xbase::Value::date(v.julian); break;
    case T::Timestamp: out = xbase::Value::timestamp(v.julian, v.millis); break;
  }
}

void RecordImage::putField(int, const xbase::Value&) {
  throw xbase::RuntimeError(xbase::EG_READONLY, 1025, "FIELDPUT");
}

xbase::RecordSource* RecordImage::areaByAlias(std::string_view alias) {
  if (alias.empty()) return this;
  xbase::RecordSource* other = area_.areaByAlias(alias);
  return other == &area_ ? this : other;
}

}  // namespace orva::rdd
