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
#include "server/startup.h"

namespace orva {

namespace {

std::string executableDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/') + 1);
}

// The system error number in the runtime's default numeric text form: 10 characters wide.
std::string errorNumber(int err) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10d", err);
  return buf;
}

void onStopSignal(int) { orva_SetGlobalExit(); }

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
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // There is no service manager here: the service modes fail with "not implemented".
  if (arg == nullptr) {
    WRLOG("OrvaDB service has had some problems: " + errorNumber(ENOSYS));
    return 1;
  }
  if (word == "install") {
    WRLOG("Error installing OrvaDB service: " + errorNumber(ENOSYS));
    return 1;
  }
  if (word == "uninstall") {
    WRLOG("Error deleting OrvaDB service: " + errorNumber(ENOSYS));
    return 1;
  }
  if (word == "test") return serveInForeground();
  if (word == "stop" || word == "reload") {
    const HApp app = HApp::New(programDirectory());
    const bool stop = word == "stop";
    const bool sent = ORVA_SENDMESSAGE(app.nPort, stop ? "stop" : "udf_rel", app.ip);
    if (stop) WRLOG(sent ? "Send STOP to server..." : "Can't STOP the server (not started?)...");
    else if (!sent) WRLOG("Can't reload orvaudf.hrb");
    return sent ? 0 : 1;
  }
  std::puts("OrvaDB_mt { install | uninstall }");
  return 0;
}

}  // namespace orva

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  orva::installCrashHandlers();
  return orva::MAIN(argc > 1 ? argv[1] : nullptr);
}
