// What an expression sees of a work area: its fields, its position and a few facts about its
// table. The drivers implement it (source/rdd); the expression library depends only on this.
//
// Field numbers are 1-based as in FIELDGET(). Thread-safety: used by the one thread that holds
// the work area.
#pragma once

#include <cstdint>
#include <string_view>

#include "xbase/value.h"

namespace orva::xbase {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // ---- structure ------------------------------------------------------------------------------
  virtual int fieldCount() const = 0;
  virtual std::string_view fieldName(int field) const = 0;  // upper case, as stored
  virtual char fieldType(int field) const = 0;              // 'C', 'N', 'D', 'L', 'M', ...
  virtual int fieldLen(int field) const = 0;
  virtual int fieldDec(int field) const = 0;
  // Field number of a name (any case); 0 when the table has no such field. The default
  // searches fieldName() linearly.
  virtual int fieldIndex(std::string_view name) const;

  // ---- record ---------------------------------------------------------------------------------
  // The field's value on the current record: C as a string of the full width (a view into the
  // record buffer is allowed: valid until the record changes or is written), N as Integer
  // (no decimals) or Double with width len-dec-1 / dec, D as Date, L as Logical, M as memo
  // string. At EOF: the blank value of the field's type.
  virtual void getField(int field, Value& out) = 0;
  // Writes the field; throws RuntimeError (EG_DATATYPE 1020 and the like) when the value does
  // not fit the field.
  virtual void putField(int field, const Value& value) = 0;

  virtual uint32_t recno() const = 0;
  virtual uint32_t lastRec() const = 0;      // RECCOUNT() / LASTREC()
  virtual bool deleted() const = 0;
  virtual bool eof() const = 0;
  virtual bool bof() const = 0;
  virtual bool found() const { return false; }

  // ---- the work area --------------------------------------------------------------------------
  virtual std::string_view alias() const = 0;
  virtual int areaNumber() const { return 1; }   // SELECT()
  virtual int headerSize() const { return 0; }   // HEADER()
  virtual int recordSize() const { return 0; }   // RECSIZE()
  virtual std::string_view tableName() const { return alias(); }  // DBF()

  // Another work area addressed as ALIAS->... (by name or by number); nullptr when there is
  // none. The default knows only this area (its alias or number).
  virtual RecordSource* areaByAlias(std::string_view alias);
  virtual RecordSource* areaByNumber(int number);
};

}  // namespace orva::xbase
