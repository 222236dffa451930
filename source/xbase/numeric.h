// Numbers as the reference runtime keeps and prints them: default widths, rounding, STR().
#pragma once

#include <cstdint>
#include <string>

#include "xbase/value.h"

namespace orva::xbase {

// Width an integer result of a run-time operation gets (HB_LONG_EXPLENGTH): 10, or 20 below
// -999999999 or above 9999999999.
inline int defaultIntWidth(int64_t i) noexcept { return (i < -999999999LL || i > 9999999999LL) ? 20 : 10; }
// Width of a double without explicit width (HB_DBL_LENGTH).
inline int defaultDoubleWidth(double d) noexcept { return (d > 9999999999.0 || d < -999999999.0) ? 20 : 10; }
// Width of an integer constant pushed by compiled code (literals, folded constants): 10, one more
// per digit beyond 10, and 20 for values <= -1000000000.
int constantIntWidth(int64_t i) noexcept;

// ROUND(): half away from zero at `dec` decimals (negative: tens, hundreds ...), computed on the
// number's 16 significant decimal digits, as the runtime does to hide binary representation
// errors (ROUND(1.005, 2) is 1.01).
double roundNumber(double d, int dec);

// STR() of a numeric value: `width` < 0 / `dec` < 0 mean "not given" (width not given: the
// value's own width, plus decimals and point; width given without decimals: no decimals).
// A given width below 1 counts as 10. Numbers that do not fit (and infinities, NaN) give
// asterisks of the full width.
std::string formatNumber(const Value& v, int width, int dec);

// The digits of |d| rounded to `dec` decimals, as an integer part (no sign, no leading zeros
// except a single "0") and exactly `dec` fraction digits. `negative` tells whether a minus sign
// belongs in front (false when the rounded number is zero). Only finite numbers.
void decimalDigits(double d, int dec, std::string& intPart, std::string& fracPart, bool& negative);

// Text of a number with `dec` decimals and no padding ("1234.50", "-3"), as HB_NTOS() and
// the runtime's number-to-text with decimals produce.
std::string numberText(const Value& v);

}  // namespace orva::xbase
