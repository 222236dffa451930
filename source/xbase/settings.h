// Per-thread runtime settings (the SET values of the xBase runtime).
//
// Every thread starts with the runtime defaults; the server applies its own and each
// connection's settings on the connection's thread. Thread-compatible: a thread reads and
// writes only its own settings.
#pragma once

#include <string>
#include <string_view>

namespace orva::xbase {

struct ThreadSettings {
  std::string dateFormat = "mm/dd/yy";  // DATEFORMAT as set (CENTURY may widen the year)
  bool century = false;                 // CENTURY
  int epoch = 1900;                     // EPOCH
  bool deleted = false;                 // DELETED
  bool exact = false;                   // EXACT
  bool autopen = true;                  // AUTOPEN (set number 45)
  int autorder = 0;                     // AUTORDER (set number 46)
  bool hardcommit = false;              // HARDCOMMIT (set number 106)
  bool fileCaseLower = false;           // FILECASE (set number 102) lower
  bool dirCaseLower = false;            // DIRCASE (set number 103) lower
  std::string codepage = "EN";          // identifier of the active codepage
  std::string defaultDriver = "DBFNTX"; // RDDSETDEFAULT()
  int decimals = 2;                     // DECIMALS (set number 3)
  bool fixed = false;                   // FIXED (set number 2)
  std::string timeFormat = "hh:mm:ss.fff";  // TIMEFORMAT (set number 116)
};

// The calling thread's settings.
ThreadSettings& threadSettings();

// SET DATEFORMAT as the runtime does it: stores the text and sets CENTURY on when the format
// holds four or more year digits ("dd.mm.yyyy"), off otherwise.
void setDateFormat(std::string_view format);
// SET CENTURY / __SetCentury(): when the setting changes, the date format is rewritten with an
// upper-case copy whose year run becomes "YYYY" (on) or "YY" (off), as the runtime does
// ("dd/mm/yy" + ON gives "DD/MM/YYYY").
void setCentury(bool on);
// The date format DTOC()/CTOD() use: dateFormat, widened as setCentury(true) would when
// `century` is on but the stored format has fewer than four year digits (settings assigned
// field by field).
std::string effectiveDateFormat();

}  // namespace orva::xbase
