// Start-up: the configuration put in force, the serving sequence, the run modes and the exit.
#pragma once

#include <optional>
#include <string>

namespace orva {

// The program's directory with a trailing "/", taken once at entry.
const std::string& programDirectory();
void setProgramDirectory(const std::string& dir);

class HApp;

// Puts what the configuration object read in force: LOGPATH as the log directory, the cipher
// key (CRYPT_KEY, or the first line of CRYPT_KEY_FILE, relative to `programDir`), LOWER_PATH,
// the [DATABASE] sections and the options; then reads the accounts file.
void applyConfiguration(const HApp& app, const std::string& programDir);
// Reads "orvadb.ini" in the program directory and applies it.
HApp loadConfiguration();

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
