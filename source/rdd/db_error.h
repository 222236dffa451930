// Errors raised by the database drivers, carrying the runtime error fields (generic code
// from xbase's EG_*, driver subcode, OS code, flags) so that callers can report them the way the reference
// runtime does.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "xbase/error.h"

namespace orva::rdd {

// Driver subcodes (EDBF_*).
enum SubCode : int {
  kEdbfUnsupported = 1000,
  kEdbfOpenDbf = 1001,
  kEdbfOpenMemo = 1002,
  kEdbfOpenIndex = 1003,
  kEdbfCreateDbf = 1004,
  kEdbfCreateMemo = 1005,
  kEdbfCreateIndex = 1006,
  kEdbfRead = 1010,
  kEdbfWrite = 1011,
  kEdbfCorrupt = 1012,
  kEdbfDataType = 1020,
  kEdbfDataWidth = 1021,
  kEdbfUnlocked = 1022,
  kEdbfShared = 1023,
  kEdbfAppendLocked = 1024,
  kEdbfReadOnly = 1025,
  kEdbfInvalidKey = 1026,
  kEdbfLimitExceeded = 1027,
  kEdbfLockTimeout = 1035,
  kEdbfLock = 1038,
  kEdbfMemoType = 1056,
  kEdbfMemoTooLong = 1057,
};

// OS codes in the DOS numbering that the runtime reports on every platform.
enum OsCode : int {
  kOsNone = 0,
  kOsFileNotFound = 2,
  kOsPathNotFound = 3,
  kOsTooManyOpen = 4,
  kOsAccessDenied = 5,
  kOsSharingViolation = 32,
  kOsLockViolation = 33,
  kOsFileExists = 80,
  kOsDiskFull = 112,
};

// Error flags as the runtime's error object has them (canDefault, canRetry, canSubstitute).
enum ErrorFlags : unsigned { kEfCanRetry = 1, kEfCanSubstitute = 2, kEfCanDefault = 4 };

class DbError : public std::runtime_error {
 public:
  DbError(int genCode, int subCode, std::string description, std::string fileName = {},
          int osCode = kOsNone, unsigned flags = 0)
      : std::runtime_error(description + (fileName.empty() ? "" : ": " + fileName)),
        genCode_(genCode), subCode_(subCode), osCode_(osCode), flags_(flags),
        description_(std::move(description)), fileName_(std::move(fileName)) {}

  int genCode() const { return genCode_; }
  int subCode() const { return subCode_; }
  int osCode() const { return osCode_; }
  unsigned flags() const { return flags_; }
  const std::string& description() const { return description_; }
  const std::string& fileName() const { return fileName_; }

 private:
  int genCode_;
  int subCode_;
  int osCode_;
  unsigned flags_;
  std::string description_;
  std::string fileName_;
};

// The DOS-style OS code for an errno value.
int osCodeFromErrno(int err);

[[noreturn]] void throwCorrupt(const std::string& fileName, const std::string& what);

}  // namespace orva::rdd
