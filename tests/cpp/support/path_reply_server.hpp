// Test support: a loopback server that answers each request target with a fixed reply
// (404 for targets it does not know) and keeps every request it saw. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_server.hpp"

namespace verided::testing {

class PathReplyServer {
 public:
  explicit PathReplyServer(std::map<std::string, ServerReply> replies)
      : replies_(std::move(replies)), server_([this](const ServerRequest& r) { return answer(r); }) {}

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  std::vector<ServerRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  static ServerReply json(std::string body, int status = 200) {
    return ServerReply{status, {{"Content-Type", "application/json"}}, std::move(body)};
  }

 private:
  ServerReply answer(const ServerRequest& request) {
    std::lock_guard lock(mu_);
    seen_.push_back(request);
    const auto found = replies_.find(request.target);
    return found == replies_.end() ? ServerReply{404, {}, "no such path"} : found->second;
  }

  std::map<std::string, ServerReply> replies_;
  mutable std::mutex mu_;
  std::vector<ServerRequest> seen_;
  TestServer server_;  // last: stopped first, while the state it reads still lives
};

}  // namespace verided::testing
