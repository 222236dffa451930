/*
 * Turns a configuration file into an ordered list of sections with their key/value entries. RDINI
 * opens the file, calls RDSTR until it gets an empty text and hands the collected lines to
 * buildSections. RDSTR cuts lines out of a buffer that readBlock refills, so one line may span
 * several blocks. Since an empty text ends the reading, a blank line in the file must come back
 * with its line end still on it.
 */
#include "common/ini_reader.h"
#include "common/ascii.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orva {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

std::string trimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string trimBoth(const std::string& s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return trimRight(s.substr(b));
}

bool isBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

}  // namespace

bool LineReader::readBlock() {
  if (lastBlock_) return false;
  size_t got = 0;
  while (got < kBlockSize) {
    const ssize_t n = ::read(fd_, buf_ + got, kBlockSize - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the block with the bytes gathered so far; only an
    // interrupted read is repeated.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  pos_ = 0;
  len_ = got;
  if (got == 0) {
    lastBlock_ = true;
    return false;
  }
  if (got < kBlockSize) {
    // The last block: end it so that a last line without a line end still ends.
    buf_[len_++] = '\n';
    // This byte stays behind after the last LF; RDSTR then finds a rest of nothing but line ends
    // and reports the end.
    buf_[len_++] = '\r';
    lastBlock_ = true;
  }
  return true;
}

std::string LineReader::RDSTR() {
  std::string line;
  for (;;) {
    const char* rest = buf_ + pos_;
    const void* lf = std::memchr(rest, '\n', len_ - pos_);
    if (lf != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - buf_) + 1;
      line.append(rest, end - pos_);
      pos_ = end;
      break;
    }
    line.append(rest, len_ - pos_);
    pos_ = len_;
    if (!readBlock()) {
      // Nothing more: a pending rest that holds more than line ends is the last line.
      if (std::all_of(line.begin(), line.end(), isLineEnd)) return {};
      break;
    }
  }
  // Texts of one or two bytes keep their line end, so a blank line returns as "\n" or "\r\n" and
  // does not stop RDINI.
  if (line.size() > 2 && isLineEnd(line.back())) {
    line.pop_back();
    if (isLineEnd(line.back())) line.pop_back();
  }
  return line;
}

std::vector<IniSection> buildSections(const std::vector<std::string>& lines) {
  std::vector<IniSection> sections;
  std::string pending;
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '&') {
      line.pop_back();
      pending += line;
      continue;
    }
    // "KEY=a&" followed by "b" becomes "KEY=ab". Joining comes before the tests below, so a
    // comment ending in "&" takes the next line with it.
    if (!isBlank(pending)) {
      line = pending + line;
      pending.clear();
    }
    if (line.empty()) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      sections.push_back({close == std::string::npos ? std::string() : asciiUpper(line.substr(1, close - 1)), {}});
      continue;
    }
    if (line[0] == ';') continue;
    const size_t eq = line.find('=');
    // Blank lines, which still hold their line end, are dropped here too.
    if (eq == std::string::npos) continue;
    if (sections.empty()) sections.push_back({"MAIN", {}});
    // Only the first "=" splits: "Path = a=b " gives key "PATH" and value "a=b".
    sections.back().entries.emplace_back(asciiUpper(trimRight(line.substr(0, eq))),
                                         trimBoth(line.substr(eq + 1)));
  }
  return sections;
}

std::optional<std::vector<IniSection>> RDINI(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  LineReader reader(fd);
  std::vector<std::string> lines;
  for (std::string line = reader.RDSTR(); !line.empty(); line = reader.RDSTR()) {
    lines.push_back(std::move(line));
  }
  ::close(fd);
  return buildSections(lines);
}

}  // namespace orva
