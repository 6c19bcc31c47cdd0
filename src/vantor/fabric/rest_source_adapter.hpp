// RestSourceAdapter: the data fabric's source over one HTTP endpoint. A fetch sends one GET
// (with the source's authentication) and returns the response's JSON document as a Value.
//
// Every request goes through a client guarded against server-side request forgery: unless
// private networks are allowed, connect refuses a loopback name or a private IP literal as
// the endpoint, and the client's resolver refuses every host name that resolves to an
// internal address (on every request and every redirect, HEAD included; the cloud
// instance-metadata blocks stay refused even when private networks are allowed). Redirects
// are checked by the egress rules whatever the setting, and the host of every redirect is
// judged by what it resolves to as if private networks were refused (the setting reaches
// the endpoint itself, not where it sends the client); with credentials (bearer, API key,
// basic) a redirect to another host or port is refused. The body is capped, the query is
// percent-encoded where a URL query cannot hold a byte as it is, and URLs in error texts
// are masked.
//
// The adapter connects on its first fetch when nothing connected it before.
//
// Thread safety: every operation may run from any thread, fetches concurrently. The state
// and the client are behind one mutex held only to read or replace them, never across a
// request; a request in flight keeps the client it started with.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "core/value.hpp"
#include "http/client_config.hpp"
#include "http/resolver.hpp"
#include "vantor/error.hpp"
#include "vantor/fabric/data_fabric.hpp"
#include "vantor/tenancy/tenant_scope.hpp"

namespace verided::http {
class HttpClient;
}  // namespace verided::http

namespace verided::vantor::fabric {

struct NoAuth {};
struct BearerAuth {
  std::string token;  // sent as "Authorization: Bearer <token>"
};
struct ApiKeyAuth {
  std::string header;  // the header the key is sent in
  std::string key;
};
struct BasicAuth {
  std::string username;
  std::string password;
};
using RestAuth = std::variant<NoAuth, BearerAuth, ApiKeyAuth, BasicAuth>;

struct RestSourceConfig {
  std::string url;  // the endpoint, as registered
  RestAuth auth;
  std::chrono::seconds timeout{30};  // the whole of each request, body included
  bool allow_private_networks = false;
  // A scoped source must show its tenant in the query of every URL it requests.
  bool tenant_scoped = false;
  std::optional<tenant_scope::ReadScope> tenant_scope;
  // Looks host names up before the guard judges the addresses; null: the system's
  // resolver. Tests answer names from a table here.
  std::shared_ptr<http::Resolver> lookup;
  // Dials another address for the one a host resolved to; null: the resolved one. Tests
  // serve a public name from their loopback server here.
  http::ConnectOverride connect_override;
};

class RestSourceAdapter final : public SourceAdapter {
 public:
  // Names the adapter in the tenant proof's messages.
  static constexpr std::string_view kSourceName = "rest-source";
  // A response body above this fails the fetch as unreadable.
  static constexpr std::size_t kMaxBodyBytes = std::size_t{16} * 1024 * 1024;

  // A Registered adapter without a client. Config "REST source adapter URL cannot be
  // empty" for an empty URL.
  static Result<std::unique_ptr<RestSourceAdapter>, VantorError> make(RestSourceConfig config);

  // Builds the guarded client and makes the adapter Active. Errors are Config: "invalid
  // URL: {}", "SSRF protection: requests to {} are blocked", "SSRF protection: requests to
  // private IP {} are blocked" (the state stays Connecting), "failed to build guarded HTTP
  // client: {}" (the state becomes Error).
  async::Task<Result<void, VantorError>> connect() override;
  // Drops the client (a request in flight keeps it) and makes the adapter Disconnected.
  async::Task<Result<void, VantorError>> disconnect() override;
  // A HEAD request: true for a status from 200 to 399, false for any other status or a
  // failed request. Config "REST adapter not connected" without a client.
  async::Task<Result<bool, VantorError>> health_check() override;
  // A HEAD request: false only when a remembered ETag equals the response's. Config
  // "REST adapter not connected" without a client, "HEAD request failed: {}".
  async::Task<Result<bool, VantorError>> has_changed() override;
  // One GET of the URL with the query appended after "?" (or "&" when the URL has one).
  // A Registered adapter connects first. Errors are Config: "adapter not active (state:
  // {})", "REST adapter not connected", "HTTP request failed: {}", "HTTP {} from {}",
  // "failed to read response body: {}", "JSON parse error in response: {}"; a scoped
  // source's refused tenant proof is returned as it is.
  async::Task<Result<core::Value, VantorError>> fetch(std::optional<std::string> query) override;

  AdapterState state() const override;
  const core::Value* last_value() const override { return nullptr; }
  std::uint8_t kind_code() const override { return 0; }

  // The URL a fetch requests for the query.
  std::string request_url(const std::optional<std::string>& query) const;

 private:
  explicit RestSourceAdapter(RestSourceConfig config) : config_(std::move(config)) {}

  // connect's work; REQUIRES: mu_ held.
  Result<void, VantorError> connect_locked();
  // The client when one is kept.
  std::shared_ptr<http::HttpClient> client() const;

  const RestSourceConfig config_;
  std::optional<std::string> remembered_etag_;  // nothing records one yet
  mutable std::mutex mu_;
  AdapterState state_ = AdapterState::Registered;
  std::shared_ptr<http::HttpClient> client_;
};

}  // namespace verided::vantor::fabric
