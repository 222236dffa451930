/*
 * Turns the first command-line word into a mode and its result into the process exit status: 0 for
 * done, 1 for a failed action, 2 for wrong usage. The program directory is set before any mode
 * runs. Serving happens in this process, while "stop" and "reload" load the configuration to find
 * the server's port and address and send it one word.
 */
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "server/config.h"
#include "server/crash.h"
#include "server/log.h"
#include "server/net/connection_server.h"
#include "server/net/send_message.h"
#include "server/net/server_flags.h"
#include "server/registry/user_log.h"
#include "server/service_unit.h"
#include "server/startup.h"

namespace orva {

namespace {

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the returned count.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<size_t>(n));
  // Keeps the last slash, so "/opt/orva/orvadb" gives "/opt/orva/" and file names can be appended
  // directly.
  return p.substr(0, p.rfind('/') + 1);
}

// The system error number in the runtime's default numeric text form: 10 characters wide.
std::string errorNumber(int err) {
  char buf[16];
  // 38 comes out as eight spaces and "38".
  std::snprintf(buf, sizeof buf, "%10d", err);
  return buf;
}

// Runs in signal context: only async-signal-safe work may be added here, so no logging or
// allocation.
void onStopSignal(int) { orva_SetGlobalExit(); }

constexpr const char* kUsage =
    "usage: orvadb MODE\n"
    "\n"
    "Orva DB, a network database server for xBase tables. It reads orvadb.ini from the\n"
    "directory of the program (see docs/configuration.md).\n"
    "\n"
    "modes:\n"
    "  test        serve in the foreground until stopped (Ctrl-C, SIGTERM or \"orvadb stop\")\n"
    "  stop        ask the server configured in orvadb.ini to stop\n"
    "  reload      ask it to reload its function module (orvaudf.hrb)\n"
    "  install     install, enable and start the systemd service (as root)\n"
    "  uninstall   stop, disable and remove the systemd service (as root)\n"
    "  help        this text (also -h, --help)\n";

// The handlers go in before StartServer, so a signal during startup sets the exit flag instead of
// killing the process. EXITP runs only after a start that succeeded.
int serveInForeground() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (!StartServer()) return 1;
  EXITP();
  return 0;
}

}  // namespace

int MAIN(const char* arg) {
  setProgramDirectory(executableDirectory());
  ORVA_SETDIRBASE(programDirectory());
  std::string word = arg ? arg : "";
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  if (word == "help" || word == "-h" || word == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A bare start is the service entry of the reference platform; here the service manager
  // runs "orvadb test".
  if (arg == nullptr) {
    WRLOG("OrvaDB service has had some problems: " + errorNumber(ENOSYS));
    std::fprintf(stderr, "orvadb: no mode given\n%s", kUsage);
    return 2;
  }
  if (word == "install") {
    if (installService(programDirectory())) return 0;
    WRLOG("Error installing OrvaDB service: " + errorNumber(ENOSYS));
    return 1;
  }
  if (word == "uninstall") {
    if (uninstallService()) return 0;
    WRLOG("Error deleting OrvaDB service: " + errorNumber(ENOSYS));
    return 1;
  }
  if (word == "test") return serveInForeground();
  if (word == "stop" || word == "reload") {
    const HApp app = loadConfiguration();
    const bool stop = word == "stop";
    // True means the server was reached and its greeting read; no answer to the word is awaited.
    const bool sent = ORVA_SENDMESSAGE(app.nPort, stop ? "stop" : "udf_rel", app.ip);
    if (stop) WRLOG(sent ? "Send STOP to server..." : "Can't STOP the server (not started?)...");
    else if (!sent) WRLOG("Can't reload orvaudf.hrb");
    if (!sent)
      std::fprintf(stderr, "orvadb: no server answered on %s:%d\n", app.ip ? app.ip->c_str() : "127.0.0.1",
                   int(app.nPort));
    return sent ? 0 : 1;
  }
  // An empty argument also ends here, since the no-mode test looks at the pointer, not the text.
  std::fprintf(stderr, "orvadb: unknown mode \"%s\"\n%s", arg, kUsage);
  return 2;
}

}  // namespace orva

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  orva::installCrashHandlers();
  return orva::MAIN(argc > 1 ? argv[1] : nullptr);
}
