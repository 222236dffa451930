// Order functions, scopes and order information over the protocol ("ord", "scop", "dboi",
// "dbi"), checked against the golden manifests' key counts, positions and scoped walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manifest_walk.h"

namespace orva::testing {
namespace {

using client::Record;
using client::Table;
using nlohmann::json;

// The table, its memo file and the bag of the same name. That bag opens together with the table,
// so the tests using this list send no "open_i".
const std::vector<std::string> kPeopleCdx = {"people_cdx.dbf", "people_cdx.fpt", "people_cdx.cdx"};

// The length goes in front as a single byte, so a key may have at most 255 characters. "30"
// becomes the byte 2 followed by "30", and an empty key is still one zero byte.
std::string lengthPrefixed(const std::string& key) { return std::string(1, static_cast<char>(key.size())) + key; }

// Sends one scope command. As used below, type 39 sets the top, 40 the bottom, 109 both ends to
// the same value, and 110 clears them. With no key given, the zero length byte is still sent.
std::string scop(client::Connection& c, const Table& t, int type, const std::string& order, const std::string& key = "") {
  return askCounted(c, "scop;" + std::to_string(t.areaId()) + ";" + std::to_string(type) + ";" + order + ";" +
                           lengthPrefixed(key));
}

// The result points into `m`, so the manifest must outlive it. An unknown tag gives a JSON null,
// and looking up "recnos" in that throws, so a misspelt tag cannot pass as an empty order.
const json& orderOf(const json& m, const std::string& tag) {
  for (const json& o : m["orders"])
    if (o["tag"] == tag) return o;
  static const json none;
  return none;
}

// The record reply's record number (0 when the reply is no record reply).
uint32_t recordOf(const Table& t, const std::string& reply) {
  std::vector<Record> recs;
  if (!t.decodeRecordReply(reply, recs) || recs.empty()) return 0;
  return recs[0].recNo;
}

// Hands back the reply undecoded for recordOf. A failed request gives an empty string.
std::string raw(client::Connection& c, const std::string& request) {
  std::string reply;
  return c.requestCounted(request, reply) ? reply : std::string();
}

TEST(OrderFunctions, KeyCountsPositionsAndGoToPositionFollowTheManifest) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", kPeopleCdx);
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  const std::string id = std::to_string(t.areaId());
  for (const json& o : m["orders"]) {
    const std::string tag = o["tag"].get<std::string>();
    const std::vector<uint32_t> recnos = o["recnos"].get<std::vector<uint32_t>>();
    EXPECT_EQ(ask(c, "ord;" + id + ";01;" + tag + ";;0;"), "+" + std::to_string(o["keycount"].get<int>()) + ";");
    // Samples the first key, one a third of the way in and the last: with 12000 keys, the indexes
    // 0, 4000 and 11999. Every order in the manifest needs at least one key, or size() - 1 would
    // wrap around.
    for (size_t k : {size_t{0}, recnos.size() / 3, recnos.size() - 1}) {
      // The manifest's list counts from 0 and the protocol's positions from 1, so index 4000 is
      // asked for as position 4001.
      const std::string pos = std::to_string(k + 1), rec = std::to_string(recnos[k]);
      EXPECT_EQ(ask(c, "ord;" + id + ";02;" + tag + ";" + rec + ";0;"), "+" + pos + ";") << tag;
      EXPECT_EQ(ask(c, "ord;" + id + ";08;" + tag + ";" + rec + ";0;"), "+" + pos + ";") << tag;
      // The way back: "02" and "08" turn a record into its position, "05" and "19" a position into
      // its record. With no filter or scope set, the two of each pair must agree.
      EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";05;" + tag + ";" + pos + ";0;")), recnos[k]) << tag;
      EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";19;" + tag + ";" + pos + ";0;")), recnos[k]) << tag;
    }
    // A position past the last key, and a record the order leaves out (FOR condition).
    EXPECT_EQ(ask(c, "ord;" + id + ";05;" + tag + ";" + std::to_string(recnos.size() + 1) + ";0;"), "-101");
  }
  const std::vector<uint32_t> adults = orderOf(m, "ADULTS")["recnos"].get<std::vector<uint32_t>>();
  // Finds the lowest record number that is not in ADULTS. The order holds no key for it, so its
  // position is answered as 0 and not as an error.
  uint32_t minor = 1;
  while (std::find(adults.begin(), adults.end(), minor) != adults.end()) ++minor;
  EXPECT_EQ(ask(c, "ord;" + id + ";02;ADULTS;" + std::to_string(minor) + ";0;"), "+0;");
  // With SET DELETED on, the CDX count leaves the deleted records out.
  size_t live = 0;
  // Adds one for each record not marked deleted. The request after it differs from the earlier
  // counts in its last item, 1 for SET DELETED on.
  for (const json& r : m["records"]) live += r["del"].get<bool>() ? 0 : 1;
  EXPECT_EQ(ask(c, "ord;" + id + ";01;NAME;;1;"), "+" + std::to_string(live) + ";");
  // Under a filter: "02" counts only what the filter lets through, "08" every key.
  ASSERT_EQ(ask(c, "setf;" + id + ";AGE >= 50;"), "++");
  const std::vector<uint32_t> byAge = orderOf(m, "AGE")["recnos"].get<std::vector<uint32_t>>();
  // Counts the keys the filter hides. Because the order ascends by age, this is also the index of
  // the first key that passes. With 10 keys and 4 below 50, the last record is number 6 by "02"
  // and 10 by "08", and the first visible one is byAge[4].
  size_t below = 0;
  // Record numbers start at 1 and the JSON array at 0, hence r - 1. Item 2 of "f" is the AGE
  // field.
  for (uint32_t r : byAge) below += m["records"][r - 1]["f"][2]["v"].get<double>() < 50 ? 1 : 0;
  const uint32_t last = byAge.back();
  EXPECT_EQ(ask(c, "ord;" + id + ";02;AGE;" + std::to_string(last) + ";0;"),
            "+" + std::to_string(byAge.size() - below) + ";");
  EXPECT_EQ(ask(c, "ord;" + id + ";08;AGE;" + std::to_string(last) + ";0;"), "+" + std::to_string(byAge.size()) + ";");
  // "05" and "09" differ as "02" and "08" do: position 1 is the first key the filter lets through
  // for "05", but the first key of the whole order for "09".
  EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";05;AGE;1;0;")), byAge[below]);
  EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";09;AGE;1;0;")), byAge[0]);
}

TEST(OrderFunctions, SkipUniqueAndOtherOrderOperations) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", kPeopleCdx);
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  const std::string id = std::to_string(t.areaId());
  const std::vector<uint32_t> byAge = orderOf(m, "AGE")["recnos"].get<std::vector<uint32_t>>();
  auto ageOf = [&](uint32_t r) { return m["records"][r - 1]["f"][2]["v"].get<double>(); };
  // Index of the first key with another age than the first one; the table must hold at least two
  // different ages for the loop to end inside the list.
  size_t next = 0;
  while (ageOf(byAge[next]) == ageOf(byAge[0])) ++next;
  // A unique skip passes over all keys of equal value. With ages 18, 18, 18, 19, `next` is 3:
  // forward from the first record lands on byAge[3], and backward from there on byAge[2], the last
  // of the 18s and not the first.
  EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";06;AGE;" + std::to_string(byAge[0]) + ";0;1;")), byAge[next]);
  EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";06;AGE;" + std::to_string(byAge[next]) + ";0;-1;")), byAge[next - 1]);
  // "07": an order operation with a text value from a record; a scope value of the wrong type
  // for the order is a run-time error.
  EXPECT_EQ(recordOf(t, raw(c, "ord;" + id + ";07;AGE;77;0;38;0;")), 77u);
  EXPECT_EQ(askCounted(c, "ord;" + id + ";07;AGE;77;0;39;3;abc"), "-101");
  EXPECT_EQ(walk(t, "AGE"), byAge);  // and the order is not left scoped
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"ord;" + id + ";", "-002"},
      {"ord;" + id + ";21;AGE;;0;", "-002"},
      {"ord;" + id + ";01;", "-002"},
      {"ord;" + id + ";00;AGE;;0;", "-002"},
      {"ord;" + id + ";0x;AGE;;0;", "-002"},
      {"ord;" + id + ";02;AGE;", "-002"},
      {"ord;" + id + ";06;AGE;5;0;", "-002"},
      {"ord;" + id + ";07;AGE;5;0;38;", "-002"},
      {"ord;" + id + ";07;AGE;5;0;38;4", "-002"},       // no ";" after the length
      {"ord;" + id + ";07;AGE;5;0;38;400;abc", "-002"},  // the value would run past the message
      {"ord;" + id + ";01;NOSUCH;;0;", "-004"},
      {"ord;" + id + ";01;;;0;", "-004"},
  };
  for (const Case& k : cases) EXPECT_EQ(askCounted(c, k.request), k.reply) << k.request;
}

TEST(OrderFunctions, RebuildingLeavesEveryOrderAsItWas) {
  const json m = manifest("types_cdx.json");
  TableServer ts("", {"types_cdx.dbf", "types_cdx.fpt", "types_cdx.cdx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "types_cdx");
  const std::string id = std::to_string(t.areaId());
  // Each code is followed by the full check, so a rebuild that lost, doubled or moved keys shows
  // up in the walk or in the count.
  for (const char* code : {"03", "13"}) {
    EXPECT_EQ(ask(c, "ord;" + id + ";" + code + ";"), "++++");
    for (const json& o : m["orders"]) {
      const std::string tag = o["tag"].get<std::string>();
      EXPECT_EQ(walk(t, tag), o["recnos"].get<std::vector<uint32_t>>()) << tag;
      EXPECT_EQ(ask(c, "ord;" + id + ";01;" + tag + ";;0;"), "+" + std::to_string(o["keycount"].get<int>()) + ";");
    }
  }
}

TEST(OrderFunctions, ScopesFollowTheManifest) {
  const json m = manifest("people_cdx.json");
  TableServer ts("", kPeopleCdx);
  auto c = ts.server.connect();
  Table t = openTable(c, "people_cdx");
  const std::string id = std::to_string(t.areaId());
  // Counts the cases run, so that a manifest with an empty or shortened list of scopes fails the
  // test and does not pass unnoticed.
  int checked = 0;
  for (const json& s : m["scopes"]) {
    const std::string tag = s["tag"].get<std::string>();
    const bool deleted = s["deleted_on"].get<bool>();
    // Scopes stay set on the area from one case to the next. Without this, a case that gives only
    // a top would still be cut off by the bottom of the case before.
    ASSERT_EQ(scop(c, t, 110, tag), "++++");
    // A null bound means that this end is open, so no command is sent for it.
    if (!s["top"].is_null()) {
      ASSERT_EQ(scop(c, t, 39, tag, keyText(s["top"])), "++++") << s["id"];
    }
    if (!s["bottom"].is_null()) {
      ASSERT_EQ(scop(c, t, 40, tag, keyText(s["bottom"])), "++++") << s["id"];
    }
    EXPECT_EQ(ask(c, "ord;" + id + ";01;" + tag + ";;" + (deleted ? "1" : "0") + ";"),
              "+" + std::to_string(s["keycount"].get<int>()) + ";")
        << s["id"];
    EXPECT_EQ(walk(t, tag, deleted), s["recnos"].get<std::vector<uint32_t>>()) << s["id"];
    // -2 goes to the bottom, which under a scope is its last record and not the last of the order.
    // The walk only goes forward and would not test this.
    ASSERT_TRUE(t.goTo(-2, tag, deleted));
    EXPECT_EQ(t.current().recNo, s["gobottom_recno"].get<uint32_t>()) << s["id"];
    ++checked;
  }
  EXPECT_GT(checked, 10);
  // A scope holds only in commands that name its order.
  ASSERT_EQ(scop(c, t, 109, "AGE", "30"), "++++");
  // Collected in the order's own sequence, so records of equal age are expected in the sequence
  // the index gives them.
  std::vector<uint32_t> thirty;
  for (uint32_t r : orderOf(m, "AGE")["recnos"].get<std::vector<uint32_t>>())
    if (m["records"][r - 1]["f"][2]["v"].get<double>() == 30) thirty.push_back(r);
  // The lower-case name reaches the same order and its scope, while the walk without an order
  // after it still sees all 12000 records.
  EXPECT_EQ(walk(t, "age"), thirty);
  EXPECT_EQ(walk(t, "").size(), 12000u);
  ASSERT_EQ(scop(c, t, 110, "AGE"), "++++");
  EXPECT_EQ(walk(t, "AGE").size(), 12000u);
  // A number with decimals on the descending salary order: the scope is that exact value.
  size_t richest = 0;
  // Compares the manifest's text and not a number, so rounding cannot make a near value count as
  // equal.
  for (const json& r : m["records"]) richest += r["f"][3]["s"] == "9999999.99" ? 1 : 0;
  ASSERT_GT(richest, 0u);
  ASSERT_EQ(scop(c, t, 109, "SALDESC", "9999999.99"), "++++");
  EXPECT_EQ(ask(c, "ord;" + id + ";01;SALDESC;;0;"), "+" + std::to_string(richest) + ";");
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"scop;" + id + ";39;NOSUCH;" + lengthPrefixed("1"), "-003"},
      {"scop;" + id + ";39;;" + lengthPrefixed("1"), "-002"},
      {"scop;" + id + ";39", "-002"},
      {"scop;" + id + ";77;AGE;" + lengthPrefixed("1"), "++++"},  // unknown type: nothing changes
  };
  for (const Case& k : cases) EXPECT_EQ(askCounted(c, k.request), k.reply) << k.request;
  // The key "1" sent with the unknown type must not have become a scope, which would have
  // shortened this walk.
  EXPECT_EQ(walk(t, "AGE").size(), 12000u);
}

TEST(OrderFunctions, ClearingTheOrderListKeepsBagsOthersUse) {
  TableServer ts("DEFAULT_DRIVER=NTX\n", {"people_ntx.dbf", "people_ntx.dbt", "name.ntx", "age.ntx", "id.ntx"});
  auto a = ts.server.connect();
  Table t = openTable(a, "people_ntx");
  const std::string id = std::to_string(t.areaId());
  // (A table joined later brings every order already open into the joining area's list.)
  auto b = ts.server.connect();
  // Joins before any bag is open, so that this area uses age.ntx alone, through its own "open_i".
  // Joining later would make it a user of name.ntx as well, and that bag would then not be closed
  // below.
  Table u = openTable(b, "people_ntx");
  for (const char* bag : {"name.ntx", "age.ntx", "id.ntx"}) ASSERT_EQ(openBag(a, t, bag).substr(0, 3), "+1;");
  ASSERT_EQ(openBag(b, u, "age.ntx").substr(0, 3), "+1;");
  // "10" drops a bag from this area's list: its orders have no scopes here any more.
  EXPECT_EQ(ask(a, "ord;" + id + ";10;id;"), "++++");
  // The two refusals differ: -003 here says the order is not in this area's list, while -004 below
  // says the order cannot be found at all.
  EXPECT_EQ(scop(a, t, 109, "ID", "5"), "-003");
  EXPECT_EQ(ask(a, "ord;" + id + ";04;"), "++++");
  EXPECT_EQ(scop(a, t, 109, "AGE", "30"), "-003");
  // name.ntx nobody uses any more is closed; age.ntx stays for the other connection.
  EXPECT_EQ(ask(a, "ord;" + id + ";01;NAME;;0;"), "-004");
  EXPECT_EQ(ask(b, "ord;" + std::to_string(u.areaId()) + ";01;AGE;;0;"), "+12000;");
  EXPECT_EQ(walk(u, "AGE"), manifest("people_ntx.json")["orders"][1]["recnos"].get<std::vector<uint32_t>>());
  // The structural bag of a CDX table is never dropped.
  TableServer cdx("", kPeopleCdx);
  auto c = cdx.server.connect();
  Table v = openTable(c, "people_cdx");
  EXPECT_EQ(ask(c, "ord;" + std::to_string(v.areaId()) + ";04;"), "++++");
  EXPECT_EQ(ask(c, "ord;" + std::to_string(v.areaId()) + ";01;NAME;;0;"), "+12000;");
  // Accepting a scope shows that the order is still in the area's list, which the key count alone
  // would not prove.
  EXPECT_EQ(scop(c, v, 109, "AGE", "30"), "++++");
}

TEST(OrderInfo, OrderPropertiesAndCustomKeys) {
  const json m = manifest("people_ntx.json");
  TableServer ts("DEFAULT_DRIVER=NTX\n", {"people_ntx.dbf", "people_ntx.dbt", "age.ntx"});
  auto c = ts.server.connect();
  Table t = openTable(c, "people_ntx");
  const std::string id = std::to_string(t.areaId());
  ASSERT_EQ(openBag(c, t, "age.ntx").substr(0, 3), "+1;");
  std::vector<uint32_t> byAge = m["orders"][1]["recnos"].get<std::vector<uint32_t>>();
  // Descending at run time: the driver answers the setting before the change.
  EXPECT_EQ(ask(c, "dboi;" + id + ";12;AGE;T;"), "+F;");
  EXPECT_EQ(ask(c, "dboi;" + id + ";12;AGE;"), "+T;");
  // Descending starts at the far end, so the first record is the last of the ascending list.
  // Switching back must then restore the whole sequence.
  EXPECT_EQ(walk(t, "AGE").front(), byAge.back());
  EXPECT_EQ(ask(c, "dboi;" + id + ";12;AGE;F;"), "+T;");
  EXPECT_EQ(walk(t, "AGE"), byAge);
  EXPECT_EQ(ask(c, "dboi;" + id + ";13;AGE;"), "+F;");
  // A custom order: keys only through KEYADD / KEYDELETE, the record's own or one sent.
  ASSERT_EQ(ask(c, "creat_i;" + id + ";cust.ntx;cust;AGE;F;;;;;;;;;T;T;").substr(0, 3), "++;");
  EXPECT_EQ(ask(c, "dboi;" + id + ";45;CUST;"), "+T;");
  // Although created on AGE in a table full of records, a custom order starts with no keys.
  EXPECT_EQ(ask(c, "ord;" + id + ";01;CUST;;0;"), "+0;");
  // An empty key means the record's own key value. The next request puts record 9 in under the
  // sent key 1, whatever its age.
  EXPECT_EQ(askCounted(c, "dboi;" + id + ";36;CUST;5;" + lengthPrefixed("")), "+T;");
  EXPECT_EQ(askCounted(c, "dboi;" + id + ";36;CUST;9;" + lengthPrefixed("1")), "+T;");
  EXPECT_EQ(askCounted(c, "dboi;" + id + ";36;CUST;5;" + lengthPrefixed("")), "+F;");  // already there
  EXPECT_EQ(walk(t, "CUST"), (std::vector<uint32_t>{9, 5}));  // age 1 sorts before record 5's age
  // Record 9 was added under the key 1, so the same key is sent to take it out; record 5 must
  // stay.
  EXPECT_EQ(askCounted(c, "dboi;" + id + ";37;CUST;9;" + lengthPrefixed("1")), "+T;");
  EXPECT_EQ(walk(t, "CUST"), (std::vector<uint32_t>{5}));
  // A name of 17 letters is refused with -003, but a short unknown one is answered "+F;". The
  // literal after \x09 is split because the hex escape would otherwise take in the digit 1; the
  // length byte then promises nine characters where one follows.
  struct Case {
    std::string request, reply;
  } cases[] = {
      {"dboi;" + id + ";12;", "-002"},
      {"dboi;" + id + ";0;AGE;", "-003"},
      {"dboi;" + id + ";12;;", "-003"},
      {"dboi;" + id + ";12;ABCDEFGHIJKLMNOPQ;", "-003"},
      {"dboi;" + id + ";36;CUST;5", "-002"},
      {"dboi;" + id + ";36;CUST;5;\x09" "1", "-002"},  // the key runs past the message
      {"dboi;" + id + ";12;NOSUCH;", "+F;"},
  };
  for (const Case& k : cases) EXPECT_EQ(askCounted(c, k.request), k.reply) << k.request;
}

TEST(OrderInfo, TheTriggerIsAskedAndSetOnlyWhenTheOptionAllowsIt) {
  for (const bool allowed : {false, true}) {
    TableServer ts(allowed ? "ENABLESETTRIGGER=1\n" : "", kPeopleCdx);
    auto c = ts.server.connect();
    Table t = openTable(c, "people_cdx");
    const std::string id = std::to_string(t.areaId());
    EXPECT_EQ(ask(c, "dbi;" + id + ";138;;"), "+;");
    // The reply is the same whether or not the option is set, so only asking again shows if the
    // name was taken.
    EXPECT_EQ(ask(c, "dbi;" + id + ";138;MYTRIGGER;"), "+;");
    EXPECT_EQ(ask(c, "dbi;" + id + ";138;;"), allowed ? "+MYTRIGGER;" : "+;");
    // The value .F takes the trigger off again; where setting is not allowed there was none to
    // remove, so both runs end with an empty name.
    EXPECT_EQ(ask(c, "dbi;" + id + ";138;.F;"), "+;");
    EXPECT_EQ(ask(c, "dbi;" + id + ";138;;"), "+;");
    EXPECT_EQ(ask(c, "dbi;" + id + ";7;;"), "-004");
    EXPECT_EQ(ask(c, "dbi;" + id + ";"), "-003");
  }
}

}  // namespace
}  // namespace orva::testing
