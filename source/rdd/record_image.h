// A record's bytes seen as a record source, so that key expressions and conditions can be
// evaluated on a record image that is not the work area's current buffer (the bytes on disk
// before a change, every record during an index build). Memo fields are read through the
// work area (their current value), or, with memoFromImage, through the image's own block
// reference (records copied out of the table before it is written to). Character values are translated from the table's
// codepage to the active one, as the work area does.
// Thread-compatible; valid while the bytes and the work area live.
#pragma once

#include <cstdint>
#include <vector>

#include "rdd/dbf_work_area.h"
#include "rdd/rec_no.h"

namespace orva::rdd {

class RecordImage final : public xbase::RecordSource {
 public:
  explicit RecordImage(DbfWorkArea& area, bool memoFromImage = false);
  void set(const uint8_t* bytes, RecNo recNo) {
    bytes_ = bytes;
    recNo_ = recNo;
  }

  int fieldCount() const override { return area_.fieldCount(); }
  std::string_view fieldName(int field) const override { return area_.fieldName(field); }
  char fieldType(int field) const override { return area_.fieldType(field); }
  int fieldLen(int field) const override { return area_.fieldLen(field); }
  int fieldDec(int field) const override { return area_.fieldDec(field); }
  int fieldIndex(std::string_view name) const override { return area_.fieldIndex(name); }
  void getField(int field, xbase::Value& out) override;
  void putField(int field, const xbase::Value& value) override;
  RecNo recno() const override { return recNo_; }
  RecNo lastRec() const override { return area_.lastRec(); }
  bool deleted() const override { return bytes_ != nullptr && bytes_[0] == '*'; }
  bool eof() const override { return false; }
  bool bof() const override { return false; }
  std::string_view alias() const override { return area_.alias(); }
  int headerSize() const override { return area_.headerSize(); }
  int recordSize() const override { return area_.recordSize(); }
  std::string_view tableName() const override { return area_.tableName(); }
  xbase::RecordSource* areaByAlias(std::string_view alias) override;

 private:
  DbfWorkArea& area_;
  std::vector<size_t> layoutIndex_;  // layout field of each visible field
  const uint8_t* bytes_ = nullptr;
  uint32_t recNo_ = 0;
  bool memoFromImage_ = false;
};

}  // namespace orva::rdd
