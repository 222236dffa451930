// The crash path: unrecoverable internal errors and fatal signals end the process with a
// report in "orvadb_crash.log" (in the current directory).
#pragma once

namespace orva {

// Reports the error, closes the open tables and ends the process with exit code 1.
[[noreturn]] void hb_errInternal(unsigned long code, const char* text, const char* p1, const char* p2);

// The report part of hb_errInternal; a second entry only appends the error line.
void hb_errInternalRaw(unsigned long code, const char* text, const char* p1, const char* p2);

// The first report: a line in the main log, the crash log entry, and the tables closed.
void orva_errInternal(unsigned long code, const char* text, const char* p1, const char* p2);

// Allocation failure and fatal signals take the crash path from here on.
void installCrashHandlers();

// Writes the crash log entry to an open file with async-signal-safe calls only.
void writeCrashReport(int fd, unsigned long code, const char* text, const char* p1, const char* p2);

// Called on the crash path to let the drivers write their buffers; set by the table registry.
using CloseTablesHook = void (*)();
void setCloseTablesHook(CloseTablesHook hook);

}  // namespace orva
