// Every change a reply acknowledges is handed to the OS before the reply leaves, so that a
// killed server loses nothing it answered for; the commit commands and HARDCOMMIT decide
// when the disk is synced.
#pragma once

namespace orva {

struct UserRecord;

// Writes the changes of every driver work area the calling thread holds (records, memo
// and index pages, headers) to the OS, without fsync. A failure is logged and replaces the
// command's pending reply by "-003": the client must not take the change as stored.
void orva_WriteThroughAreas(UserRecord& user);

}  // namespace orva
