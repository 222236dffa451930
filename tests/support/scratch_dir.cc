#include "scratch_dir.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orva::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootPrefix = "orva-tests-";

// Removes roots left by test processes that no longer run.
void sweepDeadRoots(const fs::path& tmp) {
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kRootPrefix, 0) != 0) continue;
    const std::string digits = name.substr(std::char_traits<char>::length(kRootPrefix));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno == EPERM) continue;  // still running
    std::error_code rmEc;
    fs::remove_all(it->path(), rmEc);
  }
}

}  // namespace

const std::string& scratchRoot() {
  // Never destroyed: the exit handler below still needs it after static destructors ran.
  static const std::string& root = *new std::string([] {
    const fs::path tmp = fs::temp_directory_path();  // honours TMPDIR
    sweepDeadRoots(tmp);
    const fs::path dir = tmp / (kRootPrefix + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The root itself goes when the process ends normally.
    ::atexit([] {
      std::error_code ec;
      fs::remove_all(scratchRoot(), ec);
    });
    return dir.string();
  }());
  return root;
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = scratchRoot() + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + scratchRoot());
  path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace orva::testing
