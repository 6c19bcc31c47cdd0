// HttpClient: the server's outbound HTTP client. Every request passes a first-hop
// pre-check (metadata endpoints, scheme, internal destinations under the first-hop
// policy, the optional host allowlist) and then a transport built through the egress
// guard, whose resolver and redirect rules judge every hop again. Connection failures
// and time-outs are retried with exponential back-off.
//
// Thread safety: a client is changed only through its setters, which consume it;
// requests only read it, so one client serves any number of concurrent requests from
// any thread. Copies share the transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "http/resolver.hpp"
#include "netguard/cidr.hpp"
#include "netguard/first_hop_policy.hpp"
#include "netguard/http_guard.hpp"

namespace verided::velder::clients {

struct HttpClientError {
  enum class Kind { SsrfBlocked, Timeout, Connection, InvalidUrl };
  Kind kind;
  std::string message;  // empty for Timeout

  static HttpClientError ssrf_blocked(std::string m) { return {Kind::SsrfBlocked, std::move(m)}; }
  static HttpClientError timeout() { return {Kind::Timeout, {}}; }
  static HttpClientError connection(std::string m) { return {Kind::Connection, std::move(m)}; }
  static HttpClientError invalid_url(std::string m) { return {Kind::InvalidUrl, std::move(m)}; }

  // "SSRF blocked: ...", "request timed out", "connection error: ...", "invalid URL: ...".
  std::string to_string() const;
  friend bool operator==(const HttpClientError&, const HttpClientError&) = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Keyed by the lower-case name; only values of visible ASCII and tab are kept.
  std::map<std::string, std::string> headers;
  std::string body;  // the body as UTF-8, each invalid sequence replaced by U+FFFD
};

// Caller headers in the order they are sent.
using HeaderMap = std::map<std::string, std::string>;

// The wait before attempt `n` (n >= 1): 100 ms x 2^(n-1), saturating at the largest
// duration instead of wrapping for very large counts.
std::chrono::milliseconds retry_backoff(std::uint32_t attempt);

// The redirect decision installed when a client has an allowlist: the egress guard's
// per-hop rules, the pinned destination under a relaxed policy, then the allowlist on
// every hop. A refusal's text is "redirect refused: " and the reason.
http::RedirectPolicy allowlist_redirect_policy(std::vector<std::string> hosts, bool relaxed);

class HttpClient {
 public:
  static constexpr std::chrono::seconds kDefaultTimeout{30};
  static constexpr std::uint32_t kDefaultMaxRetries = 3;

  // What a transport build hands back: the transport and, when the guard could be
  // installed, its resolver.
  struct Transport {
    std::shared_ptr<http::HttpClient> client;
    std::shared_ptr<const netguard::GuardedResolver> guard;
  };

  // Extra settings of the transport that are not egress rules: the lookup beneath the
  // guard's resolver (the system's by default) and further trusted TLS roots (a private
  // CA). Neither relaxes the guard: every address a lookup returns is still judged.
  struct TransportExtras {
    std::shared_ptr<http::Resolver> lookup;
    std::vector<std::string> extra_roots_pem;
  };

  // RefusePrivate, 30 s per attempt, 3 retries, no allowlist.
  HttpClient();

  static Transport build_transport(std::chrono::nanoseconds timeout,
                                   netguard::FirstHopPolicy policy,
                                   const std::optional<netguard::FirstHopCidrSet>& cidrs,
                                   const std::optional<std::vector<std::string>>& allowed_hosts,
                                   const TransportExtras& extras = {});

  // The setters rebuild the transport with the client's other settings.
  HttpClient with_allowed_hosts(std::optional<std::vector<std::string>> hosts) &&;
  HttpClient with_first_hop_cidrs(netguard::FirstHopCidrSet cidrs) &&;
  HttpClient with_first_hop_policy(netguard::FirstHopPolicy policy) &&;
  HttpClient with_timeout(std::chrono::nanoseconds timeout) &&;
  HttpClient with_max_retries(std::uint32_t retries) &&;
  HttpClient with_transport_extras(TransportExtras extras) &&;

  // The first-hop pre-check.
  Result<void, HttpClientError> check_url(std::string_view url) const;

  // Up to max_retries + 1 attempts; only connection failures and time-outs are retried,
  // whatever the method (a POST that timed out may have reached the server: callers that
  // cannot repeat one set max_retries to 0). Every status is a response. A body is sent
  // with content-type application/json unless the caller gives a content type.
  async::Task<Result<HttpResponse, HttpClientError>> request(
      std::string method, std::string url, std::optional<HeaderMap> headers,
      std::optional<std::string> body) const;
  async::Task<Result<HttpResponse, HttpClientError>> get(std::string url) const;
  async::Task<Result<HttpResponse, HttpClientError>> post(std::string url, std::string body) const;
  async::Task<Result<HttpResponse, HttpClientError>> put(std::string url, std::string body) const;
  async::Task<Result<HttpResponse, HttpClientError>> del(std::string url) const;

  // Run the request to completion on `runtime`, blocking the calling thread (which must
  // not be one that drives the runtime's work).
  Result<HttpResponse, HttpClientError> request_blocking(
      async::Runtime& runtime, std::string method, std::string url,
      std::optional<HeaderMap> headers, std::optional<std::string> body) const;
  Result<HttpResponse, HttpClientError> get_blocking(async::Runtime& runtime,
                                                     std::string url) const;
  Result<HttpResponse, HttpClientError> post_blocking(async::Runtime& runtime, std::string url,
                                                      std::string body) const;
  Result<HttpResponse, HttpClientError> put_blocking(async::Runtime& runtime, std::string url,
                                                     std::string body) const;
  Result<HttpResponse, HttpClientError> delete_blocking(async::Runtime& runtime,
                                                        std::string url) const;

  const std::optional<std::vector<std::string>>& allowed_hosts() const { return allowed_hosts_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }
  const std::optional<netguard::FirstHopCidrSet>& first_hop_cidrs() const { return cidrs_; }
  std::uint32_t max_retries() const { return max_retries_; }
  bool guarded() const { return guarded_; }
  netguard::FirstHopPolicy first_hop_policy() const { return policy_; }
  const std::shared_ptr<const netguard::GuardedResolver>& guard_resolver() const {
    return guard_;
  }

 private:
  void rebuild();

  std::optional<std::vector<std::string>> allowed_hosts_;
  std::chrono::nanoseconds timeout_ = kDefaultTimeout;
  std::optional<netguard::FirstHopCidrSet> cidrs_;
  std::shared_ptr<http::HttpClient> transport_;
  std::shared_ptr<const netguard::GuardedResolver> guard_;
  std::uint32_t max_retries_ = kDefaultMaxRetries;
  bool guarded_ = false;
  netguard::FirstHopPolicy policy_ = netguard::FirstHopPolicy::RefusePrivate;
  TransportExtras extras_;
};

}  // namespace verided::velder::clients
