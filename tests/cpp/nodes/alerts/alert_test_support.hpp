// What the alert tests share: a loopback webhook fake that answers from a script of
// statuses and keeps what it received, the egress posture for one scope, and a port
// nobody listens on.
#pragma once

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/test_server.hpp"

namespace verided::nodes::alerts::test_support {

using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;

// Answers the n-th request with the n-th scripted status; the last one repeats.
class ScriptedWebhook {
 public:
  ScriptedWebhook(std::initializer_list<int> statuses) : ScriptedWebhook(std::vector<int>(statuses)) {}
  explicit ScriptedWebhook(std::vector<int> statuses)
      : statuses_(std::move(statuses)), server_([this](const ServerRequest& r) { return answer(r); }) {}
  // Every request gets `reply` as it stands.
  explicit ScriptedWebhook(ServerReply reply)
      : fixed_(std::move(reply)), server_([this](const ServerRequest& r) { return answer(r); }) {}

  std::string url(std::string_view path = "/hook") const {
    return fmt::format("http://127.0.0.1:{}{}", server_.port(), path);
  }
  std::uint16_t port() const { return server_.port(); }
  std::vector<ServerRequest> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // The pauses between consecutive requests.
  std::vector<std::chrono::milliseconds> gaps() const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < arrivals_.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(arrivals_[i] - arrivals_[i - 1]));
    return out;
  }

 private:
  ServerReply answer(const ServerRequest& r) {
    std::lock_guard lock(mutex_);
    seen_.push_back(r);
    arrivals_.push_back(std::chrono::steady_clock::now());
    if (statuses_.empty()) return fixed_;
    ServerReply reply;
    reply.status = statuses_[std::min(seen_.size(), statuses_.size()) - 1];
    return reply;
  }

  std::vector<int> statuses_;
  ServerReply fixed_;
  mutable std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  TestServer server_;  // last: stopped before what its handler uses
};

// Sets VERIDED_EGRESS_REFUSE_PRIVATE for the scope (unset when `value` is null).
class Posture {
 public:
  explicit Posture(const char* value) {
    if (value != nullptr) ::setenv("VERIDED_EGRESS_REFUSE_PRIVATE", value, 1);
    else ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE");
  }
  ~Posture() { ::unsetenv("VERIDED_EGRESS_REFUSE_PRIVATE"); }
  Posture(const Posture&) = delete;
  Posture& operator=(const Posture&) = delete;
};

// A loopback port with nothing listening on it (a server's, after it has stopped).
inline std::uint16_t closed_port() {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  return server.port();
}

}  // namespace verided::nodes::alerts::test_support
