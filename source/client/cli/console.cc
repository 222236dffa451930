/*
 * Turns typed command lines into requests to the server and prints the replies for people. run()
 * splits a line, picks a handler by its first word and passes the words on; a handler works either
 * through the current client::Table or sends a message it has built itself through ask(). The open
 * tables and their chosen orders are kept in two maps under the same area number, and current_
 * says which entry the handlers use. Failures end in fail(), which prints the message and hands
 * back the false that run() returns. connect() has to succeed first, except for help and quit.
 */
#include "client/cli/console.h"

#include <unistd.h>

#include <cstdio>
#include <ostream>

#include "client/cli/record_format.h"
#include "client/cli/reply_words.h"
#include "common/crypt_text.h"

namespace orva::cli {

namespace {

// Kept by hand beside the dispatch in run(), so a new command needs a line here too. The second
// names "?", "exit" and "list" (for browse) are accepted without being listed.
constexpr const char* kHelp =
    "Tables (the current table is the one opened or selected last):\n"
    "  open FILE [ALIAS] [exclusive] [readonly]   open a table of the data directory\n"
    "  close [AREA]          close the current table (or area AREA)\n"
    "  use AREA              make an opened table current\n"
    "  tables                the tables opened in this session\n"
    "  struct                fields of the current table\n"
    "  orders                its orders (index tags)\n"
    "  order NAME | order    navigate in order NAME, or in natural order\n"
    "Records:\n"
    "  top | bottom | goto RECNO | skip [N]   move and show the record\n"
    "  browse [N]            show N records (default 20) from the current one; again for the next page\n"
    "  seek KEY [soft] [last]   seek KEY in the current order\n"
    "  memo FIELD            show a memo field of the current record\n"
    "  filter EXPR | filter  set or clear the filter of the current table\n"
    "  scope top|bottom|both KEY | scope clear   limit the current order to a key range\n"
    "Server:\n"
    "  stats | connections | opentables | locks   management views\n"
    "  var VERB GROUP NAME [VALUE]   shared variables (get, set, inc, dec, del, list)\n"
    "  admin WORD [ARG...]   administration (accounts, server lock)\n"
    "  mgmt CODE [ARG]       a management command\n"
    "  raw TEXT | rawc TEXT  send TEXT as it is (as a text or a counted message)\n"
    "  ping | help | quit\n";

// Ends each word with ";", the last one included: {"var", "get", "G", "N"} from 1 gives
// "get;G;N;".
std::string join(const std::vector<std::string>& a, size_t from) {
  std::string s;
  for (size_t i = from; i < a.size(); ++i) s += a[i] + ";";
  return s;
}

std::string hostName() {
  char buf[256] = {};
  // The buffer starts zeroed and its last byte is not offered to gethostname, so the text stays
  // terminated even when a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "unknown";
  return buf;
}

// The text of a reply for people: text replies as they are, binary ones as printable text with
// the other bytes in <hex>.
std::string printable(const std::string& reply) {
  std::string text(client::replyText(reply));
  // A first byte of 0 to 9 marks a binary reply. The cast matters: with a signed char, bytes from
  // 0x80 up would be negative and pass for binary. The digit "0" is byte 48, so a text reply that
  // starts with a number stays text.
  if (reply.empty() || static_cast<unsigned char>(reply[0]) > 9) return text;
  std::string out;
  char buf[8];
  for (unsigned char c : reply) {
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      // Four characters and the terminator fit the buffer; a reply of the bytes 01 41 comes out as
      // "<01>A".
      std::snprintf(buf, sizeof buf, "<%02X>", c);
      out += buf;
    }
  }
  return out;
}

// Accepts a string only if strtol uses it up to the end, so "12x" fails, though out already holds
// 12 by then. A sign is accepted; callers check the range themselves.
bool parseNumber(const std::string& s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

}  // namespace

std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string w;
  // any records that a word has begun, even one without characters. That is how "" becomes an
  // empty word while a run of blanks produces nothing.
  bool quoted = false, any = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A backslash is special only directly before a quote, inside or outside quotes; elsewhere it
    // is an ordinary character and stays in the word.
    if (c == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      w += '"';
      ++i;
      any = true;
    } else if (c == '"') {
      // Quotes switch the mode without ending the word, so ab"c d"e is the single word abc de. A
      // quote left open runs to the end of the line.
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  if (any) words.push_back(w);
  return words;
}

bool Console::fail(const std::string& message) {
  err_ << "error: " << message << "\n";
  return false;
}

// A text error starts with "-", which printable() leaves unchanged, so replyInWords() still sees
// the code it has to look up.
bool Console::failReply(const std::string& reply) { return fail(replyInWords(printable(reply))); }

// Null when current_ has no entry, as before the first open. The pointer refers to the map's own
// element and stays valid until close() or a new open() of the same area erases it.
client::Table* Console::current() {
  auto it = tables_.find(current_);
  return it == tables_.end() ? nullptr : &it->second;
}

std::string Console::prompt() const {
  std::string p = options_.host + ":" + std::to_string(options_.port);
  auto it = tables_.find(current_);
  if (it != tables_.end()) p += " [" + std::to_string(current_) + "]";
  return p + "> ";
}

bool Console::connect(const ConnectOptions& options) {
  // Stored before anything can fail: prompt() reads host and port from here, and open() later
  // takes the cipher key from it.
  options_ = options;
  if (!conn_.connect(options.host, options.port, options.timeoutMs))
    return fail("cannot connect to " + options.host + ":" + std::to_string(options.port) + ": " + conn_.lastError());
  // The greeting: "...;N;" or, with passwords, "...;N42;" (the connection code after the letter).
  const std::string& g = conn_.greeting();
  // The letter after the first ";" tells whether traffic is enciphered, so a greeting that ends at
  // or before that ";" cannot be used.
  const size_t semi = g.find(';');
  if (semi == std::string::npos || semi + 1 >= g.size()) return fail("not an Orva DB server: " + printable(g));
  const bool enciphered = g[semi + 1] == 'Y';
  std::string passwordField;
  if (!options.user.empty()) {
    // The key goes into the cipher for the password, so a login without it stops here, before the
    // introduction is sent.
    if (options.cipherKey.size() != 10) return fail("a login needs the server's 10-character key (--key or --key-file)");
    // For a greeting like "X;N42;" the first ";" is at 1 and the code is "4" and "2". In a
    // greeting too short to hold both characters, ";" takes the place of what is absent.
    const char code[2] = {semi + 2 < g.size() ? g[semi + 2] : ';', semi + 3 < g.size() ? g[semi + 3] : ';'};
    passwordField = encodePassword(options.password, orva_connectionKey(options.cipherKey, code));
  }
  if (enciphered && options.cipherKey.size() != 10)
    err_ << "warning: the server enciphers its traffic; records need --key to be read\n";
  std::string reply;
  // Without a user, the last two fields are sent empty and the message ends in "orva-cli;;;", so
  // the number of fields stays the same.
  const std::string intro = "intro;2.17;" + hostName() + ";orva-cli;" + options.user + ";" + passwordField + ";";
  // A refused login shows up as a closed connection and not as an error reply, which is why the
  // message depends on whether a user was given.
  if (!conn_.request(intro, reply)) {
    return fail(options.user.empty() ? "the server closed the connection" : "login refused (connection closed)");
  }
  if (isErrorReply(client::replyText(reply))) return failReply(reply);
  return true;
}

// Sends one message and prints its reply. The counted form is needed for a scope, whose raw length
// byte can have the value of a control character: a key of 10 bytes puts a line feed into the
// message.
bool Console::ask(const std::string& command, bool counted) {
  std::string reply;
  const bool sent = counted ? conn_.requestCounted(command, reply) : conn_.request(command, reply);
  if (!sent) return fail("connection lost: " + conn_.lastError());
  if (isErrorReply(client::replyText(reply))) return failReply(reply);
  const std::string text = printable(reply);
  out_ << (text.empty() ? "(no data)" : text) << "\n";
  return true;
}

void Console::printRecords(const std::vector<client::Record>& records) {
  client::Table* t = current();
  if (t == nullptr) return;
  if (records.empty()) {
    out_ << "(no records)\n";
    return;
  }
  out_ << formatRecords(t->fields(), records);
}

void Console::printRecord(const client::Record& r) {
  client::Table* t = current();
  if (t == nullptr) return;
  // At end of file there are no field values to show, so only the record count is printed.
  if (r.eof()) {
    out_ << "(end of file; " << r.recCount << " records)\n";
    return;
  }
  for (size_t i = 0; i < t->fields().size(); ++i) {
    const auto& f = t->fields()[i];
    char name[16];
    // Pads short names to 10 columns but does not shorten longer ones until the buffer's 15
    // characters are reached.
    std::snprintf(name, sizeof name, "%-10s", f.name.c_str());
    out_ << name << " " << (i < r.values.size() ? displayValue(f, r.values[i]) : "") << "\n";
  }
  out_ << "-- record " << r.recNo << " of " << r.recCount << (r.deleted() ? ", deleted" : "")
       << (r.locked() ? ", locked" : "") << (r.found() ? ", found" : "") << (r.bof() ? ", top" : "") << "\n";
}

bool Console::run(const std::string& line) {
  const Args a = splitWords(line);
  // The first word can be empty when the line starts with "". Index 0 of an empty string is its
  // terminating null, so the test is defined and the line ends as an unknown command.
  if (a.empty() || a[0][0] == '#') return true;
  const std::string& w = a[0];
  // Takes the text after the command from the line as typed, because splitWords() would drop the
  // quotes: filter NAME = "A B" must pass on NAME = "A B" unchanged.
  const auto restOf = [&line](const std::string& word) {
    const size_t at = line.find(word);
    std::string rest = at == std::string::npos ? "" : line.substr(at + word.size());
    // If only blanks follow, the search finds nothing and erase clears the whole string. A bare
    // "filter " thus gives an empty expression.
    rest.erase(0, rest.find_first_not_of(" \t"));
    return rest;
  };
  if (w == "help" || w == "?") return help();
  if (w == "quit" || w == "exit") {
    quit_ = true;
    std::string ignored;
    // The result is not looked at, so quit succeeds even when the connection is already gone.
    conn_.sendFrame("quit;\r\n");
    return true;
  }
  // Stands after help and quit, which work without a connection; the commands below it need one.
  if (!conn_.connected()) return fail("not connected");
  if (w == "ping") return ask("ping;");
  if (w == "open") return open(a);
  if (w == "close") return close(a);
  if (w == "use") return use(a);
  if (w == "tables") return tables();
  if (w == "struct") return structure();
  if (w == "orders") return orders();
  if (w == "order") return order(a);
  if (w == "top" || w == "bottom" || w == "goto" || w == "skip") return move(a);
  if (w == "browse" || w == "list") return browse(a);
  if (w == "seek") return seek(a);
  if (w == "memo") return memo(a);
  if (w == "filter") return filter(restOf("filter"));
  if (w == "scope") return scope(a);
  if (w == "stats") return ask("mgmt;00;");
  if (w == "connections") return ask("mgmt;01;");
  if (w == "opentables") return ask("mgmt;02;");
  if (w == "locks") return ask("mgmt;04;");
  if (w == "var" || w == "admin" || w == "mgmt") return passThrough(w, a);
  if (w == "raw") return raw(restOf("raw"), false);
  if (w == "rawc") return raw(restOf("rawc"), true);
  return fail("unknown command " + w + " (try: help)");
}

bool Console::help() {
  out_ << kHelp;
  return true;
}

bool Console::open(const Args& a) {
  if (a.size() < 2) return fail("usage: open FILE [ALIAS] [exclusive] [readonly]");
  bool shared = true, readOnly = false;
  std::string alias;
  // The two keywords may come in any order; another word is taken as the alias, and the last such
  // word wins.
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "exclusive") shared = false;
    else if (a[i] == "readonly") readOnly = true;
    else alias = a[i];
  }
  std::string reply;
  auto t = client::Table::open(conn_, a[1], alias, shared, readOnly, &reply, options_.cipherKey);
  if (!t) return reply.empty() ? fail("connection lost") : failReply(reply);
  // Read before the table is moved into the map, since *t must not be relied on afterwards.
  const uint32_t id = t->areaId();
  t->setBusyRetries(50);
  // emplace() leaves an existing entry alone, so without this erase a reused area number would
  // keep the old Table object.
  tables_.erase(id);
  tables_.emplace(id, std::move(*t));
  current_ = id;
  client::Table& table = tables_.at(id);
  // Start people at the top in natural order, whatever order the table opened in.
  if (!table.goTo(-1)) return failReply(table.lastReply());
  out_ << "area " << id << ": " << a[1] << ", " << table.fields().size() << " fields, "
       << table.current().recCount << " records, " << table.orders().size() << " orders ("
       << (table.ntx() ? "NTX" : "CDX") << ")\n";
  return true;
}

bool Console::close(const Args& a) {
  uint32_t id = current_;
  long n = 0;
  if (a.size() > 1) {
    if (!parseNumber(a[1], n) || n <= 0) return fail("usage: close [AREA]");
    id = static_cast<uint32_t>(n);
  }
  auto it = tables_.find(id);
  if (it == tables_.end()) return fail("no such table in this session");
  const bool ok = it->second.close();
  // Copied now because the erase below destroys the table that holds it. The entry goes even if
  // the server reported a failure, which is still passed on at the end.
  const std::string reply = it->second.lastReply();
  tables_.erase(it);
  order_.erase(id);
  // Closing the current table selects the open one with the lowest area number: with 1, 2 and 3
  // open and 3 current, closing 3 makes 1 current. Closing another area leaves the choice alone.
  if (current_ == id) current_ = tables_.empty() ? 0 : tables_.begin()->first;
  return ok ? true : failReply(reply);
}

bool Console::use(const Args& a) {
  long n = 0;
  if (a.size() != 2 || !parseNumber(a[1], n) || tables_.count(static_cast<uint32_t>(n)) == 0)
    return fail("usage: use AREA (see: tables)");
  current_ = static_cast<uint32_t>(n);
  return true;
}

bool Console::tables() {
  if (tables_.empty()) out_ << "(no tables open)\n";
  // order_[id] adds an empty entry for an area that has none, which changes nothing: an absent
  // entry and an empty one both mean natural order.
  for (auto& [id, t] : tables_)
    out_ << (id == current_ ? "* " : "  ") << id << "  " << t.fields().size() << " fields  "
         << t.current().recCount << " records  order " << (order_[id].empty() ? "(natural)" : order_[id]) << "\n";
  return true;
}

bool Console::structure() {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  char line[80];
  out_ << "NAME       TYPE   LEN DEC\n";
  for (const auto& f : t->fields()) {
    std::snprintf(line, sizeof line, "%-10s %c    %5d %3d\n", f.name.c_str(), f.type, f.len, f.dec);
    out_ << line;
  }
  out_ << "memo: " << (t->memoInfo().empty() ? "none" : t->memoInfo()) << "\n";
  return true;
}

bool Console::orders() {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  if (t->orders().empty()) out_ << "(no orders)\n";
  for (const auto& o : t->orders())
    out_ << o.name << "  key " << o.key << "  (" << o.keyType << o.keySize << (o.unique ? ", unique" : "")
         << (o.descending ? ", descending" : "") << (o.forCondition.empty() ? "" : ", for " + o.forCondition)
         << ")  bag " << o.bag << "\n";
  return true;
}

bool Console::order(const Args& a) {
  if (current() == nullptr) return fail("no table (open one)");
  // Only remembers the name; it goes to the server with the next move, browse, seek or scope.
  order_[current_] = a.size() > 1 ? a[1] : "";
  return true;
}

bool Console::move(const Args& a) {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  const std::string& ord = order_[current_];
  long n = 0;
  bool ok;
  if (a[0] == "top") {
    ok = t->goTo(-1, ord);
  } else if (a[0] == "bottom") {
    ok = t->goTo(-2, ord);
  } else if (a[0] == "goto") {
    // Negative numbers are refused because goTo() is given them as special positions, such as -1
    // for top and -2 for bottom above.
    if (a.size() != 2 || !parseNumber(a[1], n) || n < 0) return fail("usage: goto RECNO");
    ok = t->goTo(n, ord);
  } else {
    n = 1;
    // Here a negative number is welcome: skip -3 goes back three records.
    if (a.size() > 1 && !parseNumber(a[1], n)) return fail("usage: skip [N]");
    std::vector<client::Record> records;
    ok = t->skip(n, records, ord, false, 1);
  }
  if (!ok) return failReply(t->lastReply());
  printRecord(t->current());
  return true;
}

// Collects up to n records, starting with the current one, plus one more that shows whether the
// data goes on. That extra record is not printed but becomes the current one, so the next browse
// starts there without a gap or a repeat.
bool Console::browse(const Args& a) {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  long n = pageSize_;
  if (a.size() > 1 && (!parseNumber(a[1], n) || n < 1 || n > 10000)) return fail("usage: browse [N]");
  // The size given becomes the default for later browse commands.
  pageSize_ = static_cast<int>(n);
  const std::string& ord = order_[current_];
  std::vector<client::Record> page;
  if (!t->current().eof()) page.push_back(t->current());
  // One record more than the page: it becomes the current record, where the next page starts.
  while (!page.empty() && page.size() <= static_cast<size_t>(n)) {
    std::vector<client::Record> batch;
    // A reply may hold fewer records than asked for. With n = 20, the first request wants 20; if
    // 12 arrive, the page has 13 and the next request wants 8.
    const int want = static_cast<int>(n + 1 - page.size());
    // Continues from the last record collected, named by its number, in steps of one record.
    if (!t->skip(1, batch, ord, false, want, page.back().recNo)) return failReply(t->lastReply());
    bool end = false;
    for (const auto& r : batch) {
      if (r.eof()) {
        end = true;
        break;
      }
      page.push_back(r);
    }
    // The test for an empty batch is needed to leave the loop: the page would not grow and the
    // same request would be repeated without end.
    if (end || batch.empty()) break;
  }
  // More than n records means the extra one is there. Otherwise the data ran out, and goTo(-3) is
  // called unless the table already stands at end of file.
  if (page.size() > static_cast<size_t>(n)) {
    const uint32_t next = page.back().recNo;
    page.pop_back();
    if (!t->goTo(next, ord)) return failReply(t->lastReply());
  } else if (!t->current().eof() && !t->goTo(-3, ord)) {
    return failReply(t->lastReply());
  }
  printRecords(page);
  if (t->current().eof()) out_ << "(end of file)\n";
  return true;
}

bool Console::seek(const Args& a) {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  if (a.size() < 2) return fail("usage: seek KEY [soft] [last]");
  const std::string& ord = order_[current_];
  if (ord.empty()) return fail("seek needs an order (order NAME)");
  bool soft = false, last = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "soft") soft = true;
    else if (a[i] == "last") last = true;
    else return fail("usage: seek KEY [soft] [last]");
  }
  if (a[1].size() > 255) return fail("a key has at most 255 bytes");
  if (!t->seek(ord, a[1], soft, last)) return failReply(t->lastReply());
  // The record where the seek ended is printed in either case, so a soft seek still shows where it
  // landed.
  if (!t->current().found()) out_ << "(not found)\n";
  printRecord(t->current());
  return true;
}

bool Console::memo(const Args& a) {
  client::Table* t = current();
  if (t == nullptr) return fail("no table (open one)");
  if (a.size() != 2) return fail("usage: memo FIELD");
  // Field numbers count from 1, which leaves 0 free to mean "not found". A name is tried first,
  // and only if none matches is the word read as a number.
  int field = 0;
  for (size_t i = 0; i < t->fields().size(); ++i)
    if (t->fields()[i].name == a[1]) field = static_cast<int>(i + 1);
  long n = 0;
  if (field == 0 && parseNumber(a[1], n) && n > 0 && n <= static_cast<long>(t->fields().size())) field = static_cast<int>(n);
  if (field == 0) return fail("no field " + a[1]);
  if (t->current().eof()) return fail("no current record");
  auto v = t->memoGet(t->current().recNo, field);
  if (!v) return failReply(t->lastReply());
  // Adds a line end only if the memo does not bring its own, so the prompt starts on a fresh line.
  out_ << *v << (v->empty() || v->back() != '\n' ? "\n" : "");
  return true;
}

bool Console::filter(const std::string& rest) {
  if (current() == nullptr) return fail("no table (open one)");
  // An empty expression in area 1 gives "setf;1;;", the form that clears the filter.
  return ask("setf;" + std::to_string(current_) + ";" + rest + ";", true);
}

bool Console::scope(const Args& a) {
  if (current() == nullptr) return fail("no table (open one)");
  const std::string& ord = order_[current_];
  if (ord.empty()) return fail("a scope needs an order (order NAME)");
  const std::string head = "scop;" + std::to_string(current_) + ";";
  // Has to come before the check for three words, which would reject "scope clear".
  if (a.size() == 2 && a[1] == "clear") return ask(head + "110;" + ord + ";", true);
  if (a.size() != 3 || a[2].size() > 255) return fail("usage: scope top|bottom|both KEY | scope clear");
  const char* type = a[1] == "top" ? "39" : a[1] == "bottom" ? "40" : a[1] == "both" ? "109" : nullptr;
  if (type == nullptr) return fail("usage: scope top|bottom|both KEY | scope clear");
  // The key follows its length in a single byte, hence the limit of 255 above. For area 1, order
  // NAME and top key AB, the message is "scop;1;39;NAME;", the byte 2, then "AB".
  return ask(head + type + ";" + ord + ";" + static_cast<char>(a[2].size()) + a[2], true);
}

bool Console::passThrough(const std::string& word, const Args& a) {
  if (a.size() < 2) return fail("usage: " + word + " ARG...");
  return ask(word + ";" + join(a, 1));
}

bool Console::raw(const std::string& rest, bool counted) {
  if (rest.empty()) return fail("usage: raw TEXT");
  // Nothing is appended, so the user has to type the closing ";" of a command.
  return ask(rest, counted);
}

}  // namespace orva::cli
