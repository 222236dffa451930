/*
 * Runs a small HTTP server on its own thread, with handlers that render a fresh snapshot for each
 * request to the page or the metrics. Requests first pass a filter that lets through only a GET
 * without a body. start() and stop() belong to the owner of the object and take no lock, so they
 * must not run at the same time.
 */
#include "server/http/status_server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "server/http/metrics_text.h"
#include "server/http/status_page.h"
#include "server/http/status_snapshot.h"

namespace orva {

namespace {

// A kept-alive connection occupies a worker, so the timeout and the request limit below make it
// free again for other clients.
constexpr int kWorkers = 2;
constexpr time_t kTimeoutSeconds = 5;
constexpr size_t kKeepAliveRequests = 20;
// Request lines and headers are capped by the library at 8 KiB each; GET has no body.
constexpr size_t kMaxBody = 0;

void common(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
}

}  // namespace

struct StatusServer::Impl {
  httplib::Server http;
  std::thread thread;
};

StatusServer::StatusServer() = default;

// Has to be defined here, where Impl is complete, for the unique_ptr to delete it. Destroying a
// thread that is still joinable would end the process, hence the stop.
StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& ip, int port) {
  stop();
  auto impl = std::make_unique<Impl>();
  httplib::Server& http = impl->http;
  // The library takes ownership of the pool and deletes it.
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_read_timeout(kTimeoutSeconds, 0);
  http.set_write_timeout(kTimeoutSeconds, 0);
  http.set_keep_alive_timeout(kTimeoutSeconds);
  http.set_keep_alive_max_count(kKeepAliveRequests);
  http.set_payload_max_length(kMaxBody);
  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // The library reads no body of a GET, so one that comes is refused with the connection.
    const bool body = req.has_header("Transfer-Encoding") ||
                      (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
    // Unhandled passes the request on to the routes below. A Content-Length of 0 counts as no
    // body.
    if (req.method == "GET" && !body) return httplib::Server::HandlerResponse::Unhandled;
    common(res);
    res.set_header("Connection", "close");
    if (req.method == "GET") {
      res.status = 413;
      res.set_content("a GET carries no body\n", "text/plain; charset=utf-8");
    } else {
      res.status = 405;
      res.set_header("Allow", "GET");
      res.set_content("method not allowed\n", "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    common(res);
    res.set_content(res.status == 404 ? "not found\n" : "bad request\n", "text/plain; charset=utf-8");
  });
  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    common(res);
    // The page keeps its style and script inline and fetches only from its own origin; anything
    // loaded from elsewhere would be blocked by this policy.
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                   "connect-src 'self'; base-uri 'none'; form-action 'none'");
    res.set_content(statusPage(takeStatusSnapshot()), "text/html; charset=utf-8");
  });
  http.Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
    common(res);
    res.set_content(metricsText(takeStatusSnapshot()), "text/plain; version=0.0.4; charset=utf-8");
  });
  http.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    common(res);
    res.set_content("ok", "text/plain; charset=utf-8");
  });
  // Binding on the caller's thread lets a failure be returned; impl_ then stays empty.
  if (!http.bind_to_port(ip, port)) return false;
  // The reference stays valid when impl is moved below, because the server lives on the heap.
  impl->thread = std::thread([&http] { http.listen_after_bind(); });
  // A stop before the loop runs would be lost (and the join would wait for ever).
  for (int i = 0; i < 2000 && !http.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  impl_ = std::move(impl);
  return true;
}

void StatusServer::stop() {
  if (!impl_) return;
  // Makes the listen call return; without it the join would never end. Impl goes last because the
  // thread uses its server.
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_.reset();
}

}  // namespace orva
