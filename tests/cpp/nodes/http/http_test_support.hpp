// What the HTTP node tests share: a recording loopback server, the header values of a
// request, the egress posture for one scope and a port nobody listens on.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "http/headers.hpp"
#include "support/test_server.hpp"

namespace verided::nodes::http_nodes::test_support {

using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

// A loopback server answering every request with one reply, keeping what it saw.
class RecordingServer {
 public:
  explicit RecordingServer(ServerReply reply)
      : reply_(std::move(reply)), server_([this](const ServerRequest& r) { return record(r); }) {}

  std::string url(std::string_view path = "/") const { return fmt::format("http://127.0.0.1:{}{}", server_.port(), path); }
  std::vector<ServerRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  ServerReply record(const ServerRequest& r) {
    std::lock_guard lock(mutex_);
    seen_.push_back(r);
    return reply_;
  }

  ServerReply reply_;
  mutable std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  TestServer server_;  // last: stopped before what its handler uses
};

inline std::vector<std::string> header_values(const ServerRequest& r, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : r.headers)
    if (http::iequals(n, name)) values.push_back(v);
  return values;
}

// Turns the egress posture on for the scope.
struct RefusePrivatePosture {
  RefusePrivatePosture() { ::setenv("VERIDED_EGRESS_REFUSE_PRIVATE", "1", 1); }
  ~RefusePrivatePosture() { ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE"); }
};

// A loopback port with nothing listening on it (a server's, after it has stopped).
inline std::uint16_t closed_port() {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  return server.port();
}

inline std::string url_of(const TestServer& server, std::string_view path = "/") {
  return fmt::format("http://127.0.0.1:{}{}", server.port(), path);
}

}  // namespace verided::nodes::http_nodes::test_support
