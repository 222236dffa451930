// Conversion between a field's stored bytes and its value, for every field type that
// lives inside the record (memo references and variants are handled with the memo file).
#pragma once

#include <cstdint>
#include <string>

#include "rdd/dbf_header.h"
#include "rdd/field.h"
#include "rdd/field_value.h"

namespace orva::rdd {

// STR(value, len, dec): right-aligned, rounded half away from zero; asterisks when the
// text does not fit.
std::string formatNumber(double value, unsigned len, unsigned dec);

// DTOS() of a day number: YYYYMMDD, eight spaces for 0.
std::string dtos(int32_t julian);
// Day number of a YYYYMMDD text; 0 when blank or not a valid date.
int32_t julianFromDtos(const char* text8);
// "YYYY-MM-DD HH:MM:SS.fff", "HH:MM:SS.fff" without a date, "" when both are 0.
std::string timestampText(int32_t julian, int32_t millis);
std::string timeText(int32_t millis);

// Reads the value of a field that is stored in the record itself. record points at the
// whole record buffer (deletion flag at 0).
FieldValue decodeField(const DbfLayout& layout, const FieldDesc& field, const uint8_t* record);

// Stores a value into a field that lives in the record. Throws DbError EG_DATATYPE for a
// value of the wrong type and EG_DATAWIDTH (after storing asterisks, as the reference
// does) for a number that does not fit.
void encodeField(const DbfLayout& layout, const FieldDesc& field, uint8_t* record,
                 const FieldValue& value, const std::string& fileName);

// The bytes of a freshly appended record (every field blank).
void blankRecord(const DbfLayout& layout, uint8_t* record);

bool getNullFlag(const DbfLayout& layout, const uint8_t* record, int bit);
void setNullFlag(const DbfLayout& layout, uint8_t* record, int bit, bool on);

}  // namespace orva::rdd
