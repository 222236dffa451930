// The HTTP status listener of a running server: what it serves and refuses, the metrics in
// the Prometheus text format, and the status page as a real browser renders it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "table_server.h"

namespace orva::testing {
namespace {

namespace fs = std::filesystem;

// A server with its status listener and a data directory; its start-up probe has gone.
struct StatusServer : TableServer {
  // The base class has already written the ini and started the server when http is built, and
  // httplib connects at the first request, so the order holds. DEBUG=1 goes with the "DEBUG!" log
  // lines that the tests wait for.
  explicit StatusServer(uint16_t port) : TableServer("DEBUG=1\nSTATUS_PORT=" + std::to_string(port) + "\n"),
                                         statusPort(port), http("127.0.0.1", port) {
    // The probe must be gone before a test reads orvadb_connections, or it would be counted too.
    // It also accounts for the first "close connect" line, so a later wait for a client's own
    // close has to ask for two.
    EXPECT_TRUE(server.waitForLog("DEBUG! close connect"));
    EXPECT_TRUE(server.waitForLog("Status page listening on 127.0.0.1:" + std::to_string(port)));
    http.set_read_timeout(10, 0);
  }
  // The port is picked here, before the delegated constructor runs, because the same number goes
  // into the ini text, statusPort and the HTTP client.
  explicit StatusServer() : StatusServer(freePort()) {}
  // A failed exchange gives status -1 and the body "<no reply>", so it matches neither an expected
  // HTTP status nor an expected body.
  std::string get(const std::string& path, int* status = nullptr) {
    auto res = http.Get(path.c_str());
    if (status) *status = res ? res->status : -1;
    return res ? res->body : "<no reply>";
  }
  uint16_t statusPort;
  httplib::Client http;
};

// Sends `bytes` on a fresh connection and returns what comes back until the server closes.
std::string rawExchange(uint16_t port, const std::string& bytes, bool endRequest = true) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // A receive that waits 15 seconds fails and ends the read loop, so a server that neither answers
  // nor closes cannot hang the test.
  timeval tv{15, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    // The server may close while a long request is still being sent. MSG_NOSIGNAL turns the
    // resulting SIGPIPE, which would end the test process, into an error, and the result is
    // dropped because a partly sent request is an expected outcome.
    [[maybe_unused]] const ssize_t sent = ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Closing the sending side tells the server that no more bytes follow. With endRequest false
    // it stays open, so an unfinished request looks like a client that has stalled.
    if (endRequest) ::shutdown(s, SHUT_WR);
    char buf[4096];
    // Zero means the server closed, a negative result means a timeout or a reset. Both end the
    // loop and keep what has arrived so far.
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  ::close(s);
  return out;
}

TEST(StatusHttp, ServesOnlyGetOfItsPathsAndNoFiles) {
  StatusServer ts;
  int status = 0;
  EXPECT_EQ(ts.get("/health", &status), "ok");
  EXPECT_EQ(status, 200);
  // The ini and the log really exist in the server's directory, and they are asked for by plain
  // name, by dot segments and by percent-encoded dots. The ini has a PORT line, so "PORT=" in a
  // body would show that its text came through.
  for (const char* path : {"/orvadb.ini", "/../orvadb.ini", "/%2e%2e/orvadb.ini", "/data", "/metrics/x",
                           "/health/../../orvadb.ini", "/orvadb.log", "/index.html"}) {
    const std::string body = ts.get(path, &status);
    EXPECT_EQ(status, 404) << path;
    EXPECT_EQ(body.find("PORT="), std::string::npos) << path;
  }
  // These paths do answer GET, so 405 rather than 404 shows that the method is what was refused.
  EXPECT_EQ(ts.http.Post("/health", "x", "text/plain")->status, 405);
  EXPECT_EQ(ts.http.Put("/", "x", "text/plain")->status, 405);
  EXPECT_EQ(ts.http.Delete("/metrics")->status, 405);
  // Oversized requests are refused, not read without bound.
  const std::string longUri = rawExchange(ts.statusPort, "GET /?" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n");
  // With start position 0, rfind looks at the beginning of the reply alone. An error status and a
  // connection closed without a reply both satisfy the check.
  EXPECT_EQ(longUri.rfind("HTTP/1.1 200", 0), std::string::npos) << longUri.substr(0, 40);
  const std::string longHeader =
      rawExchange(ts.statusPort, "GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_EQ(longHeader.rfind("HTTP/1.1 200", 0), std::string::npos) << longHeader.substr(0, 40);
  const std::string withBody = rawExchange(ts.statusPort, "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello");
  // Refused with 413 and the connection closed; the unread body may turn the close into a
  // reset that discards the reply before it is read, so only "not served" is certain.
  EXPECT_EQ(withBody.find("200 OK"), std::string::npos) << withBody.substr(0, 40);
  // A client that stops half-way through its request is dropped after the read time limit.
  EXPECT_EQ(rawExchange(ts.statusPort, "GET / HTTP/1.1\r\nHost: x\r\n", false).find("200 OK"), std::string::npos);
  auto c = ts.server.connect();
  EXPECT_EQ(ask(c, "ping;"), "pong;");  // the command port is untouched
}

TEST(StatusHttp, OffWithoutAPortAndTheCommandPortStillServesWhenItsPortIsTaken) {
  // The test itself listens on this port, on the same loopback address the status page uses, so
  // the server's own attempt to listen has to fail.
  const uint16_t taken = freePort();
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(taken);
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  // A plain TableServer is used because StatusServer waits for the "listening" line, which does
  // not come when the port is taken.
  TableServer ts("STATUS_PORT=" + std::to_string(taken) + "\n");
  EXPECT_TRUE(ts.server.waitForLog("WARNING! status page cannot listen on 127.0.0.1:" + std::to_string(taken)));
  auto c = ts.server.connect();
  EXPECT_EQ(ask(c, "ping;"), "pong;");
  ::close(s);
  TableServer off;
  // The server is stopped before its log is read, so the missing "Status page" line is judged on
  // the log of a finished run.
  ASSERT_TRUE(off.server.stop() == 0);
  EXPECT_EQ(off.server.readFile("orvadb.log").find("Status page"), std::string::npos);
}

// One sample of the text format: a name, optional labels, a value.
struct Sample {
  // The labels are kept as the text between the braces, such as quantile="0.5", and are empty when
  // the sample has none.
  std::string name, labels;
  double value = 0;
};

// Parses the exposition text strictly enough that a malformed line fails the test.
std::vector<Sample> parseMetrics(const std::string& text, std::map<std::string, std::string>& types) {
  static const std::regex help(R"(# HELP (orvadb_[a-z_]+) \S.*)");
  static const std::regex type(R"(# TYPE (orvadb_[a-z_]+) (counter|gauge|histogram))");
  // Group 1 is the name, group 3 the label without its braces and group 4 the value. At most one
  // label is accepted, and regex_match requires the whole line to fit.
  static const std::regex sample(R"((orvadb_[a-z_]+)(\{([a-z]+="[^"]*")\})? ([-+0-9.eE]+|\+Inf|NaN))");
  std::vector<Sample> out;
  std::istringstream in(text);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, help)) continue;
    if (std::regex_match(line, m, type)) {
      EXPECT_EQ(types.count(m[1]), 0u) << "declared twice: " << line;
      types[m[1]] = m[2];
      continue;
    }
    if (!std::regex_match(line, m, sample)) {
      ADD_FAILURE() << "not a metrics line: '" << line << "'";
      continue;
    }
    std::string family = m[1];
    // A histogram is declared under its base name while its samples carry a suffix:
    // orvadb_request_duration_seconds_bucket loses "_bucket" and is looked up as
    // orvadb_request_duration_seconds. The suffix is dropped just for a declared histogram, so
    // another metric may end in "_count".
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      // The min keeps the unsigned subtraction from wrapping when the name is shorter than the
      // suffix.
      const std::string base = family.substr(0, family.size() - std::min(family.size(), std::strlen(suffix)));
      if (family.size() > std::strlen(suffix) && family.ends_with(suffix) && types[base] == "histogram") family = base;
    }
    EXPECT_TRUE(types.count(family)) << "no TYPE before " << line;
    if (types[family] == "counter") {
      EXPECT_TRUE(family.ends_with("_total")) << family;
    }
    // The sample keeps its full name, suffix included, which is what value() and the bucket loop
    // compare with. std::stod also reads "+Inf" and "NaN".
    out.push_back({m[1], m[3], std::stod(m[4])});
  }
  return out;
}

// Name and label text must both match exactly. A missing sample fails the test but returns -1, so
// the remaining checks still run.
double value(const std::vector<Sample>& samples, const std::string& name, const std::string& labels = "") {
  for (const Sample& s : samples) {
    if (s.name == name && s.labels == labels) return s.value;
  }
  ADD_FAILURE() << "missing " << name << "{" << labels << "}";
  return -1;
}

TEST(StatusHttp, MetricsParseAndFollowTheServersCounters) {
  StatusServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  client::Table t = createTable(a, "stock", {{"NAME", 'C', 10, 0}});
  t.append({{1, "x"}}, true, false);
  for (int i = 0; i < 20; ++i) ask(b, "ping;");

  std::map<std::string, std::string> types;
  const auto first = parseMetrics(ts.get("/metrics"), types);
  EXPECT_EQ(value(first, "orvadb_connections"), 2);
  EXPECT_EQ(value(first, "orvadb_tables_open"), 1);
  EXPECT_EQ(value(first, "orvadb_record_locks"), 1);  // the appended record stays locked
  EXPECT_EQ(types["orvadb_request_duration_seconds"], "histogram");
  // Buckets are cumulative and end with every request.
  double previous = 0;
  for (const Sample& s : first) {
    if (s.name != "orvadb_request_duration_seconds_bucket") continue;
    EXPECT_GE(s.value, previous) << s.labels;
    previous = s.value;
  }
  const double count = value(first, "orvadb_request_duration_seconds_count");
  // After the loop `previous` holds the last bucket, which has to equal the total count of
  // requests.
  EXPECT_EQ(previous, count);
  // Twenty pings, one create and one append make at least 22 requests.
  EXPECT_GE(count, 22);
  EXPECT_GE(value(first, "orvadb_requests_last_minute"), 22);
  EXPECT_GT(value(first, "orvadb_request_duration_seconds_sum"), 0);
  const double p50 = value(first, "orvadb_request_duration_last_minute_seconds", "quantile=\"0.5\"");
  const double p99 = value(first, "orvadb_request_duration_last_minute_seconds", "quantile=\"0.99\"");
  EXPECT_GT(p50, 0);
  EXPECT_GE(p99, p50);

  // The same counters as the management command.
  const std::string stats = ask(a, "mgmt;00;");
  EXPECT_EQ(stats.substr(0, 7), "+2;2;1;") << stats;
  for (int i = 0; i < 10; ++i) ask(b, "ping;");
  types.clear();
  const auto second = parseMetrics(ts.get("/metrics"), types);
  // Ten pings and the mgmt request came after the first scrape, hence at least 11 more operations.
  // The byte checks below are lower bounds too, counting the ten pings at 7 bytes each received.
  EXPECT_GE(value(second, "orvadb_operations_total"), value(first, "orvadb_operations_total") + 11);
  EXPECT_GE(value(second, "orvadb_received_bytes_total"), value(first, "orvadb_received_bytes_total") + 10 * 7);
  EXPECT_GE(value(second, "orvadb_sent_bytes_total"), value(first, "orvadb_sent_bytes_total") + 10 * 11);
  b.close();
  // The first such line belongs to the start-up probe and the second to b. Without the wait the
  // scrape could still count b.
  ASSERT_TRUE(ts.server.waitForLog("DEBUG! close connect", 2));
  types.clear();
  EXPECT_EQ(value(parseMetrics(ts.get("/metrics"), types), "orvadb_connections"), 1);
}

// A non-empty ORVA_CHROMIUM is returned as it is. Otherwise the PATH directories are tried in
// order, "chromium" first in each, and an empty result makes the caller skip its test.
std::string chromium() {
  if (const char* set = std::getenv("ORVA_CHROMIUM"); set != nullptr && *set) return set;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      const fs::path p = fs::path(dir) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return {};
}

TEST(StatusPage, BrowserRendersConnectionsAndTables) {
  const std::string browser = chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium on PATH or in ORVA_CHROMIUM";
  StatusServer ts;
  auto a = ts.server.connect();
  auto b = ts.server.connect();
  ASSERT_EQ(ask(a, "intro;2.17;pc-alpha;ledger.exe;").substr(0, 4), "+YYY");
  ASSERT_EQ(ask(b, "intro;2.17;pc-beta;<b>x</b>;").substr(0, 4), "+YYY");
  createTable(a, "customers", {{"NAME", 'C', 10, 0}});
  openTable(b, "customers");
  createTable(b, "orders", {{"NO", 'N', 5, 0}});

  const std::string dir = ts.server.dir();
  const std::string url = "http://127.0.0.1:" + std::to_string(ts.statusPort) + "/";
  std::string flags = " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                      " --disable-component-update --disable-sync --window-size=1280,900";
  // Chromium refuses to start as root while its sandbox is on.
  if (::geteuid() == 0) flags += " --no-sandbox";
  // The URL comes after `what`, which may hold a redirection: the shell still passes an argument
  // that follows "> file" to the browser. Each run has its own profile directory, and standard
  // error is appended to chromium.log, which is printed on failure.
  const auto run = [&](const std::string& profile, const std::string& what) {
    const std::string command = "timeout 120 '" + browser + "'" + flags + " --user-data-dir='" + dir + profile +
                                "' " + what + " '" + url + "' 2>>'" + dir + "chromium.log'";
    return std::system(command.c_str());
  };
  ASSERT_EQ(run("profile-shot", "--screenshot='" + dir + "status.png'"), 0) << ts.server.readFile("chromium.log");
  ASSERT_EQ(run("profile-dom", "--dump-dom > '" + dir + "dom.html'"), 0) << ts.server.readFile("chromium.log");

  // The copy is made before the image and the page are checked, so the screenshot is there to look
  // at when one of those checks fails.
  if (const char* keep = std::getenv("ORVA_SCREENSHOT_DIR"); keep != nullptr && *keep) {
    fs::copy_file(dir + "status.png", fs::path(keep) / "status.png", fs::copy_options::overwrite_existing);
  }
  const std::string png = ts.server.readFile("status.png");
  ASSERT_GT(png.size(), 1000u);
  // These are the eight signature bytes that begin a PNG file.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const std::string dom = ts.server.readFile("dom.html");
  // The cells may not contain "<", so a name that had become a real element would keep its row
  // from matching at all.
  const std::regex row(R"(<tr class="connection"><td>(\d+)</td><td>127\.0\.0\.1</td><td>([^<]*)</td><td>([^<]*)</td>)");
  std::map<std::string, std::string> programs;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator(); ++it) {
    programs[(*it)[2]] = (*it)[3];
  }
  EXPECT_EQ(programs.size(), 2u) << dom;
  EXPECT_EQ(programs["pc-alpha"], "ledger.exe");
  EXPECT_EQ(programs["pc-beta"], "&lt;b&gt;x&lt;/b&gt;");  // a client's name is text, never markup
  // Both connections have customers open, hence the 2.
  EXPECT_TRUE(std::regex_search(dom, std::regex(R"(<tr class="table"><td>\d+</td><td>customers\.dbf</td><td>2</td>)")))
      << dom;
  EXPECT_NE(dom.find("<td>orders.dbf</td>"), std::string::npos);
  EXPECT_NE(dom.find("id=\"uptime\""), std::string::npos);
}

}  // namespace
}  // namespace orva::testing
