/*
 * Runs one kind of table workload over a client connection, one operation per call. A worker is
 * built with its settings, connection and random seed; prepare() must then succeed before step()
 * is called, because it opens the table and collects the record count and seek keys that step()
 * relies on. Each step() picks its branch by the workload's kind and, on success, adds to the
 * caller's operation and record counts. Failures return false, mostly with the server's reply in
 * counts.failure.
 */
#include "client/bench_workloads.h"

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "client/table_client.h"

namespace orva::bench {

// What a worker keeps between steps. The connection is borrowed and must outlive the worker; the
// settings are a copy.
struct TableWorker::State {
  TableWorkload w;
  client::Connection* conn;
  std::mt19937 rng;
  std::optional<client::Table> table;
  uint32_t recCount = 0;
  uint32_t scanFrom = 0;  // scan: the record the next skip starts from; 0 = the top
  std::vector<std::string> keys;
  std::vector<client::Record> batch;
};

// The seed fixes the sequence of keys, records and values, so equal seeds repeat the same choices.
TableWorker::TableWorker(const TableWorkload& w, client::Connection& c, unsigned seed)
    : s_(new State{w, &c, std::mt19937(seed), std::nullopt, 0, 0, {}, {}}) {}

TableWorker::~TableWorker() { delete s_; }

// Also rejects the cases step() could not handle: an empty key list or a zero record count would
// make its modulo divide by zero.
bool TableWorker::prepare(WorkloadCounts& counts) {
  std::string reply;
  s_->table = client::Table::open(*s_->conn, s_->w.table, "", true, false, &reply);
  if (!s_->table) {
    counts.failure = "open " + s_->w.table + ": " + reply;
    return false;
  }
  if (!s_->w.bag.empty()) {
    std::string bagReply;
    if (!s_->conn->request("open_i;" + std::to_string(s_->table->areaId()) + ";" + s_->w.bag + ";", bagReply) ||
        bagReply.empty() || bagReply[0] != '+') {
      counts.failure = "open_i " + s_->w.bag + ": " + bagReply;
      return false;
    }
  }
  const auto n = s_->table->recCount();
  // An unknown count is treated as 0, which the check at the end refuses for the kinds that need
  // existing records.
  s_->recCount = n ? *n : 0;
  if (s_->w.kind == "seek") {
    // The keys to seek: the key field's values of every record, read in one walk.
    client::Table& t = *s_->table;
    const size_t k = static_cast<size_t>(s_->w.keyField - 1);
    if (!t.goTo(-1)) return false;
    client::Record last = t.current();
    // The last record of a batch is where the next skip starts, so it is left out here and added
    // at the top of the next turn. A batch of records 2, 3, 4 adds 2 and 3, then 4. An end-of-file
    // record ends the loop without being added. A successful skip must deliver at least one
    // record.
    while (!last.eof() && k < last.values.size()) {
      s_->keys.push_back(last.values[k]);
      if (!t.skip(1, s_->batch, "", false, 100, last.recNo)) break;
      for (size_t i = 0; i + 1 < s_->batch.size(); ++i) s_->keys.push_back(s_->batch[i].values.at(k));
      last = s_->batch.back();
    }
    if (s_->keys.empty()) {
      counts.failure = "no keys to seek";
      return false;
    }
  }
  if ((s_->w.kind == "lockupd" || s_->w.kind == "scan" || s_->w.kind == "counter") && s_->recCount == 0) {
    counts.failure = "the table is empty";
    return false;
  }
  return true;
}

namespace {

// Retries without limit while the reply starts with -004; any other refusal ends the attempt and
// is reported.
bool lockRecord(client::Table& t, uint32_t rec, WorkloadCounts& counts) {
  while (!t.lock(rec)) {
    if (t.lastReply().rfind("-004", 0) != 0) {
      counts.failure = "lock: " + t.lastReply();
      return false;
    }
    std::this_thread::yield();  // another connection holds it: try again, as clients do
  }
  return true;
}

}  // namespace

// Reads the counter from the server. An empty field counts as 0; no value means that the goto
// failed or the record has no such field. In step() the caller already holds the record's lock.
std::optional<long> TableWorker::counterValue() {
  client::Table& t = *s_->table;
  const size_t k = static_cast<size_t>(s_->w.updateField - 1);
  if (!t.goTo(static_cast<long>(s_->w.counterRecord)) || k >= t.current().values.size()) return std::nullopt;
  const std::string& text = t.current().values[k];
  return text.empty() ? 0 : std::strtol(text.c_str(), nullptr, 10);
}

bool TableWorker::step(WorkloadCounts& counts) {
  client::Table& t = *s_->table;
  const std::string& kind = s_->w.kind;
  if (kind == "scan") {
    if (s_->scanFrom == 0) {
      if (!t.goTo(-1)) return false;
      s_->scanFrom = t.current().recNo;
    }
    if (!t.skip(1, s_->batch, "", false, s_->w.readAhead, s_->scanFrom)) {
      counts.failure = "skip: " + t.lastReply();
      return false;
    }
    ++counts.operations;
    // Counts the whole batch, including a closing end-of-file record when there is one.
    counts.records += static_cast<long>(s_->batch.size());
    const client::Record& last = s_->batch.back();
    s_->scanFrom = last.eof() ? 0 : last.recNo;  // at the end: start again from the top
    return true;
  }
  if (kind == "seek") {
    const std::string& key = s_->keys[s_->rng() % s_->keys.size()];
    if (!t.seek(s_->w.order, key)) {
      ++counts.errors;
      counts.failure = "seek: " + t.lastReply();
      return false;
    }
    ++counts.operations;
    ++counts.records;
    return true;
  }
  if (kind == "lockupd") {
    // Gives 1 to recCount. The count dates from prepare(), so records appended later are not
    // chosen.
    const uint32_t rec = 1 + s_->rng() % s_->recCount;
    if (!lockRecord(t, rec, counts)) return false;
    // Update, commit and unlock in one request ("cmtu").
    if (!t.update(rec, {{s_->w.updateField, std::to_string(s_->rng() % 1000)}}, 0, true)) {
      counts.failure = "cmtu: " + t.lastReply();
      return false;
    }
    ++counts.operations;
    ++counts.records;
    return true;
  }
  if (kind == "counter") {
    // Read-modify-write of one record under its lock: every increment must survive.
    const uint32_t rec = s_->w.counterRecord;
    // The lock must come before the read: otherwise two connections could both read 41 and both
    // write 42, losing one increment.
    if (!lockRecord(t, rec, counts)) return false;
    const std::optional<long> value = counterValue();
    if (!value) {
      counts.failure = "goto: " + t.lastReply();
      return false;
    }
    if (!t.update(rec, {{s_->w.updateField, std::to_string(*value + 1)}}, 0, true)) {
      counts.failure = "cmtu: " + t.lastReply();
      return false;
    }
    ++counts.operations;
    ++counts.records;
    return true;
  }
  if (kind == "append") {
    // A result of 0 means that the append failed.
    if (t.append({{s_->w.updateField, std::to_string(s_->rng() % 1000)}}, true, true) == 0) {
      counts.failure = "cmta: " + t.lastReply();
      return false;
    }
    ++counts.operations;
    ++counts.records;
    return true;
  }
  // An unknown kind passes prepare() and is reported at the first step.
  counts.failure = "unknown workload " + kind;
  return false;
}

}  // namespace orva::bench
