// The interpreter of orva-cli: one command line at a time against one server connection.
// Knows the tables opened in this session, the current one and its order; prints to `out`
// and errors (in words) to `err`. Not thread-safe.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/table_client.h"

namespace orva::cli {

struct ConnectOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 2812;
  std::string user, password;
  std::string cipherKey;  // the 10-character key shared with the server (logins, CRYPT_TRAFFIC)
  int timeoutMs = 30000;
};

class Console {
 public:
  Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  // Connects, reads the greeting and introduces the client (logging in when a user is given).
  bool connect(const ConnectOptions& options);
  // Runs one line; answers false when the command failed. Sets quit() for "quit"/"exit".
  bool run(const std::string& line);
  bool quit() const { return quit_; }
  // The prompt: host:port and the current table.
  std::string prompt() const;

 private:
  using Args = std::vector<std::string>;
  bool fail(const std::string& message);
  bool failReply(const std::string& reply);
  client::Table* current();
  std::string areaPrefix(const char* word);
  bool ask(const std::string& command, bool counted = false);
  void printRecords(const std::vector<client::Record>& records);
  void printRecord(const client::Record& r);

  bool help();
  bool open(const Args& a);
  bool close(const Args& a);
  bool use(const Args& a);
  bool tables();
  bool structure();
  bool orders();
  bool order(const Args& a);
  bool move(const Args& a);
  bool browse(const Args& a);
  bool seek(const Args& a);
  bool memo(const Args& a);
  bool filter(const std::string& rest);
  bool scope(const Args& a);
  bool passThrough(const std::string& word, const Args& a);
  bool raw(const std::string& rest, bool counted);

  std::ostream& out_;
  std::ostream& err_;
  client::Connection conn_;
  ConnectOptions options_;
  std::map<uint32_t, client::Table> tables_;
  uint32_t current_ = 0;
  std::map<uint32_t, std::string> order_;  // area -> order in use ("" natural)
  int pageSize_ = 20;
  bool quit_ = false;
};

// Splits a command line into words; "double quotes" keep blanks, \" a quote.
std::vector<std::string> splitWords(const std::string& line);

}  // namespace orva::cli
