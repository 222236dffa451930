// orva-dbu's order commands on copies of the golden NTX tables: dump's orders, seek and walk
// against the manifests, index/reindex/check.
#include <gtest/gtest.h>

#include "dbu_runner.h"
#include "order_test_util.h"

namespace orva::rdd::test {
namespace {

// Runs the orva-dbu program on scratch copies of the people table and its index files, and
// compares the JSON it prints and its exit status with the manifest. People makes the copies and
// collects the --index arguments that dump, seek, walk and check are given. The dump test pairs
// orders by position, so this list has to keep the manifest's sequence. The last test creates an
// index of its own, rebuilds it, and then changes a copied file on disk to see that check notices.
const char* kPeopleBags[] = {"name", "age", "born", "act", "saldesc", "cityname", "ucity", "adults", "mixed", "id"};

struct People {
  ScratchDir dir;
  std::string table;
  std::string indexArgs;
  People() {
    std::vector<std::string> exts{".dbf", ".dbt"};
    table = dir.copyFixture("people_ntx", exts);
    for (const char* b : kPeopleBags) {
      std::filesystem::copy_file(fixture(std::string(b) + ".ntx"), dir.file(std::string(b) + ".ntx"));
      // Each piece starts with a space, so the whole string can be put straight after the table's
      // path.
      indexArgs += " --index " + dir.file(std::string(b) + ".ntx");
    }
  }
};

// The key of a manifest seek or scope in orva-dbu's text form, with its type.
TEST(NtxDbu, DumpListsTheOrdersAsTheManifest) {
  People p;
  auto m = readJson(fixture("people_ntx.json"));
  Dbu r = dbu("dump " + p.table + p.indexArgs);
  // Fatal, because the output of a failed run need not be JSON and parsing it would throw.
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 300);
  auto got = nlohmann::json::parse(r.out);
  // Also fatal: the loop uses one index for both arrays.
  ASSERT_EQ(got["orders"].size(), m["orders"].size());
  for (size_t i = 0; i < got["orders"].size(); ++i) {
    // A copy, since the "check" entry is removed before the comparison and m must stay as read.
    nlohmann::json want = m["orders"][i];
    want.erase("check");
    std::vector<std::string> diffs;
    compareJson(got["orders"][i], want, "orders[" + std::to_string(i) + "]", diffs);
    EXPECT_TRUE(diffs.empty()) << joinDiffs(diffs);
  }
}

TEST(NtxDbu, SeekAndWalkAnswerAsTheManifest) {
  People p;
  auto m = readJson(fixture("people_ntx.json"));
  // A sample of the seeks (each one starts the program) and every scope.
  for (size_t i = 0; i < m["seeks"].size(); i += 7) {
    const auto& s = m["seeks"][i];
    SCOPED_TRACE(s["id"].get<std::string>());
    std::string args = "seek " + p.table + p.indexArgs + " --tag " + s["tag"].get<std::string>() +
                       keyArgs(s["key"], "--key") + (s["soft"].get<bool>() ? " --soft" : "") +
                       (s["last"].get<bool>() ? " --last" : "") + (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    auto got = nlohmann::json::parse(r.out);
    // Whole objects are compared, so a missing or an additional field in the program's answer
    // fails as well.
    nlohmann::json want = {{"found", s["found"]}, {"eof", s["eof"]}, {"bof", s["bof"]}, {"recno", s["recno"]}};
    EXPECT_EQ(got, want);
  }
  for (const auto& s : m["scopes"]) {
    SCOPED_TRACE(s["id"].get<std::string>());
    // A null top or bottom passes no option, which leaves that end of the scope open.
    std::string args = "walk " + p.table + p.indexArgs + " --tag " + s["tag"].get<std::string>() +
                       (s["top"].is_null() ? "" : keyArgs(s["top"], "--top")) +
                       (s["bottom"].is_null() ? "" : keyArgs(s["bottom"], "--bottom")) +
                       (s["deleted_on"].get<bool>() ? " --deleted-on" : "");
    Dbu r = dbu(args);
    ASSERT_EQ(r.status, 0) << r.out;
    auto got = nlohmann::json::parse(r.out);
    nlohmann::json want = {{"keycount", s["keycount"]}, {"gobottom_recno", s["gobottom_recno"]}, {"recnos", s["recnos"]}};
    EXPECT_EQ(got, want);
  }
}

TEST(NtxDbu, IndexReindexAndCheck) {
  People p;
  // The untouched copies must pass first; only then does the failure further down show that the
  // changed byte was found.
  Dbu r = dbu("check " + p.table + p.indexArgs);
  EXPECT_EQ(r.status, 0) << r.out;
  r = dbu("index " + p.table + " --tag agename --key 'STR(AGE,3)+NAME' --for 'AGE > 30' --descend");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bag = p.dir.file("agename.ntx");
  r = dbu("walk " + p.table + " --index " + bag + " --tag AGENAME");
  ASSERT_EQ(r.status, 0) << r.out;
  // Kept as the yardstick: after reindex the walk must print exactly the same answer.
  auto walked = nlohmann::json::parse(r.out);
  r = dbu("reindex " + p.table + " --index " + bag);
  ASSERT_EQ(r.status, 0) << r.out;
  r = dbu("walk " + p.table + " --index " + bag + " --tag AGENAME");
  EXPECT_EQ(nlohmann::json::parse(r.out), walked);
  r = dbu("check " + p.table + " --index " + bag);
  EXPECT_EQ(r.status, 0) << r.out;
  // A stored key changed on disk: check names the record and fails.
  std::string name = p.dir.file("name.ntx");
  {
    // The inner block ends the PosixFile before the program opens the same file.
    PosixFile f;
    ASSERT_EQ(f.open(name, false), 0);
    uint8_t page[1024];
    f.readExact(1024, page, sizeof page);
    // Slot 0 of the first page after the header, low byte first: bytes 0x2C 0x01 give item offset
    // 300. The key follows 8 bytes of link and record number, at 308, so the byte changed is 309,
    // the key's second.
    uint16_t item = static_cast<uint16_t>(page[2] | (page[3] << 8));
    page[item + 9] ^= 0x01;  // a byte of the first key
    f.writeAt(1024, page, sizeof page);
  }
  r = dbu("check " + p.table + " --index " + name);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("order NAME:"), std::string::npos) << r.out;
  // An unknown tag has to give a failing status, whereas the seeks above end with status 0
  // whatever "found" says.
  r = dbu("seek " + p.table + " --index " + name + " --tag NOSUCH --key X");
  EXPECT_NE(r.status, 0);
}

}  // namespace
}  // namespace orva::rdd::test
