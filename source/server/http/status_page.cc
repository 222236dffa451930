/*
 * Builds the status page as one string from a snapshot. Small formatters turn numbers into
 * readable text, the cell and figure helpers wrap them in table markup, and three functions build
 * the overview and the lists of connections and tables. statusPage puts these into the element
 * with the id status, which the script in the page replaces at each refresh. Text from the
 * snapshot passes through htmlEscape on its way into a cell.
 */
#include "server/http/status_page.h"

#include <cstdio>

#include "server/net/connection_server.h"

namespace orva {

namespace {

constexpr size_t kLocksShown = 50;  // per table; the rest is counted

// Hours, minutes and seconds are remainders, only the days grow without limit: 93784 seconds give
// "1d 02:03:04".
std::string duration(uint64_t seconds) {
  char text[48];
  const uint64_t days = seconds / 86400;
  std::snprintf(text, sizeof text, "%llud %02llu:%02llu:%02llu", static_cast<unsigned long long>(days),
                static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  return text;
}

std::string millis(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", seconds * 1000);
  return text;
}

// Divides by 1024 until the value fits or the units run out: 1536 gives "1.5 KiB", and 2048 TiB
// stays "2048.0 TiB" because no larger unit follows.
std::string bytes(uint64_t n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char text[32];
  // Plain bytes are whole numbers, so they are shown without a decimal place.
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return text;
}

// Escapes its argument, so callers pass raw text; text escaped beforehand would show its entities.
std::string cell(std::string_view text) { return "<td>" + htmlEscape(text) + "</td>"; }
std::string cell(uint64_t n) { return "<td>" + std::to_string(n) + "</td>"; }

// Only the value is escaped. The name and the id go in as they are, so they must be literals that
// are valid in HTML.
std::string figure(const char* name, const std::string& value, const char* id) {
  return std::string("<tr><th>") + name + "</th><td id=\"" + id + "\">" + htmlEscape(value) + "</td></tr>\n";
}

// With 52 locked records the first 50 are listed, followed by " and 2 more"; without locks the
// cell stays empty.
std::string lockList(const std::vector<uint32_t>& locked) {
  std::string out;
  for (size_t i = 0; i < locked.size() && i < kLocksShown; ++i) out += (i ? ", " : "") + std::to_string(locked[i]);
  if (locked.size() > kLocksShown) out += " and " + std::to_string(locked.size() - kLocksShown) + " more";
  return out;
}

std::string overview(const StatusSnapshot& s) {
  const ServerFigures& f = s.figures;
  // The slots times their seconds make up the window, so the count becomes a rate: 90 requests in
  // sixty seconds give "1.50 /s". The cast comes first to keep the fraction.
  const double perSecond = static_cast<double>(s.lastMinute.count) / RequestHistogram::kSlots /
                           RequestHistogram::kSlotSeconds;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.2f /s", perSecond);
  std::string out = "<table class=\"figures\">\n";
  out += figure("Uptime", duration(f.upSeconds), "uptime");
  out += figure("Connections", std::to_string(f.usersCurr), "connections");
  out += figure("Open tables", std::to_string(f.tablesCurr), "tables");
  out += figure("Open index bags", std::to_string(f.indexCurr), "bags");
  out += figure("Requests, last minute", std::to_string(s.lastMinute.count) + " (" + rate + ")", "rate");
  out += figure("Request time p50 / p90 / p99",
                millis(RequestHistogram::quantile(s.lastMinute, 0.5)) + " / " +
                    millis(RequestHistogram::quantile(s.lastMinute, 0.9)) + " / " +
                    millis(RequestHistogram::quantile(s.lastMinute, 0.99)),
                "latency");
  out += figure("Request time average / longest today",
                millis(f.avgWaitLastMinute) + " / " + millis(f.maxDayWait), "wait");
  out += figure("Transactions committed / received",
                std::to_string(f.transOK) + " / " + std::to_string(f.transAll), "transactions");
  out += figure("Bytes in / out", bytes(f.bytesRead) + " / " + bytes(f.bytesSent), "traffic");
  out += figure("Memory", bytes(f.memoryInUse) + " (peak " + bytes(f.memoryPeak) + ")", "memory");
  out += figure("Data directory", f.dataPath, "datapath");
  return out + "</table>\n";
}

std::string connections(const StatusSnapshot& s) {
  std::string out =
      "<h2>Connections</h2>\n<table id=\"connection-list\"><thead><tr><th>#</th><th>Address</th><th>Host</th>"
      "<th>Program</th><th>Idle (s)</th><th>Areas</th></tr></thead><tbody>\n";
  // A client without a host or program name gets an empty cell, which keeps the columns in line.
  for (const ConnectionRow& c : s.connections) {
    out += "<tr class=\"connection\">" + cell(static_cast<uint64_t>(c.index)) + cell(c.addr) +
           cell(c.netname.value_or("")) + cell(c.exename.value_or("")) + cell(c.idleSeconds) + cell(c.areas) +
           "</tr>\n";
  }
  return out + "</tbody></table>\n";
}

std::string tables(const StatusSnapshot& s) {
  std::string out =
      "<h2>Open tables</h2>\n<table id=\"table-list\"><thead><tr><th>#</th><th>Table</th><th>Areas</th>"
      "<th>File lock</th><th>Locked records</th></tr></thead><tbody>\n";
  for (const TableRow& t : s.tables) {
    out += "<tr class=\"table\">" + cell(static_cast<uint64_t>(t.slot)) + cell(t.name) + cell(t.areas) + cell(t.fileLocked ? "yes" : "") + cell(lockList(t.locked)) + "</tr>\n";
  }
  return out + "</tbody></table>\n";
}

// Opens the html and body elements that statusPage closes at the end. The style is inline because
// the content policy sent by the status server blocks outside style sheets.
constexpr const char* kHead = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Orva DB status</title>
<style>
body{font-family:sans-serif;margin:1.5em;color:#222}
table{border-collapse:collapse;margin-bottom:1.5em}
th,td{border:1px solid #ccc;padding:.25em .6em;text-align:left}
thead th{background:#eee}
.figures th{background:#f6f6f6;font-weight:normal}
#updated{color:#777;font-size:.9em}
</style></head><body>
)";

// Fetches the page again and swaps the figures in; a failed fetch keeps the last ones.
constexpr const char* kScript = R"(<script>
setInterval(async () => {
  try {
    const r = await fetch(location.pathname, {cache: 'no-store'});
    if (!r.ok) return;
    const doc = new DOMParser().parseFromString(await r.text(), 'text/html');
    const next = doc.getElementById('status');
    if (next) document.getElementById('status').replaceWith(next);
  } catch (e) {}
}, 5000);
</script>
)";

}  // namespace

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again. Other bytes, UTF-8 sequences among them, pass unchanged.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string statusPage(const StatusSnapshot& s) {
  std::string page = kHead;
  // The script looks for this id both in the fetched copy and in the live page, so renaming it
  // here alone stops the refresh.
  page += "<div id=\"status\">\n<h1>" + htmlEscape(std::string(szRelease) + szVersionText) + "</h1>\n";
  page += overview(s) + connections(s) + tables(s);
  // The five seconds named here have to agree with the 5000 milliseconds in kScript.
  page += "<p id=\"updated\">Refreshes every 5 seconds.</p>\n</div>\n";
  // The script stays outside the status element, so a refresh swaps the figures and leaves the
  // running timer alone.
  page += kScript;
  return page + "</body></html>\n";
}

}  // namespace orva
