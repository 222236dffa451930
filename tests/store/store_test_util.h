// Helpers shared by the store tests: a scratch directory and small file utilities.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace orva::testing_util {

// Wraps the shared scratch directory under a fixed "store" label, adding a count of its entries.
class ScratchDir {
 public:
  std::string file(const std::string& name) const { return dir_.file(name); }
  // The iterator does not descend, so a subdirectory counts as one entry.
  size_t entryCount() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                             std::filesystem::directory_iterator()));
  }

 private:
  orva::testing::ScratchDir dir_{"store"};
};

// Binary mode keeps bytes exact; existing content is replaced.
inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened reads as "", just like an empty one.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orva::testing_util
