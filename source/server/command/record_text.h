// The record text: the compact binary form in which a record travels to clients, built in one
// pass over the driver's raw record buffer, and the record reply that carries such texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orva {

namespace rdd {
class WorkArea;
}
struct UserRecord;
struct AreaRecord;

// Writes the record text of the work area's current record, as `area` of `user` sees it, into
// `out` (room for `size` bytes). Bytes written (3 + n), or 0 when nothing was written: the
// driver could not read the record or the text does not fit.
size_t orva_rec(UserRecord& user, AreaRecord* area, rdd::WorkArea* wa, unsigned char* out, size_t size);

// Room for one record text of this work area.
size_t orva_recLen(rdd::WorkArea& wa);

// Writes the 5-byte head of a record reply whose record texts (m bytes) start at buf + 5;
// answers m + 5.
size_t orva_rec_prefix(unsigned char* buf, size_t m);

// A record reply with the current record, or null.
std::unique_ptr<unsigned char[]> orva_recWithAlloc(rdd::WorkArea* wa, UserRecord& user, AreaRecord* area,
                                                   size_t& outLen);

// ORVA_REC: the record text of the connection's current area as a string ("" on failure).
std::string ORVA_REC(int userIndex);

// Client versions from which the record text carries key position and count.
inline constexpr uint16_t kKeyInfoVersion = 213;

}  // namespace orva
