// Test support: a small HTTP/1.1 server on 127.0.0.1 (plain or TLS) running on its
// own threads, a resolver answering from a fixed table and a self-signed certificate
// made at test time. Nothing here ever leaves the loopback interface.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "http/resolver.hpp"

namespace verided::testing {

struct ServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(std::string_view name) const;  // empty when absent
  bool has_header(std::string_view name) const;
};

struct ServerReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When not empty, the body is sent with chunked coding, one chunk at a time,
  // `chunk_delay` apart, and `body` is ignored.
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay{0};        // before the head is sent
  std::chrono::milliseconds chunk_delay{0};  // between chunks
  bool close_after = false;                  // close the connection silently afterwards
};

using Handler = std::function<ServerReply(const ServerRequest&)>;

struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate for the DNS name `dns_name` and the address 127.0.0.1.
TlsIdentity make_self_signed(const std::string& dns_name);

class TestServer {
 public:
  explicit TestServer(Handler handler, const TlsIdentity* tls = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const;
  // Connections accepted so far.
  int accepted() const;
  // Requests answered so far.
  int requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Answers names from a table; IP literals resolve to themselves. A name absent
// from the table fails as the system resolver does for an unknown host.
class TableResolver final : public http::Resolver {
 public:
  TableResolver(std::map<std::string, std::vector<http::IpAddr>> table,
                std::chrono::milliseconds delay = {})
      : table_(std::move(table)), delay_(delay) {}
  // Answers every name with `address`.
  static std::shared_ptr<TableResolver> answering_every_name(http::IpAddr address) {
    auto resolver = std::make_shared<TableResolver>(std::map<std::string, std::vector<http::IpAddr>>{});
    resolver->every_name_ = std::vector<http::IpAddr>{address};
    return resolver;
  }

  boost::asio::awaitable<Result<std::vector<http::IpAddr>, http::ResolveError>> resolve(
      url::Host host) override;

  std::atomic<int> lookups{0};

 private:
  std::map<std::string, std::vector<http::IpAddr>> table_;
  std::optional<std::vector<http::IpAddr>> every_name_;
  std::chrono::milliseconds delay_;
};

http::IpAddr v4(const char* dotted);
http::IpAddr v6(const char* text);

}  // namespace verided::testing
