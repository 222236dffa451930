// Remote file operations against the real server: "file" with its codes, "drop", "exists" and
// "rename", the confinement to the data directory, the write right and enciphered contents.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;

// Comes first in the configuration text of the tests that need "file"; further settings are
// appended as lines of their own, hence the newline at the end.
const std::string kEnabled = "ENABLEFILEFUNC=1\n";

// Four bytes, least significant first: 300 is 0x012C and becomes 2C 01 00 00. The write requests
// carry this count directly before the data.
std::string le32(uint32_t n) {
  return std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)};
}

// The values rise by 7 modulo 256, so 256 neighbours all differ and a part taken from a slightly
// wrong offset does not match. Within 300 bytes there is also a zero (index 73) and a ";" (index
// 118), which a transfer treating contents as text would stumble over.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// The stream is a temporary that closes at the end of the statement, so the content is in the file
// before the next request goes out. Existing content is replaced.
void put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The raw reply (binary replies keep every byte).
std::string raw(client::Connection& c, const std::string& request, bool counted = false) {
  std::string reply;
  const bool ok = counted ? c.requestCounted(request, reply) : c.request(request, reply);
  // A failed exchange becomes a text that equals no expected reply, so the caller's comparison
  // reports it.
  return ok ? reply : "<no reply>";
}

// With the feature enabled, a missing file gets "+F;" and the code "001" gets "-002". Here both
// get 100, so the setting is looked at before the code and the name.
TEST(FileCommand, DisabledUnlessEnabled) {
  TableServer ts;
  auto c = ts.server.connect();
  EXPECT_EQ(ask(c, "file;01;x.txt;"), "+F;100;");
  EXPECT_EQ(ask(c, "file;001;x;"), "+F;100;");
}

TEST(FileCommand, NamesThatCouldLeaveTheDataDirectoryAreRefused) {
  TableServer ts(kEnabled);
  const fs::path outside = fs::path(ts.server.dir()) / "outside";
  fs::create_directories(outside);
  put((outside / "secret.txt").string(), "secret");
  // The names "link" and "alias.txt" look harmless as text; the refusal has to come from where
  // they lead.
  fs::create_symlink(outside, fs::path(ts.data) / "link");
  fs::create_symlink(outside / "secret.txt", fs::path(ts.data) / "alias.txt");
  // The target does not exist, so a write that followed this link would create a file outside the
  // data directory. The check for missing.txt below looks for exactly that.
  fs::create_symlink(outside / "missing.txt", fs::path(ts.data) / "dangling.txt");
  put(ts.data + "/a.txt", "a");
  auto c = ts.server.connect();
  // Besides the ways out by "..", drive letter and link, the list has codes that are not two
  // digits, an empty name and a name with a zero byte in it. For a rename the new name is tested
  // as well as the old one.
  const std::string cases[] = {
      "file;01;..\\outside\\secret.txt;", "file;01;../outside/secret.txt;", "file;04;sub/../../x;",
      "file;03;a.txt;../b.txt;",          "file;03;a.txt;..\\b.txt;",        "file;001;a.txt;",
      "file;1;a.txt;",                    "file;01;;",                       "file;01;c:a.txt;",
      "file;04;link/secret.txt;",         "file;04;alias.txt;",              "file;13;dangling.txt;0;0;" + le32(1) + "x",
      "file;13;link/new.txt;0;0;" + le32(1) + "x", "file;01;a.txt" + std::string(1, '\0') + "x;",
      "file;03;a.txt;link/b.txt;",        "file;12;link/;;",
  };
  // All go out counted, because some requests hold zero bytes from the binary length or in the
  // name.
  for (const std::string& request : cases) EXPECT_EQ(text(raw(c, request, true)), "-002") << request;
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(outside / "missing.txt"));
  EXPECT_TRUE(fs::exists(ts.data + "/a.txt"));
  // Leading separators are dropped: the name stays inside.
  put(ts.data + "/etc", "");
  EXPECT_EQ(ask(c, "file;01;/a.txt;"), "+T;");
  EXPECT_EQ(ask(c, "file;01;\\a.txt;"), "+T;");
  // "etc" is a plain file in the data directory, so nothing can lie below it and the answer is an
  // ordinary miss. Reaching the system's file of that name would give "+T;".
  EXPECT_EQ(ask(c, "file;01;/etc/passwd;"), "+F;");
}

TEST(FileCommand, TheServersOwnFilesStayOutOfReachWithoutADataDirectory) {
  // Without DATAPATH the names resolve in the server's working directory, its program
  // directory here: the configuration, key, accounts and module files and the executable.
  ServerProcess server(kEnabled + "CRYPT_KEY_FILE=key.txt\n", false);
  // The files are laid down before the start, so the server finds its key file when it reads the
  // configuration.
  put(server.dir() + "key.txt", "0123456789\n");
  put(server.dir() + "orva_users", "");
  put(server.dir() + "orvaudf.hrb", "module");
  put(server.dir() + "notes.txt", "notes");
  ASSERT_TRUE(server.start());
  auto c = server.connect();
  // The names are tried with different codes, with a leading "./", and as the target of a rename,
  // which would overwrite the module file.
  const std::string refused[] = {
      "file;04;orvadb.ini;",  "file;01;orvadb.ini;",   "file;04;key.txt;",     "file;04;orva_users;",
      "file;04;./orvadb.ini;", "file;11;orvadb;",      "file;02;orvaudf.hrb;", "file;03;notes.txt;orvaudf.hrb;",
      "file;13;orvadb.ini;;;" + le32(1) + "x",         "file;15;orvadb;R;",
  };
  for (const std::string& request : refused) EXPECT_EQ(askCounted(c, request), "-002") << request;
  EXPECT_EQ(get(server.dir() + "orvaudf.hrb"), "module");
  EXPECT_NE(get(server.dir() + "orvadb.ini").find("CRYPT_KEY_FILE"), std::string::npos);
  // An ordinary neighbour stays readable, so the refusals concern the names and not the directory.
  // Three bytes precede the contents: the number of length bytes, the length (6, one more than the
  // five characters) and one further byte.
  EXPECT_EQ(text(raw(c, "file;04;notes.txt;")).substr(3), "notes");
  EXPECT_EQ(ask(c, "exists;orvadb.ini;;"), "-002");
}

TEST(FileCommand, WholeAndPartialReadsAndWrites) {
  TableServer ts(kEnabled);
  auto c = ts.server.connect();
  const std::string content = bytes(300);
  EXPECT_EQ(ask(c, "file;01;f.bin;"), "+F;");
  // Offset and length text are left empty but their separators must be there; the binary count
  // says how much data follows.
  EXPECT_EQ(askCounted(c, "file;13;f.bin;;;" + le32(300) + content), "+T;0;");
  EXPECT_EQ(get(ts.data + "/f.bin"), content);
  EXPECT_EQ(ask(c, "file;01;f.bin;"), "+T;");
  EXPECT_EQ(ask(c, "file;11;f.bin;"), "+T;300;");

  const std::string whole = raw(c, "file;04;f.bin;");
  // One byte for the number of length bytes, two length bytes, then L = 1 + 300 bytes: 304 in all,
  // with no line end after the contents.
  ASSERT_EQ(whole.size(), 304u);
  EXPECT_EQ(whole.substr(0, 3), std::string("\x02\x2d\x01", 3));  // L = 301 in two bytes
  EXPECT_EQ(whole.substr(4), content);

  // 50 bytes are asked for at offset 280 of 300, so 20 come back and the count in the reply says
  // 20.
  EXPECT_EQ(raw(c, "file;10;f.bin;280;50;"), "+T;" + le32(20) + content.substr(280) + "\r\n");
  EXPECT_EQ(raw(c, "file;10;f.bin;0;5;"), "+T;" + le32(5) + content.substr(0, 5) + "\r\n");
  // A length of zero fails as an operation, while a missing length field is refused as a malformed
  // request.
  EXPECT_EQ(ask(c, "file;10;f.bin;0;0;").substr(0, 3), "+F;");
  EXPECT_EQ(ask(c, "file;10;f.bin;0;"), "-002");

  // A part written at an offset: the length text is not what counts, the binary length is.
  EXPECT_EQ(askCounted(c, "file;14;f.bin;298;99;" + le32(4) + "WXYZ"), "+T;0;");
  // Writing 4 bytes at 298 overwrites the last two and lengthens the file from 300 to 302.
  EXPECT_EQ(get(ts.data + "/f.bin"), content.substr(0, 298) + "WXYZ");
  EXPECT_EQ(askCounted(c, "file;14;g.bin;2;1;" + le32(1) + "Q"), "+T;0;");  // created, not truncated
  // The gap before offset 2 in the new file reads as zeros.
  EXPECT_EQ(get(ts.data + "/g.bin"), std::string("\0\0Q", 3));
  // The count promises 9 bytes and 5 follow. The request is refused before the file is touched:
  // the size check below still finds 302.
  EXPECT_EQ(askCounted(c, "file;13;f.bin;;;" + le32(9) + "short"), "-002");  // more than follows
  EXPECT_EQ(askCounted(c, "file;13;f.bin;;" + le32(1) + "x"), "-002");       // a field missing
  EXPECT_EQ(get(ts.data + "/f.bin").size(), 302u);

  put(ts.data + "/empty.txt", "");
  // A whole read of an empty file is answered like one of a missing file, so a client cannot tell
  // them apart by this code.
  EXPECT_EQ(ask(c, "file;04;empty.txt;"), "-002");
  EXPECT_EQ(ask(c, "file;04;missing.txt;"), "-002");
  EXPECT_EQ(ask(c, "file;11;missing.txt;"), "+F;2;");
}

// The steps build on each other: the directory made first is filled, listed and emptied, and can
// be removed only at the end.
TEST(FileCommand, RenameDeleteDirectoriesListingsAndAttributes) {
  TableServer ts(kEnabled);
  auto c = ts.server.connect();
  EXPECT_EQ(ask(c, "file;05;sub;"), "+T;0;");
  EXPECT_EQ(ask(c, "file;05;sub;"), "+F;32;");  // exists already
  EXPECT_EQ(ask(c, "file;06;sub;"), "+T;");
  EXPECT_EQ(ask(c, "file;06;nodir;"), "+F;");
  put(ts.data + "/sub/a.txt", "abc");
  put(ts.data + "/sub/.hidden", "h");
  fs::create_directory(ts.data + "/sub/inner");
  EXPECT_EQ(ask(c, "file;03;sub\\a.txt;"), "-002");
  EXPECT_EQ(ask(c, "file;03;sub\\a.txt;sub/b.txt;"), "+T;0;");
  EXPECT_TRUE(fs::exists(ts.data + "/sub/b.txt"));

  const std::string plain = ask(c, "file;12;sub\\;;");
  // After the rename b.txt is the sole visible plain file, so it must open the listing, with its 3
  // bytes as size.
  EXPECT_TRUE(plain.rfind("+T;b.txt;3;", 0) == 0) << plain;
  EXPECT_EQ(plain.find("inner"), std::string::npos);
  EXPECT_EQ(plain.find(".hidden"), std::string::npos);
  const std::string withDirs = ask(c, "file;12;sub\\;D;");
  EXPECT_NE(withDirs.find("inner;"), std::string::npos) << withDirs;
  EXPECT_NE(ask(c, "file;12;sub/*.txt;H;").find("b.txt;3;"), std::string::npos);
  EXPECT_NE(ask(c, "file;12;sub/;H;").find(".hidden;1;"), std::string::npos);
  EXPECT_EQ(ask(c, "file;12;sub/*.dbf;;"), "+F;2;");
  EXPECT_EQ(ask(c, "file;12;sub/;"), "-002");

  EXPECT_EQ(ask(c, "file;15;sub/b.txt;"), "+T;A;");
  EXPECT_EQ(ask(c, "file;15;sub/b.txt;R;"), "+T;R;");
  struct stat st {};
  ASSERT_EQ(::stat((ts.data + "/sub/b.txt").c_str(), &st), 0);
  // Checked in the file system too, since the reply alone would not prove that the owner's write
  // permission is gone.
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(ask(c, "file;15;sub/b.txt;"), "+T;RA;");
  EXPECT_EQ(ask(c, "file;15;sub/b.txt;-R;"), "+T;RA;");  // a leading '-' only reads
  // The given attributes replace the old set: "A" without "R" lifts the read-only state again.
  EXPECT_EQ(ask(c, "file;15;sub/b.txt;A;"), "+T;A;");
  EXPECT_EQ(ask(c, "file;15;sub/inner;"), "+T;D;");

  EXPECT_EQ(ask(c, "file;07;sub;").substr(0, 3), "+F;");  // not empty
  EXPECT_EQ(ask(c, "file;02;sub/b.txt;"), "+T;0;");
  EXPECT_EQ(ask(c, "file;02;sub/b.txt;"), "+F;2;");
  EXPECT_EQ(ask(c, "file;99;sub/b.txt;"), "-002");
  // The leftovers are removed directly, because they would keep the directory from being removed
  // by the next request.
  fs::remove(ts.data + "/sub/.hidden");
  fs::remove(ts.data + "/sub/inner");
  EXPECT_EQ(ask(c, "file;07;sub;"), "+T;0;");
  EXPECT_FALSE(fs::exists(ts.data + "/sub"));
}

TEST(FileCommand, ContentsTravelEncipheredUnderCryptTraffic) {
  const std::string key = "0123456789";
  TableServer ts(kEnabled + "CRYPT_TRAFFIC=1\nCRYPT_KEY=" + key + "\n");
  const std::string content = "the whole file";
  put(ts.data + "/f.txt", content);
  auto c = ts.server.connect();
  const std::string reply = raw(c, "file;04;f.txt;");
  ASSERT_GE(reply.size(), 3u);
  ASSERT_EQ(reply[0], 1);
  // The cast keeps a length byte above 127 from turning negative. The length counts one byte ahead
  // of the payload, hence the 1 taken off.
  const size_t payload = static_cast<unsigned char>(reply[1]) - 1u;
  ASSERT_EQ(reply.size(), 3 + payload);
  // The text has 14 characters and its enciphered form 16 bytes, so the length in the reply is
  // that of the enciphered form.
  EXPECT_EQ(payload, 16u);
  EXPECT_EQ(reply.find(content), std::string::npos);
  EXPECT_EQ(decryptText(reply.substr(3), key), content);
}

TEST(FileCommand, WritingNeedsTheWriteRightUnderPassForData) {
  const std::string key = "0123456789";
  TableServer ts(kEnabled + "PASS_FOR_DATA=1\nCRYPT_KEY=" + key + "\n");
  put(ts.data + "/f.txt", "x");
  put(ts.data + "/t1.dbf", "x");
  auto c = ts.server.connect();  // not logged in: no rights
  // The directory "d" does not exist, yet removing it gets "-ACC": the right is checked before the
  // operation is tried. Code 15 counts as writing only when attributes are given; without them it
  // is answered below.
  const std::string refused[] = {
      "file;02;f.txt;", "file;03;f.txt;g.txt;", "file;05;d;", "file;07;d;", "file;15;f.txt;R;",
      "file;13;f.txt;;;" + le32(1) + "y", "file;14;f.txt;0;1;" + le32(1) + "y",
      "drop;t1;;", "rename;t1;;t2;",
  };
  for (const std::string& request : refused) EXPECT_EQ(askCounted(c, request), "-ACC") << request;
  EXPECT_EQ(ask(c, "file;01;f.txt;"), "+T;");
  EXPECT_EQ(ask(c, "file;11;f.txt;"), "+T;1;");
  EXPECT_EQ(ask(c, "file;15;f.txt;"), "+T;A;");
  EXPECT_EQ(ask(c, "exists;t1;;"), "+T;0;");
  EXPECT_EQ(get(ts.data + "/f.txt"), "x");
  EXPECT_TRUE(fs::exists(ts.data + "/t1.dbf"));
}

TEST(TableFiles, DropExistsAndRenameActOnTheTablesFiles) {
  TableServer ts("MEMO_TYPE=fpt\n");
  auto c = ts.server.connect();
  {
    // The memo field gives the table a second file, t1.fpt, which rename and drop have to take
    // along.
    client::Table t = createTable(c, "t1", {{"NAME", 'C', 10, 0}, {"NOTE", 'M', 10, 0}});
    EXPECT_EQ(ask(c, "drop;t1;;"), "+F;0;");  // open in the server: left alone
    EXPECT_EQ(ask(c, "rename;t1;;t9;"), "+F;0;");
    // Closing must come first: while the table is open, the requests below would get "+F;0;".
    ASSERT_TRUE(t.close());
  }
  ASSERT_TRUE(fs::exists(ts.data + "/t1.fpt"));
  fs::create_directories(ts.data + "/sub");
  put(ts.data + "/sub/t1.dbf", "x");
  put(ts.data + "/other.dbf", "x");
  // The cases run in order and change the files: t1 is gone once it is renamed to t2, and the
  // second drop of sub/t1 finds nothing left.
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"exists;t1;;", "+T;0;"},         {"exists;t1.dbf;;", "+T;0;"},   {"exists;t1;", "-002"},
      {"exists;/sub/t1;;", "+T;0;"},    {"exists;\\sub\\t1;;", "+T;0;"}, {"exists;../t1;;", "-002"},
      {"drop;t1;", "-002"},             {"rename;t1;;", "-002"},        {"rename;t1;;../x;", "-002"},
      {"rename;t1;;other;", "+F;0;"},   // never over another table
      {"rename;t1;;t2;", "+T;0;"},      {"exists;t1;;", "+F;0;"},       {"exists;t2;;", "+T;0;"},
      {"drop;sub/t1;;", "+T;0;"},       {"drop;sub/t1;;", "+F;0;"},     {"exists;t2;t2;", "+F;0;"},
  };
  for (const Case& k : cases) EXPECT_EQ(ask(c, k.request), k.reply) << k.request;
  EXPECT_TRUE(fs::exists(ts.data + "/t2.fpt"));  // the memo file went along
  EXPECT_TRUE(fs::exists(ts.data + "/other.dbf"));
  openTable(c, "t2").close();  // still a whole table
  EXPECT_EQ(ask(c, "drop;t2;;"), "+T;0;");
  EXPECT_FALSE(fs::exists(ts.data + "/t2.dbf"));
  EXPECT_FALSE(fs::exists(ts.data + "/t2.fpt"));
}

}  // namespace
}  // namespace orva::testing
