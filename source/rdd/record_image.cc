/*
 * Answers field values from a record's raw bytes, and passes to the work area what it does not
 * take from them: every field while no bytes are set, and memo and variant fields unless the image
 * follows its own block references. Visible field numbers are mapped to layout positions once, in
 * the constructor. Writing is refused.
 */
#include "rdd/record_image.h"

#include "rdd/field_codec.h"
#include "xbase/codepage.h"
#include "xbase/error.h"

namespace orva::rdd {

namespace {

xbase::Value toValue(FieldValue v) {
  using T = FieldValue::Type;
  switch (v.type) {
    case T::Nil: return xbase::Value();
    case T::Logical: return xbase::Value::logical(v.logical);
    case T::Number:
      return v.isInteger ? xbase::Value::integer(v.integer, v.width > 0 ? v.width : 10)
                         : xbase::Value::number(v.number, v.width > 0 ? v.width : 10, v.decimals);
    case T::String: return v.fromMemo ? xbase::Value::memo(std::move(v.bytes)) : xbase::Value::string(std::move(v.bytes));
    case T::Date: return xbase::Value::date(v.julian);
    case T::Timestamp: return xbase::Value::timestamp(v.julian, v.millis);
  }
  return xbase::Value();
}

}  // namespace

RecordImage::RecordImage(DbfWorkArea& area, bool memoFromImage) : area_(area), memoFromImage_(memoFromImage) {
  const auto& fields = area.table().layout().fields;
  // Hidden fields take no number: if layout position 0 is hidden, field 1 is position 1.
  for (size_t i = 0; i < fields.size(); ++i)
    if (!fields[i].hidden()) layoutIndex_.push_back(i);
}

void RecordImage::getField(int n, xbase::Value& out) {
  if (n < 1 || n > static_cast<int>(layoutIndex_.size())) throw xbase::RuntimeError(xbase::EG_ARG, 1009, "FIELDGET");
  DbfTable& table = area_.table();
  const DbfLayout& layout = table.layout();
  const FieldDesc& f = layout.fields[layoutIndex_[static_cast<size_t>(n - 1)]];
  const FieldKind kind = f.kind();
  const bool inMemo = kind == FieldKind::Memo || kind == FieldKind::Variant;
  if (bytes_ == nullptr || (inMemo && !memoFromImage_)) {
    area_.getField(n, out);
    return;
  }
  if (inMemo) {
    out = toValue(table.valueIn(layoutIndex_[static_cast<size_t>(n - 1)], bytes_));
    return;
  }
  // Codepages are compared by address, so one codepage must be one object.
  const bool translate = kind == FieldKind::Character && !(f.flags & kFieldBinary) &&
                         &table.codepage() != &xbase::activeCodepage();
  if (kind == FieldKind::Character && !translate) {
    // A view into the image, not a copy: a caller that keeps the value past the life of these
    // bytes must own() it.
    out = xbase::Value::stringView(std::string_view(reinterpret_cast<const char*>(bytes_ + f.offset), f.len));
    return;
  }
  FieldValue v = decodeField(layout, f, bytes_);
  if (translate && v.type == FieldValue::Type::String)
    v.bytes = xbase::translate(v.bytes, table.codepage(), xbase::activeCodepage());
  out = toValue(std::move(v));
}

void RecordImage::putField(int, const xbase::Value&) {
  throw xbase::RuntimeError(xbase::EG_READONLY, 1025, "FIELDPUT");
}

xbase::RecordSource* RecordImage::areaByAlias(std::string_view alias) {
  if (alias.empty()) return this;
  xbase::RecordSource* other = area_.areaByAlias(alias);
  // An expression that names this area by its alias must read the image too, not the area's
  // current buffer.
  return other == &area_ ? this : other;
}

}  // namespace orva::rdd
