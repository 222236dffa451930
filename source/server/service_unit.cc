/*
 * Installs and removes the systemd service by writing a unit file and running system programs.
 * Both entry points first check for root and systemd, then stop at the first step reported as
 * failed, without undoing earlier ones. Install can be run again after that, because it creates
 * the user only if missing and overwrites the unit.
 */
#include "server/service_unit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "server/service_unit_template.h"

namespace orva {

namespace {

constexpr const char* kUnitPath = "/etc/systemd/system/orvadb.service";
constexpr const char* kUser = "orvadb";

bool complain(const std::string& what) {
  std::fprintf(stderr, "orvadb: %s\n", what.c_str());
  return false;
}

// Runs a program with fixed arguments (no shell); answers true when it exits 0.
bool runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // execvp wants non-const pointers; these point into argv, which outlives the call, and the list
  // must end in null.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return complain("cannot start " + argv[0]);
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal counts as failed, as does status 127, which the child returns when
  // execvp could not start the program.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return complain("\"" + line + "\" failed");
}

bool canManageServices() {
  if (::geteuid() != 0) return complain("installing the service needs root (try sudo)");
  std::error_code ec;
  if (!std::filesystem::is_directory("/run/systemd/system", ec))
    return complain("this machine is not run by systemd: start \"orvadb test\" with your own supervisor");
  return true;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the placeholder
  // cannot loop for ever.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

}  // namespace

std::string serviceUnitText(const std::string& programDir) {
  std::string dir = programDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string unit = kServiceUnitTemplate;
  replaceAll(unit, "@ORVA_PROGRAM_DIR@", dir);
  replaceAll(unit, "@ORVA_DOC_DIR@", kServiceDocDir);
  return unit;
}

bool installService(const std::string& programDir) {
  if (!canManageServices()) return false;
  if (::getpwnam(kUser) == nullptr &&
      !runProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser}))
    return false;
  {
    // The block closes the stream, which flushes it, before systemctl reads the unit.
    std::ofstream out(kUnitPath, std::ios::trunc);
    out << serviceUnitText(programDir);
    if (!out) return complain(std::string("cannot write ") + kUnitPath);
  }
  ::chmod(kUnitPath, 0644);
  // systemd must reload its units before it can enable the new one.
  return runProgram({"systemctl", "daemon-reload"}) && runProgram({"systemctl", "enable", "--now", "orvadb"});
}

bool uninstallService() {
  if (!canManageServices()) return false;
  std::error_code ec;
  if (!std::filesystem::exists(kUnitPath, ec)) return complain(std::string("no service installed (") + kUnitPath + ")");
  // Runs while the unit file still exists, since systemctl finds the service through it.
  if (!runProgram({"systemctl", "disable", "--now", "orvadb"})) return false;
  std::filesystem::remove(kUnitPath, ec);
  if (ec) return complain(std::string("cannot remove ") + kUnitPath + ": " + ec.message());
  return runProgram({"systemctl", "daemon-reload"});
}

}  // namespace orva
