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

// Applies the server's runtime settings to the calling thread.
void orva_initSet();

// Creates the global tables and writes the start line.
void ORVA_CREATEDATA();

// Releases everything at the end.
void ORVA_RELEASEDATA();

// The exit procedure, run when the serving sequence has returned.
void EXITP();

// Sends one framed word to a server that greets first. True when sent.
bool ORVA_SENDMESSAGE(int port, const std::string& word, const std::optional<std::string>& address);

// The command line: the run mode word, or none. Returns the process exit status.
int MAIN(const char* word);

}  // namespace orva
