// orva-cli: an interactive console for Orva DB.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <editline/readline.h>

#include "client/cli/console.h"

namespace {

// The default values named here repeat those in ConnectOptions and have to be changed together
// with them.
const char kUsage[] =
    "usage: orva-cli [options] [-e COMMAND]...\n"
    "\n"
    "An interactive console for Orva DB: open tables, browse and seek records, look at locks,\n"
    "variables and statistics, run administration commands. Type \"help\" at the prompt.\n"
    "Without a terminal it reads commands from standard input, one per line.\n"
    "\n"
    "options:\n"
    "  -H, --host HOST     the server (default 127.0.0.1)\n"
    "  -p, --port PORT     its port (default 2812)\n"
    "  -u, --user NAME     log in as NAME\n"
    "  -a, --password PW   the password (default: asked for on the terminal; or ORVA_PASSWORD)\n"
    "  -k, --key KEY       the server's 10-character cipher key (or ORVA_KEY)\n"
    "  --key-file FILE     read the key from the first line of FILE\n"
    "  -e, --execute CMD   run CMD and exit (repeatable; the exit status is 1 when one failed)\n"
    "  -t, --timeout MS    how long to wait for a reply (default 30000)\n"
    "  -h, --help          this text\n";

// Answers 2, so that a script can tell a wrong command line from a failed connection or command,
// which gives 1.
int badUsage(const std::string& message) {
  std::fprintf(stderr, "orva-cli: %s\n%s", message.c_str(), kUsage);
  return 2;
}

std::string firstLine(const std::string& path, bool& ok) {
  std::ifstream in(path);
  std::string line;
  // Reading fails for a file that cannot be opened and also for an empty one. The loop below then
  // removes the "\r" of a file with Windows line ends, which would make a 10-character key count
  // as 11.
  ok = static_cast<bool>(std::getline(in, line));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::string historyPath() {
  const char* home = std::getenv("HOME");
  // Without HOME the path is empty, and interactive() then neither reads nor writes a history.
  return home ? std::string(home) + "/.orva_cli_history" : "";
}

int interactive(orva::cli::Console& console) {
  const std::string history = historyPath();
  if (!history.empty()) read_history(history.c_str());
  while (!console.quit()) {
    char* line = readline(console.prompt().c_str());
    if (line == nullptr) break;  // end of input
    std::string text(line);
    // readline() hands over memory that the caller must free, so the line is copied first and
    // freed before the loop can go on.
    std::free(line);
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(text.c_str());
    // The result is dropped on purpose of the return below: run() has already shown the error, and
    // an interactive session ends with status 0.
    console.run(text);
  }
  if (!history.empty()) write_history(history.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orva::cli::ConnectOptions options;
  std::vector<std::string> commands;
  bool havePassword = false;
  // The environment is read before the arguments, so an option on the command line replaces its
  // value.
  if (const char* k = std::getenv("ORVA_KEY")) options.cipherKey = k;
  if (const char* p = std::getenv("ORVA_PASSWORD")) {
    options.password = p;
    havePassword = true;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A new option with a value belongs both in this list and in the chain below. If it is only
    // here, it reaches the last branch and its value is run as a command.
    const bool takesValue = a == "-H" || a == "--host" || a == "-p" || a == "--port" || a == "-u" || a == "--user" ||
                            a == "-a" || a == "--password" || a == "-k" || a == "--key" || a == "--key-file" ||
                            a == "-e" || a == "--execute" || a == "-t" || a == "--timeout";
    if (!takesValue) return badUsage("unknown argument " + a);
    if (i + 1 >= argc) return badUsage(a + " needs a value");
    const std::string v = argv[++i];
    if (a == "-H" || a == "--host") {
      options.host = v;
    } else if (a == "-p" || a == "--port") {
      char* end = nullptr;
      const long port = std::strtol(v.c_str(), &end, 10);
      // Checking the end rejects input such as "28x", and the range check keeps the cast to 16
      // bits from changing the number.
      if (*end != '\0' || port < 1 || port > 65535) return badUsage("bad port " + v);
      options.port = static_cast<uint16_t>(port);
    } else if (a == "-u" || a == "--user") {
      options.user = v;
    } else if (a == "-a" || a == "--password") {
      options.password = v;
      havePassword = true;
    } else if (a == "-k" || a == "--key") {
      options.cipherKey = v;
    } else if (a == "--key-file") {
      bool ok = false;
      options.cipherKey = firstLine(v, ok);
      if (!ok) return badUsage("cannot read the key file " + v);
    } else if (a == "-t" || a == "--timeout") {
      char* end = nullptr;
      const long ms = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || ms < 0) return badUsage("bad timeout " + v);
      options.timeoutMs = static_cast<int>(ms);
    } else {
      commands.push_back(v);
    }
  }
  // An empty key is allowed, since a session without a login can do without one; connect() asks
  // for it when a user is given.
  if (!options.cipherKey.empty() && options.cipherKey.size() != 10) return badUsage("the key has 10 characters");
  // Asks only if standard input is a terminal. With piped input the next line is a command, not a
  // password, so the password stays empty.
  if (!options.user.empty() && !havePassword && ::isatty(0)) {
    const char* pw = ::getpass("password: ");
    options.password = pw ? pw : "";
  }

  orva::cli::Console console(std::cout, std::cerr);
  if (!console.connect(options)) return 1;
  if (!commands.empty()) {
    bool ok = true;
    for (const auto& c : commands) {
      // run() stands on the left of && so that later commands still run after a failure, while ok
      // stays false once one has failed.
      ok = console.run(c) && ok;
      if (console.quit()) break;
    }
    console.run("quit");
    return ok ? 0 : 1;
  }
  if (::isatty(0)) return interactive(console);
  bool ok = true;
  std::string line;
  while (!console.quit() && std::getline(std::cin, line)) {
    // getline() removes only "\n"; the "\r" of a script with Windows line ends would otherwise
    // become part of the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ok = console.run(line) && ok;
  }
  // Input that ends without a quit command still takes leave of the server.
  if (!console.quit()) console.run("quit");
  return ok ? 0 : 1;
}
