// Where the reference runtime puts its byte-range locks in a DBF file, per lock scheme
// (DB_DBFLOCK_*). All programs sharing a table must use the same scheme.
#pragma once

#include <cstdint>

#include "rdd/rec_no.h"

namespace orva::rdd {

enum LockSchemeId : int {
  kLockClipper = 1,   // DBFNTX default
  kLockComix = 2,
  kLockVfp = 3,       // DBFCDX default
  kLockHb32 = 4,
  kLockHb64 = 5,
  kLockClipper2 = 6,
};

struct LockRange {
  uint64_t offset;
  uint64_t length;
};

class LockScheme {
 public:
  // structuralIndex: the table has a structural CDX (header flag 0x01); it moves the VFP
  // scheme's locks.
  LockScheme(int scheme, bool structuralIndex, uint32_t headerLen, uint32_t recordLen);

  int id() const { return id_; }
  LockRange header() const;                   // header / append lock
  LockRange record(RecNo recNo) const;        // one record
  LockRange file() const;                     // FLOCK()

 private:
  int id_;
  bool vfpIndexed_;
  uint32_t headerLen_;
  uint32_t recordLen_;
};

}  // namespace orva::rdd
