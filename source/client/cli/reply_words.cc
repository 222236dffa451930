/*
 * Tells error replies from others and puts them into words. replyInWords() tries the forms from
 * fixed to general: the table of plain codes, a few numbered failures, then the coded form with a
 * colon, which it takes apart from left to right with number(). A code it has no words for is
 * shown as it came, so the user still has something to look up.
 */
#include "client/cli/reply_words.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace orva::cli {

namespace {

struct Words {
  const char* code;
  const char* text;
};

// The plain reply codes.
constexpr Words kReplies[] = {
    {"-001", "request rejected (unknown command, bad frame, no such area, or the table stayed busy)"},
    {"-002", "parameters missing or malformed"},
    {"-003", "the operation failed"},
    {"-004", "refused: a lock is held by another connection, or the server is locked"},
    {"-ACC", "access denied: this login lacks the right"},
    {"-101", "an error was raised while evaluating an expression"},
    {"-012", "the server does not take this filter"},
    {"-ERR:MAX_THREADS", "the server cannot start a thread for this connection"},
};

// Generic codes of the runtime's errors (the number after the ":" of a coded reply).
const char* genericCodeText(long code) {
  // Null for a number not listed lets the caller print the number itself.
  switch (code) {
    case 1: return "argument error";
    case 2: return "bound error";
    case 3: return "string overflow";
    case 4: return "numeric overflow";
    case 5: return "division by zero";
    case 6: return "numeric error";
    case 7: return "syntax error";
    case 8: return "operation too complex";
    case 11: return "memory low";
    case 12: return "undefined function";
    case 13: return "no exported method";
    case 14: return "variable does not exist";
    case 15: return "alias does not exist";
    case 16: return "no exported variable";
    case 17: return "illegal characters in alias";
    case 18: return "alias already in use";
    case 20: return "create error";
    case 21: return "open error";
    case 22: return "close error";
    case 23: return "read error";
    case 24: return "write error";
    case 25: return "print error";
    case 30: return "operation not supported";
    case 31: return "limit exceeded";
    case 32: return "corruption detected";
    case 33: return "data type error";
    case 34: return "data width error";
    case 35: return "work area not in use";
    case 36: return "work area not indexed";
    case 37: return "exclusive required";
    case 38: return "lock required";
    case 39: return "write not allowed";
    case 40: return "append lock failed";
    case 41: return "lock failure";
    default: return nullptr;
  }
}

// Reads digits from position at and leaves at on the first character it did not take, so calls can
// follow one another. Answers -1 when there is no digit, which keeps an absent number apart from a
// real 0.
long number(std::string_view s, size_t& at) {
  long v = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + (s[at++] - '0');
    any = true;
    // Stops an overlong number from growing further; its remaining digits are left unread.
    if (v > 1000000000) break;
  }
  return any ? v : -1;
}

}  // namespace

// The first byte alone decides. An empty reply is therefore no error, and Console::ask() prints it
// as "(no data)".
bool isErrorReply(std::string_view reply) { return !reply.empty() && reply[0] == '-'; }

std::string replyInWords(std::string_view reply) {
  if (!isErrorReply(reply)) return std::string(reply);
  // The whole reply has to match, with or without one ";" at the end: "-003" and "-003;" are both
  // found here, while "-003:21-..." goes on to the coded form.
  for (const Words& w : kReplies)
    if (reply == w.code || (reply.size() == std::strlen(w.code) + 1 && reply.substr(0, reply.size() - 1) == w.code &&
                            reply.back() == ';'))
      return w.text;
  // A numbered failure of a record change: "-101;", "-102;", "-201;".
  if (reply.size() == 5 && reply[4] == ';') {
    if (reply == "-101;") return "a runtime error while appending or committing";
    if (reply == "-102;") return "a runtime error while writing a field, deleting or recalling";
    if (reply == "-201;") return "the record may not be changed (not locked, or the table is locked)";
  }
  // A coded database error: "-NNN:generic-subcode-oscode-flags" and optionally TAB and a name.
  const size_t colon = reply.find(':');
  if (colon == std::string_view::npos) return "error " + std::string(reply);
  size_t at = colon + 1;
  // For "-003:21-1003-2-0", a TAB and "cust.dbf", generic is 21, sub 1003 and os 2. The result
  // starts "open error: cust.dbf (driver code 1003, system error 2: " and ends with
  // "[-003:21-1003-2-0]".
  const long generic = number(reply, at);
  long sub = -1, os = -1;
  // Steps over the dash before reading. The parts have no labels, so they must be read in this
  // order, and one that is absent stays -1.
  if (at < reply.size() && reply[at] == '-') sub = number(reply, ++at);
  if (at < reply.size() && reply[at] == '-') os = number(reply, ++at);
  // The value is not used, but reading it moves at to the TAB before the name and to the end of
  // the code quoted in the result.
  if (at < reply.size() && reply[at] == '-') number(reply, ++at);  // the flags
  std::string name;
  if (at < reply.size() && reply[at] == '\t') name = std::string(reply.substr(at + 1));
  const char* what = genericCodeText(generic);
  std::string out = what ? what : "error " + std::to_string(generic);
  if (!name.empty()) out += ": " + name;
  std::string detail;
  // Both 0 and the -1 of an absent part mean there is nothing to report.
  if (sub > 0) detail = "driver code " + std::to_string(sub);
  if (os > 0) {
    if (!detail.empty()) detail += ", ";
    detail += "system error " + std::to_string(os) + ": " + std::strerror(static_cast<int>(os));
  }
  if (!detail.empty()) out += " (" + detail + ")";
  return out + " [" + std::string(reply.substr(0, at)) + "]";
}

}  // namespace orva::cli
