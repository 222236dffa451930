// Every change a reply acknowledges is handed to the OS before the reply leaves, so that a
// killed server loses nothing it answered for; the commit commands and HARDCOMMIT decide
// when the disk is synced.
#pragma once

namespace orva {

// Writes the changes of every driver work area the calling thread holds (records, memo
// and index pages, headers) to the OS, without fsync. False when a write failed (logged):
// the command's reply must not say the change is stored. A journaled table whose write
// failed is rolled back to where it stood before the command and read again.
bool orva_WriteThroughAreas();

}  // namespace orva
