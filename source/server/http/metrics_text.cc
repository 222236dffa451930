/*
 * Turns one status snapshot into a single text for Prometheus to scrape. The Writer collects the
 * lines in order, with the description of a metric family ahead of its samples. Plain figures need
 * one call each; the histogram and the quantiles write the family once and then several samples
 * with labels.
 */
#include "server/http/metrics_text.h"

#include <cstdio>

namespace orva {

namespace {

class Writer {
 public:
  void family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // Labels come ready-made and are not escaped here, so a value with a quote or backslash has to
  // be escaped by the caller.
  void sample(const std::string& name, double value, const std::string& labels = "") {
    char number[64];
    // Seventeen significant digits let any double be read back exactly. Counters converted from
    // 64-bit integers are exact up to 2^53.
    std::snprintf(number, sizeof number, "%.17g", value);
    out_ += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
  }
  void metric(const char* name, const char* type, const char* help, double value) {
    family(name, type, help);
    sample(name, value);
  }
  // Moves the text out, so it has to be the last call on the writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The short form keeps the label readable: 0.1 stays "0.1", where the format of sample() would
// give 0.10000000000000001.
std::string bound(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

std::string metricsText(const StatusSnapshot& s) {
  const ServerFigures& f = s.figures;
  Writer w;
  w.metric("orvadb_uptime_seconds", "gauge", "Seconds since the server started.", double(f.upSeconds));
  w.metric("orvadb_connections", "gauge", "Connected clients.", f.usersCurr);
  w.metric("orvadb_connection_slots_used", "gauge", "Highest connection slot ever used plus one.", f.usersMax);
  w.metric("orvadb_tables_open", "gauge", "Open tables.", f.tablesCurr);
  w.metric("orvadb_index_bags_open", "gauge", "Open index bags.", f.indexCurr);
  w.metric("orvadb_index_bags_open_max", "gauge", "Most index bags open at once.", f.indexMax);
  w.metric("orvadb_record_locks", "gauge", "Records locked through the server.", double(s.lockedRecords));
  w.metric("orvadb_operations_total", "counter", "Requests handled and accept waits.", double(f.operations));
  w.metric("orvadb_received_bytes_total", "counter", "Request bytes read from clients.", double(f.bytesRead));
  w.metric("orvadb_sent_bytes_total", "counter", "Reply bytes sent to clients.", double(f.bytesSent));
  w.metric("orvadb_transactions_total", "counter", "Transactions received.", double(f.transAll));
  w.metric("orvadb_transactions_committed_total", "counter", "Transactions committed.", double(f.transOK));
  w.metric("orvadb_resident_memory_bytes", "gauge", "Resident memory of the server process.", double(f.memoryInUse));
  w.metric("orvadb_resident_memory_peak_bytes", "gauge", "Peak resident memory of the server process.",
           double(f.memoryPeak));
  w.metric("orvadb_request_duration_max_today_seconds", "gauge", "Longest request time today.", f.maxDayWait);

  w.family("orvadb_request_duration_seconds", "histogram", "Request times since the start.");
  // The format wants each bucket to include all smaller ones, while the snapshot counts them
  // apart: counts of 3, 2 and 1 are written as 3, 5 and 6.
  uint64_t cumulative = 0;
  for (size_t b = 0; b < RequestHistogram::kBounds.size(); ++b) {
    cumulative += s.requests.bucket[b];
    w.sample("orvadb_request_duration_seconds_bucket", double(cumulative),
             "le=\"" + bound(RequestHistogram::kBounds[b]) + "\"");
  }
  // The +Inf bucket must equal the _count sample, so both are written from the same field.
  w.sample("orvadb_request_duration_seconds_bucket", double(s.requests.count), "le=\"+Inf\"");
  w.sample("orvadb_request_duration_seconds_sum", s.requests.sum);
  w.sample("orvadb_request_duration_seconds_count", double(s.requests.count));

  w.metric("orvadb_requests_last_minute", "gauge", "Requests in the last sixty seconds.",
           double(s.lastMinute.count));
  w.family("orvadb_request_duration_last_minute_seconds", "gauge",
           "Request time quantiles over the last sixty seconds.");
  // The quantiles are kept as text so that the label is exactly what is written here; stod gives
  // the number for the calculation.
  for (const char* q : {"0.5", "0.9", "0.99"}) {
    w.sample("orvadb_request_duration_last_minute_seconds",
             RequestHistogram::quantile(s.lastMinute, std::stod(q)), std::string("quantile=\"") + q + "\"");
  }
  return w.take();
}

}  // namespace orva
