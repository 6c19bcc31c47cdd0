// The agent-to-agent client's HTTP transport: one exchange per request over the shared HTTP
// client, never following a redirect, bounded by one deadline for the whole exchange, and
// keeping the client away from internal addresses unless the caller allows them. Every
// failure carries one of five kinds that the caller can branch on. A transport is immutable
// after construction and may run any number of exchanges at once from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "http/resolver.hpp"
#include "netguard/http_guard.hpp"

namespace verided::a2a {

enum class ClientFailureKind : std::uint8_t { PolicyDenied, DnsFailed, ConnectionFailed, TimedOut, NetworkFailed };

// "POLICY_DENIED", "DNS_FAILED", "CONNECTION_FAILED", "TIMED_OUT", "NETWORK_FAILED".
std::string_view failure_kind_name(ClientFailureKind kind);
std::optional<ClientFailureKind> failure_kind_from_name(std::string_view name);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TransportRequest {
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  bool post = true;
};

struct TransportResponse {
  std::uint16_t status = 0;
  HeaderList headers;  // lower-case names, one pair per value
  std::string body;
};

struct TransportError {
  std::string message;
  ClientFailureKind kind = ClientFailureKind::NetworkFailed;
};

// The largest body a card or a JSON-RPC answer may have; a larger one fails the exchange
// rather than filling memory.
inline constexpr std::size_t kMaxAnswerBody = 16u * 1024u * 1024u;
inline constexpr std::chrono::milliseconds kExchangeTimeout{std::chrono::seconds(30)};

// The DNS guard of the transport: the egress guard refusing every internal address, in
// this transport's wording. Tests give it another lookup with `with_lookup`.
std::shared_ptr<netguard::GuardedResolver> guarded_resolver(std::shared_ptr<http::Resolver> lookup = http::system_resolver());

struct TransportOptions {
  bool allow_private = false;
  std::chrono::milliseconds timeout = kExchangeTimeout;
  // Replaces the resolver (the guard when private hosts are refused, the system one
  // otherwise); tests resolve names from a table.
  std::shared_ptr<http::Resolver> resolver;
};

class HttpTransport {
 public:
  explicit HttpTransport(TransportOptions options = {});

  async::Task<Result<TransportResponse, TransportError>> send(TransportRequest request) const;
  // The same exchange, a failure reduced to its text.
  async::Task<Result<TransportResponse, std::string>> fetch(TransportRequest request) const;

  bool allow_private() const { return allow_private_; }

 private:
  bool allow_private_;
  // Whether name lookups go through the guard, so that a failed one is a DNS failure
  // rather than a connection failure.
  bool guarded_lookup_;
  std::shared_ptr<http::HttpClient> client_;
};

// The client of the guarded transport: no redirect followed, the guard as resolver and the
// exchange deadline.
Result<http::HttpClient, http::HttpError> guarded_http_client(std::chrono::milliseconds timeout = kExchangeTimeout);

}  // namespace verided::a2a
