/*
 * Maps errno values to the DOS-style codes a DbError carries, and gives the parsers a single call
 * that raises corruption errors in one form.
 */
#include "rdd/db_error.h"

#include <cerrno>

namespace orva::rdd {

int osCodeFromErrno(int err) {
  switch (err) {
    case 0: return kOsNone;
    case ENOENT: return kOsFileNotFound;
    case ENOTDIR: return kOsPathNotFound;
    case EMFILE:
    case ENFILE: return kOsTooManyOpen;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kOsAccessDenied;
    case EWOULDBLOCK: return kOsSharingViolation;
    case EEXIST: return kOsFileExists;
    case ENOSPC: return kOsDiskFull;
    // An errno with no mapping passes through as it is, so a result need not be an OsCode.
    default: return err;
  }
}

void throwCorrupt(const std::string& fileName, const std::string& what) {
  throw DbError(xbase::EG_CORRUPTION, kEdbfCorrupt, "Corruption detected (" + what + ")", fileName);
}

}  // namespace orva::rdd
