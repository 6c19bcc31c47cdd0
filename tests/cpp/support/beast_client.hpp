// BeastClient: a blocking HTTP/1.1 client on Beast for tests of the server: one TCP
// connection to 127.0.0.1:port, kept alive across requests (or a fresh connection per
// request). Not thread-safe; give each thread its own client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace verided::testing {

struct ClientResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keep_alive = false;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

class BeastClient {
 public:
  explicit BeastClient(std::uint16_t port);
  ~BeastClient();
  BeastClient(const BeastClient&) = delete;
  BeastClient& operator=(const BeastClient&) = delete;

  // Sends one request on the kept connection (connecting first when there is none).
  // Throws std::runtime_error when the exchange fails.
  ClientResponse request(const std::string& method, const std::string& target, const std::string& body = {},
                         std::vector<std::pair<std::string, std::string>> headers = {});
  ClientResponse post_json(const std::string& target, const std::string& body) {
    return request("POST", target, body, {{"content-type", "application/json"}});
  }
  ClientResponse get(const std::string& target) { return request("GET", target); }
  // Sends raw bytes and reads one response (for requests a well-behaved client would not send).
  ClientResponse raw(const std::string& bytes);
  // Whether the server closed the kept connection (a read sees the end).
  bool server_closed();
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace verided::testing
