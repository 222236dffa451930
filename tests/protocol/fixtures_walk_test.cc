// The golden tables over the protocol: a walk in natural order returns every record of the
// manifest with the values the reference runtime read, and memo values come back whole.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/crypt_text.h"
#include "table_server.h"

namespace orva::testing {
namespace {

using client::FieldDesc;
using client::Record;
using client::Table;
using nlohmann::json;

// A missing or damaged manifest makes the parser throw, which fails the test at once instead of
// comparing against nothing.
json manifest(const std::string& name) {
  std::ifstream in(std::string(ORVA_FIXTURES_DIR) + "/tables/" + name);
  return json::parse(in);
}

// Only blanks go, and only at the end; a text of nothing but blanks becomes empty.
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The record text's reading of a numeric field's stored text.
std::string numberForm(const std::string& stored) {
  // The loop stops before the last character, so a text of blanks keeps one blank.
  size_t start = 0;
  while (start + 1 < stored.size() && stored[start] == ' ') ++start;
  const std::string t = stored.substr(start);
  // A text of only zeros and points counts as empty: "  0.00" gives "", while " 12.50" gives
  // "12.50". A sign is enough to keep the text, so "-0.00" stays.
  return t.find_first_not_of("0.") == std::string::npos ? std::string() : t;
}

// Tells whether a memo field refers to a block. Four bytes are a binary number, set if any byte is
// not zero; otherwise the field is up to ten digits of text, where blanks are passed over and an
// all-blank field gives 0.
bool memoBlockSet(const std::string& raw) {
  if (raw.size() == 4) return raw != std::string(4, '\0');
  // Ten digits can exceed 32 bits, hence the wider type.
  uint64_t block = 0;
  for (char c : raw.substr(0, 10))
    if (c >= '0' && c <= '9') block = block * 10 + static_cast<unsigned>(c - '0');
  return block != 0;
}

// What the client reads for a field, from the manifest's reading of it. SMT memo fields
// hold binary references, so there the reference's value length decides.
std::string expectedValue(const json& f, const FieldDesc& d, bool smt) {
  // The stored bytes are in the manifest for some fields only. Where present they take precedence
  // for numbers, logicals and, outside SMT, memos.
  const bool hasRaw = f.contains("raw");
  const std::string raw = hasRaw ? fromHex(f["raw"].get<std::string>()) : std::string();
  switch (d.type) {
    case 'C':
      // A text comes as "hex" or as "v"; trailing blanks are dropped because the client's value
      // lacks them.
      return rtrim(f.contains("hex") ? fromHex(f["hex"].get<std::string>()) : f["v"].get<std::string>());
    case 'N':
    case 'F':
      if (hasRaw) return numberForm(raw);
      return numberForm(f.contains("stored") ? f["stored"].get<std::string>() : f["s"].get<std::string>());
    case 'D': {
      const std::string v = f["v"].get<std::string>();
      return v == "        " ? std::string() : v;
    }
    case 'L':
      if (hasRaw) return raw;
      return f["v"].get<bool>() ? "T" : "F";
    case 'M': case 'W': case 'P': case 'G':
      // A memo field's value in the record is just a mark, "!" for a memo and empty for none; the
      // contents are fetched by a request of their own.
      if (hasRaw && !smt) return memoBlockSet(raw) ? "!" : "";
      return f["len"].get<int>() > 0 ? "!" : "";
    case 'Q':
      return "";
    case 'V':
      // Up to four bytes the stored bytes are the value; for wider fields the caller makes its own
      // comparison and does not get here.
      if (d.len <= 4) return raw;
      return "";  // compared by its type letter only
    default:
      // Without stored bytes in the manifest this is the empty string.
      return raw;
  }
}

// Walks the table forward with read-ahead and compares every record with the manifest.
void walkAndCompare(client::Connection& c, const std::string& file, const json& m) {
  Table t = openTable(c, file);
  const bool smt = t.memoInfo().substr(0, 5) == ".smt;";
  const json& records = m["records"];
  // A failed ASSERT leaves just this function; the calling test goes on with its next step.
  ASSERT_EQ(t.fields().size(), m["struct"].size()) << file;
  std::vector<Record> got;
  // Position -1 is the first record.
  ASSERT_TRUE(t.goTo(-1));
  got.push_back(t.current());
  std::vector<Record> batch;
  while (!got.back().eof()) {
    // Each batch continues from the last record received, whose number is passed along. The walk
    // ends when a batch brings the end-of-file record.
    ASSERT_TRUE(t.skip(1, batch, "", false, 100, got.back().recNo)) << file << ": " << t.lastReply();
    got.insert(got.end(), batch.begin(), batch.end());
  }
  got.pop_back();  // the end-of-file record
  // Must hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(got.size(), records.size()) << file;
  for (size_t i = 0; i < got.size(); ++i) {
    const json& r = records[i];
    ASSERT_EQ(got[i].recNo, r["recno"].get<uint32_t>()) << file;
    EXPECT_EQ(got[i].deleted(), r["del"].get<bool>()) << file << " record " << got[i].recNo;
    EXPECT_EQ(got[i].recCount, records.size());
    for (size_t f = 0; f < t.fields().size(); ++f) {
      const FieldDesc& d = t.fields()[f];
      const json& fv = r["f"][f];
      const std::string& value = got[i].values[f];
      // The manifest names the value's type in "vt"; the client's value must begin with that
      // letter or with "!" for a memo.
      if (d.type == 'V' && d.len > 4) {
        const std::string vt = fv["vt"].get<std::string>();
        ASSERT_FALSE(value.empty());
        EXPECT_TRUE(value[0] == vt[0] || value[0] == '!') << file << " " << d.name << " " << value;
        continue;
      }
      EXPECT_EQ(value, expectedValue(fv, d, smt)) << file << " record " << got[i].recNo << " field " << d.name;
    }
  }
}

TEST(FixtureWalk, EveryTypeTableInNaturalOrder) {
  // Each row has the three files to install and then the base name, used both to open the table
  // and to find its manifest.
  const char* tables[][4] = {{"types_cdx.dbf", "types_cdx.fpt", "types_cdx.cdx", "types_cdx"},
                             {"types_ntx.dbf", "types_ntx.dbt", "tn_c10.ntx", "types_ntx"},
                             {"types_smt.dbf", "types_smt.smt", "types_smt.cdx", "types_smt"}};
  for (const auto& files : tables) {
    TableServer ts("", {files[0], files[1], files[2]});
    auto c = ts.server.connect();
    const json m = manifest(std::string(files[3]) + ".json");
    walkAndCompare(c, files[3], m);
    // Every memo-file value comes back byte for byte.
    Table t = openTable(c, files[3]);
    for (const json& r : m["records"]) {
      for (size_t f = 0; f < t.fields().size(); ++f) {
        const char type = t.fields()[f].type;
        if (type != 'M' && type != 'W' && type != 'P' && type != 'G') continue;
        // Field numbers in memo requests start at 1, the index here at 0.
        const auto value = t.memoGet(r["recno"].get<uint32_t>(), static_cast<int>(f + 1));
        ASSERT_TRUE(value) << t.lastReply();
        // Compared as hex, so zero bytes and other unprintable ones show in a failure message.
        EXPECT_EQ(toHex(*value), r["f"][f]["hex"].get<std::string>()) << files[3] << " " << r["recno"];
      }
    }
  }
}

TEST(FixtureWalk, PeopleTablesInNaturalOrder) {
  // One server with default settings holds both tables, so .fpt and .dbt memos are read side by
  // side.
  TableServer ts("", {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx", "people_ntx.dbf", "people_ntx.dbt"});
  auto c = ts.server.connect();
  walkAndCompare(c, "people_cdx", manifest("people_cdx.json"));
  walkAndCompare(c, "people_ntx", manifest("people_ntx.json"));
}

TEST(FixtureWalk, MemoValuesOfEveryMemoFormat) {
  const char* variants[][2] = {{"memo_dbt", ".dbt"},    {"memo_fpt", ".fpt"}, {"memo_fpt32", ".fpt"},
                               {"memo_fpt512", ".fpt"}, {"memo_smt", ".smt"}, {"memo_smt32", ".smt"}};
  for (const auto& v : variants) {
    const std::string base = std::string("memo_variants/") + v[0];
    // The .dbt variant needs the NTX driver as default; the others run with the default settings.
    TableServer ts(std::string(v[1]) == ".dbt" ? "DEFAULT_DRIVER=NTX\n" : "",
                   {base + ".dbf", base + v[1]});
    auto c = ts.server.connect();
    // The fixture lies in a subdirectory but the table is opened by its bare name.
    Table t = openTable(c, v[0]);
    const json m = manifest(base + ".json");
    for (const json& r : m["records"]) {
      // The memo is the third field, which is index 2 in the manifest's list.
      const auto value = t.memoGet(r["recno"].get<uint32_t>(), 3);
      ASSERT_TRUE(value) << v[0] << ": " << t.lastReply();
      EXPECT_EQ(toHex(*value), r["f"][2]["hex"].get<std::string>()) << v[0] << " " << r["recno"];
    }
  }
}

}  // namespace
}  // namespace orva::testing
