// Reader of the configuration file format: sections of key/value lines.
//
// The file is read in blocks of 1024 bytes (LineReader::RDSTR); lines may end in CR LF, LF or
// LF CR, a trailing "&" continues a line on the next one, "[NAME]" opens a section, ";" starts
// a comment, and key lines before any section open an implicit section "MAIN". Lines longer
// than a block are read whole. Not thread-safe; one reader per file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orva {

struct IniSection {
  std::string name;                                          // upper-cased, not trimmed
  std::vector<std::pair<std::string, std::string>> entries;  // key (upper-cased), value
};

class LineReader {
 public:
  static constexpr size_t kBlockSize = 1024;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its line end; an empty text at the end of the file.
  std::string RDSTR();

 private:
  bool readBlock();  // false when nothing more could be read

  int fd_;
  char buf_[kBlockSize + 2];
  size_t len_ = 0;
  size_t pos_ = 0;
  bool lastBlock_ = false;
};

// The list of sections of the file, or nothing when it cannot be opened.
std::optional<std::vector<IniSection>> RDINI(const std::string& path);

// The same, parsing lines already split (used for tests and for RDINI itself).
std::vector<IniSection> buildSections(const std::vector<std::string>& lines);

}  // namespace orva
