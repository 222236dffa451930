/*
 * Checks how an INI text is split into sections and key-value entries, and how lines are put
 * together from blocks of the file. Each test passes its text to the fixture, which writes it to a
 * temporary file, parses that file and removes it afterwards.
 */
#include "common/ini_reader.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace orva {
namespace {

// Call write or read once per test: path_ remembers a single name, and TearDown removes just that
// file.
class IniFile : public ::testing::Test {
 protected:
  std::string write(const std::string& content) {
    std::string tmpl = orva::testing::scratchRoot() + "/ini_XXXXXX";
    // mkstemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    char* name = tmpl.data();
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // The :: is needed because the member write hides the system call. The bytes go out unchanged,
    // line ends included.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    path_ = name;
    return path_;
  }
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::vector<IniSection> read(const std::string& content) {
    auto s = RDINI(write(content));
    EXPECT_TRUE(s.has_value());
    // An empty list in place of a missing result lets the test go on to its own size check.
    return s.value_or(std::vector<IniSection>{});
  }
  std::string path_;
};

TEST_F(IniFile, MissingFileGivesNothing) {
  EXPECT_FALSE(RDINI("/nonexistent/orvadb.ini").has_value());
}

TEST_F(IniFile, LineEndsOfEveryKind) {
  // The lines end in CR LF, LF, LF CR and, for the last, nothing; no stray CR may stay in a value.
  auto s = read("[MAIN]\r\nA=1\nB=2\n\rC=3\r\nD=4");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].entries.size(), 4u);
  EXPECT_EQ(s[0].entries[0], (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(s[0].entries[1].second, "2");
  EXPECT_EQ(s[0].entries[2].second, "3");
  EXPECT_EQ(s[0].entries[3].second, "4");
}

TEST_F(IniFile, KeyBeforeSectionOpensMain) {
  auto s = read("PORT=3000");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].name, "MAIN");
  EXPECT_EQ(s[0].entries[0].first, "PORT");
  EXPECT_EQ(s[0].entries[0].second, "3000");
}

TEST_F(IniFile, SectionNamesKeysAndBlanks) {
  // Blanks around "=" and after the value go, but those in front of a key or inside the brackets
  // stay.
  auto s = read("[main]\nport = 3000 \n  IP=x\n[ MAIN ]\nA=1\n[NOCLOSE\nB=2\n; comment=1\n  ;x=1\nnoequals\n\n\n[main]\nC=3\n");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].name, "MAIN");
  ASSERT_EQ(s[0].entries.size(), 2u);
  EXPECT_EQ(s[0].entries[0], (std::pair<std::string, std::string>{"PORT", "3000"}));
  EXPECT_EQ(s[0].entries[1].first, "  IP");  // leading blanks are kept: nobody looks for it
  EXPECT_EQ(s[1].name, " MAIN ");
  // A header without its closing bracket still opens a section, with an empty name.
  EXPECT_EQ(s[2].name, "");
  // B=2 and "  ;x=1" count. A semicolon makes a comment only as the first character, and a line
  // without "=" adds no entry.
  ASSERT_EQ(s[2].entries.size(), 2u);
  EXPECT_EQ(s[2].entries[1].first, "  ;X");
  EXPECT_EQ(s[3].name, "MAIN");  // a repeated section stays separate
}

TEST_F(IniFile, Continuation) {
  auto s = read("DATAPATH=c:/data/&\nsales/\n");
  ASSERT_EQ(s.size(), 1u);
  // The trailing & is dropped and the next line is joined without a blank.
  EXPECT_EQ(s[0].entries[0].second, "c:/data/sales/");
}

TEST_F(IniFile, LastLineOfExactBlockMultipleWithoutLineEnd) {
  std::string content = "A=1\n";
  const std::string last = "LAST=yes";
  // The 3 stands for "; " and the line end, so the file fills exactly two blocks. The reader must
  // still deliver the last line when no data follows it. The filler is a comment and adds no
  // entry.
  content += "; " + std::string(LineReader::kBlockSize * 2 - content.size() - last.size() - 3, 'x') + "\n";
  content += last;
  ASSERT_EQ(content.size(), LineReader::kBlockSize * 2);
  auto s = read(content);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].entries.size(), 2u);
  EXPECT_EQ(s[0].entries[1], (std::pair<std::string, std::string>{"LAST", "yes"}));
}

TEST_F(IniFile, LongLinesAreReadWhole) {
  const std::string value(5000, 'v');
  auto s = read("A=1\nLONG=" + value + "\nB=2\n");
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].entries.size(), 3u);
  EXPECT_EQ(s[0].entries[1].second, value);
  // Shows that no rest of the long line was taken for a line of its own.
  EXPECT_EQ(s[0].entries[2].first, "B");
}

TEST_F(IniFile, LinesAcrossBlockBoundary) {
  std::string content;
  // Lines take 6, 8 or 10 bytes, 2780 in all. A block edge inside a line, or between CR and LF,
  // must neither split nor lose an entry.
  for (int i = 0; i < 300; ++i) content += "K" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
  auto s = read(content);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].entries.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(s[0].entries[i].second, std::to_string(i));
}

}  // namespace
}  // namespace orva
