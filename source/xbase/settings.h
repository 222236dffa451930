// Per-thread runtime settings (the SET values of the xBase runtime).
//
// Every thread starts with the runtime defaults; the server applies its own and each
// connection's settings on the connection's thread. Thread-compatible: a thread reads and
// writes only its own settings.
#pragma once

#include <string>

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
};

// The calling thread's settings.
ThreadSettings& threadSettings();

}  // namespace orva::xbase
