// Start-up, the serving sequence, the one-shot client of "stop" and "reload", and the exit.
#pragma once

#include <optional>
#include <string>

namespace orva {

// The program's directory with a trailing "/", taken once at entry.
const std::string& programDirectory();
void setProgramDirectory(const std::string& dir);

// The serving sequence; returns when the listener has returned (false: it could not start).
bool StartServer();

// Creates the global tables and writes the start line.
void ORVA_CREATEDATA();

// Releases everything at the end.
void ORVA_RELEASEDATA();

// The exit procedure, run when the serving sequence has returned.
void EXITP();

// The command line: the run mode word, or none. Returns the process exit status.
int MAIN(const char* word);

}  // namespace orva
