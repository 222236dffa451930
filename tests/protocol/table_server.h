// A test server with a data directory ("data" inside its own directory), optionally holding
// copies of fixture tables, and small helpers for table requests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "client/table_client.h"
#include "server_process.h"

namespace orva::testing {

class TableServer {
 public:
  // `files` are fixture file names (relative to the fixtures' tables folder) copied into the
  // data directory before the server starts.
  explicit TableServer(const std::string& ini = "", const std::vector<std::string>& files = {})
      : server(ini, false) {
    data = server.dir() + "data";
    std::filesystem::create_directories(data);
    for (const std::string& f : files) {
      const std::filesystem::path to = std::filesystem::path(data) / std::filesystem::path(f).filename();
      std::filesystem::copy_file(std::string(ORVA_FIXTURES_DIR) + "/tables/" + f, to,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    server.setIni("DATAPATH=" + data + "\n" + ini);
    EXPECT_TRUE(server.start());
  }
  ServerProcess server;
  std::string data;
};

// The reply to a text request, without CR LF ("<no reply>" when the connection failed).
inline std::string ask(client::Connection& c, const std::string& request) {
  std::string reply;
  if (!c.request(request, reply)) return "<no reply>";
  return text(reply);
}

inline std::string askCounted(client::Connection& c, const std::string& request) {
  std::string reply;
  if (!c.requestCounted(request, reply)) return "<no reply>";
  return text(reply);
}

// Creates a table through the protocol and opens it shared.
inline client::Table createTable(client::Connection& c, const std::string& file,
                                 const std::vector<client::FieldDesc>& fields) {
  std::string reply;
  auto t = client::Table::create(c, file, "", fields, &reply);
  EXPECT_TRUE(t.has_value()) << file << ": " << text(reply);
  if (!t) std::abort();
  return *t;
}

inline client::Table openTable(client::Connection& c, const std::string& file, bool shared = true) {
  std::string reply;
  auto t = client::Table::open(c, file, "", shared, false, &reply);
  EXPECT_TRUE(t.has_value()) << file << ": " << text(reply);
  if (!t) std::abort();
  return *t;
}

// Runs `orva-dbu <args>` of this build; true when it exits cleanly. `out` gets what it printed.
inline bool dbuClean(const std::string& args, std::string& out) {
  const std::string cmd = std::string(ORVA_BIN_DIR) + "/orva-dbu " + args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  char buf[512];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int status = ::pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The area ID that an "open" or "creat" reply begins with (0 for any other reply).
inline uint32_t areaIdOf(const std::string& reply) {
  if (reply.empty()) return 0;
  const size_t k = static_cast<unsigned char>(reply[0]);
  if (k < 1 || k > 4 || reply.size() <= k + 1 || reply[k + 1] != '+') return 0;
  return static_cast<uint32_t>(std::strtoul(reply.c_str() + k + 2, nullptr, 10));
}

}  // namespace orva::testing
