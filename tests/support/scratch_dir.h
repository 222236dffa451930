// Scratch directories for tests: under $TMPDIR (or /tmp), inside one root folder per test
// process. A directory goes when its test ends; the root of a process that died without
// cleaning up (an abort, a sanitizer report, a kill) is swept by the next test process.
#pragma once

#include <string>

namespace orva::testing {

class ScratchDir {
 public:
  // `prefix` names the directory inside the process root (for people reading a leftover).
  explicit ScratchDir(const std::string& prefix = "scratch");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, without a trailing slash.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The folder of this process's scratch directories (made on first use).
const std::string& scratchRoot();

}  // namespace orva::testing
