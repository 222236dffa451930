// The connection logs: a line goes to the log of the calling (or a given) connection, or to
// the main log when there is none. A connection log has one writer, its connection's thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace orva {

struct UserRecord;

// Appends `len` bytes of `text` (0: up to its zero byte) and CR LF to the connection log of
// `user`, or of the calling thread's connection; without a connection, to the main log.
void orva_wUsLog(UserRecord* user, const char* text, size_t len);

// orva_wUsLog with no connection, the text and its length.
void ORVA_WUSLOG(std::string_view text);

// One line "<date> hh:mm:ss: <text>" CR LF through ORVA_WUSLOG. Returns true.
bool WRLOG(std::string_view text);

}  // namespace orva
