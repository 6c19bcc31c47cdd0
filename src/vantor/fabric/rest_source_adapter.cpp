/*
 * Turns one HTTP endpoint into a JSON data source. A connect step checks the endpoint and builds a
 * guarded client, which later requests share. A fetch takes that client, builds the URL, proves
 * the tenant scope, sends a GET and parses the body, while the health and change probes send a
 * HEAD to the bare URL. State and client change together under one mutex, and each operation
 * copies the client pointer out before it suspends, so a disconnect cannot pull it from under a
 * running request.
 */
#include "vantor/fabric/rest_source_adapter.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/reader.hpp"
#include "core/result_try.hpp"
#include "core/utf8.hpp"
#include "http/http_client.hpp"
#include "http/status_text.hpp"
#include "netguard/address.hpp"
#include "netguard/first_hop_policy.hpp"
#include "netguard/http_guard.hpp"
#include "redact/url_mask.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::vantor::fabric {

namespace {

VantorError config_error(std::string text) { return VantorError::Config{std::move(text)}; }

VantorError not_connected() { return config_error("REST adapter not connected"); }

// The error's text with its causes, every URL in it masked.
std::string masked(const http::HttpError& error) { return redact::url_mask::mask_urls_in_text(error.to_string()); }

// Tests for the absence of NoAuth rather than listing the other schemes, so an alternative added
// to the variant falls under the stricter redirect policy by default.
bool carries_credentials(const RestAuth& auth) { return !std::holds_alternative<NoAuth>(auth); }

// Connect's host checks: a loopback name or a private IP literal as the endpoint.
Result<void, VantorError> refuse_private_endpoint(std::string_view base_url) {
  // Judges only what the URL itself spells out. A name that resolves to an internal address passes
  // here and is left to the client's resolver, which sees the address at request time.
  auto parsed = url::Url::parse(base_url);
  if (!parsed) return std::unexpected(config_error(fmt::format("invalid URL: {}", url::message(parsed.error()))));
  if (!parsed->host()) return {};
  const std::string host = parsed->hostname();
  if (netguard::is_localhost_name(host))
    return std::unexpected(config_error(fmt::format("SSRF protection: requests to {} are blocked", host)));
  if (auto ip = netguard::host_ip(*parsed->host()); ip && netguard::is_private_ip(*ip, /*allow_loopback=*/false))
    return std::unexpected(
        config_error(fmt::format("SSRF protection: requests to private IP {} are blocked", ip->to_string())));
  return {};
}

// The guarded client's settings: the resolved-address guard on every request, the egress
// redirect rules (and the credential-origin rule when the source sends credentials), the
// overall time limit and the body cap. Private networks allowed reach the endpoint only: a
// redirect's host is judged by what its name resolves to either way, as its address is.
http::HttpClientConfig client_config(const RestSourceConfig& config) {
  const auto lookup = config.lookup ? config.lookup : http::system_resolver();
  http::HttpClientConfig out;
  auto guard = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate, lookup);
  // Two resolvers are needed because the setting covers the first hop only: the lenient one serves
  // the configured endpoint, the strict one the hosts it redirects to. Using the lenient one for
  // both would let a public endpoint steer requests into the internal network.
  if (config.allow_private_networks) {
    out.resolver = std::make_shared<netguard::GuardedResolver>(
        netguard::FirstHopPolicy::AllowInternalUnicastAndLoopback, lookup);
    out.redirect_resolver = std::move(guard);
  } else {
    out.resolver = std::move(guard);
  }
  out.connect_override = config.connect_override;
  // With credentials the policy must also keep the redirect on the same host and port, otherwise
  // the authentication header could travel to another origin.
  out.redirect_policy = carries_credentials(config.auth) ? netguard::credentialed_redirect_policy
                                                         : netguard::strict_redirect_policy;
  out.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(config.timeout);
  out.max_response_body = RestSourceAdapter::kMaxBodyBytes;
  return out;
}

// A field value may hold tabs but no other control character.
bool valid_header_value(std::string_view value) {
  // Refusing CR and LF keeps a configured token or key from ending its header line and starting
  // another. The cast to unsigned matters: where char is signed, bytes from 0x80 up would be
  // negative, compare below 0x20 and be refused, whereas here they pass.
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7f;
  });
}

http::HttpError invalid_request(std::string cause) {
  return http::HttpError(http::HttpError::Kind::InvalidRequest, "invalid request", {std::move(cause)});
}

// The header the authentication adds, if any.
std::optional<http::Header> auth_header(const RestAuth& auth) {
  // Each scheme yields at most one header, and NoAuth falls through to nullopt. For basic
  // authentication, username "user" and password "pass" are joined as "user:pass" and sent as
  // "Basic dXNlcjpwYXNz".
  return std::visit(
      [](const auto& a) -> std::optional<http::Header> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, BearerAuth>) return http::Header{"Authorization", "Bearer " + a.token};
        if constexpr (std::is_same_v<A, ApiKeyAuth>) return http::Header{a.header, a.key};
        if constexpr (std::is_same_v<A, BasicAuth>)
          return http::Header{"Authorization", "Basic " + core::base64::encode(a.username + ":" + a.password)};
        return std::nullopt;
      },
      auth);
}

// A request for `url` carrying the source's authentication.
Result<http::Request, http::HttpError> authenticated(std::string method, std::string_view url, const RestAuth& auth) {
  auto parsed = url::Url::parse(url);
  if (!parsed) return std::unexpected(invalid_request(fmt::format("invalid URL: {}", url::message(parsed.error()))));
  http::Request request(std::move(method), std::move(*parsed));
  if (auto header = auth_header(auth)) {
    // Checked before anything is sent, since an API key's header name comes from the configuration
    // too. The error quotes the name only, so the secret value stays out of error texts.
    if (!http::is_token(header->name) || !valid_header_value(header->value))
      return std::unexpected(invalid_request(fmt::format("invalid header '{}'", header->name)));
    request.headers.add(std::move(header->name), std::move(header->value));
  }
  return request;
}

// The parameters are taken by value so that the coroutine frame owns them across the suspension;
// references could dangle if the task outlived the caller's arguments.
async::Task<Result<http::Response, http::HttpError>> send_head(std::shared_ptr<http::HttpClient> client,
                                                               std::string url, RestAuth auth) {
  VERIDED_CO_TRY(request, authenticated("HEAD", url, auth));
  auto sending = client->send(std::move(*request));
  co_return co_await std::move(sending);
}

// The ETag as text: only tabs and visible ASCII; anything else reads as empty.
std::string etag_text(std::string_view value) {
  const bool visible = std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7e);
  });
  return visible ? std::string(value) : std::string();
}

}  // namespace

Result<std::unique_ptr<RestSourceAdapter>, VantorError> RestSourceAdapter::make(RestSourceConfig config) {
  // Only emptiness is checked here. A malformed URL surfaces at connect or, when private networks
  // are allowed and connect skips the endpoint check, at the first request.
  if (config.url.empty()) return std::unexpected(config_error("REST source adapter URL cannot be empty"));
  return std::unique_ptr<RestSourceAdapter>(new RestSourceAdapter(std::move(config)));
}

AdapterState RestSourceAdapter::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

std::shared_ptr<http::HttpClient> RestSourceAdapter::client() const {
  std::lock_guard lock(mu_);
  return client_;
}

std::string RestSourceAdapter::request_url(const std::optional<std::string>& query) const {
  if (!query) return config_.url;
  std::string out = config_.url;
  out.push_back(config_.url.find('?') == std::string::npos ? '?' : '&');
  url::percent_encode_append(out, *query, url::EncodeSet::Query);
  return out;
}

Result<void, VantorError> RestSourceAdapter::connect_locked() {
  state_ = AdapterState::Connecting;
  if (!config_.allow_private_networks) {
    if (auto refused = refuse_private_endpoint(config_.url); !refused) return refused;
  }
  auto built = http::HttpClient::build(client_config(config_));
  if (!built) {
    state_ = AdapterState::Error;
    return std::unexpected(config_error(fmt::format("failed to build guarded HTTP client: {}", masked(built.error()))));
  }
  // The client is stored before the state turns Active, both under mu_, so whoever finds Active
  // under the lock also finds a client.
  client_ = std::make_shared<http::HttpClient>(std::move(*built));
  state_ = AdapterState::Active;
  return {};
}

async::Task<Result<void, VantorError>> RestSourceAdapter::connect() {
  // The lock may live in this coroutine only because nothing here suspends; a co_await below it
  // would hold the mutex across the suspension and might release it on another thread.
  std::lock_guard lock(mu_);
  co_return connect_locked();
}

async::Task<Result<void, VantorError>> RestSourceAdapter::disconnect() {
  std::lock_guard lock(mu_);
  client_.reset();
  state_ = AdapterState::Disconnected;
  co_return Result<void, VantorError>{};
}

async::Task<Result<bool, VantorError>> RestSourceAdapter::health_check() {
  auto current = client();
  if (!current) co_return std::unexpected(not_connected());
  auto probing = send_head(std::move(current), config_.url, config_.auth);
  auto probed = co_await std::move(probing);
  // A failed request counts as unhealthy rather than as an error, so the caller gets an error only
  // when there is no client.
  co_return probed && probed->status >= 200 && probed->status <= 399;
}

async::Task<Result<bool, VantorError>> RestSourceAdapter::has_changed() {
  auto current = client();
  if (!current) co_return std::unexpected(not_connected());
  auto probing = send_head(std::move(current), config_.url, config_.auth);
  auto probed = co_await std::move(probing);
  if (!probed) co_return std::unexpected(config_error(fmt::format("HEAD request failed: {}", masked(probed.error()))));
  const auto etag = probed->headers.get("etag");
  // Without an ETag there is nothing to compare, so the source is reported as changed.
  if (!etag) co_return true;
  co_return !(remembered_etag_ && *remembered_etag_ == etag_text(*etag));
}

async::Task<Result<core::Value, VantorError>> RestSourceAdapter::fetch(std::optional<std::string> query) {
  std::shared_ptr<http::HttpClient> current;
  {
    std::lock_guard lock(mu_);
    // Only a Registered adapter connects by itself. After a disconnect or a failed connect, fetch
    // refuses until connect is called again and succeeds. Connecting under the same lock makes
    // concurrent first fetches build a single client.
    if (state_ == AdapterState::Registered) {
      if (auto connected = connect_locked(); !connected) co_return std::unexpected(std::move(connected.error()));
    }
    if (state_ != AdapterState::Active)
      co_return std::unexpected(config_error(fmt::format("adapter not active (state: {})", adapter_state_text(state_))));
    current = client_;
  }
  if (!current) co_return std::unexpected(not_connected());

  const std::string url = request_url(query);
  // The proof runs on the exact URL that the request below uses, query included, and before
  // anything is sent. Changing the URL after this point would leave the request unproven.
  if (auto proven = tenant_scope::check_tenant_scope(kSourceName, config_.tenant_scoped, config_.tenant_scope, url,
                                                     tenant_scope::ScopeSource::RestUrl);
      !proven)
    co_return std::unexpected(std::move(proven.error()));

  auto request = authenticated("GET", url, config_.auth);
  if (!request)
    co_return std::unexpected(config_error(fmt::format("HTTP request failed: {}", masked(request.error()))));
  auto opening = current->open(std::move(*request));
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::unexpected(config_error(fmt::format("HTTP request failed: {}", masked(opened.error()))));
  // The status is judged before the body is read, so an error page is never parsed as data. The
  // range is narrower than the health check's: a final 304 is healthy there but fails here.
  if (opened->status() < 200 || opened->status() > 299)
    co_return std::unexpected(config_error(fmt::format("HTTP {} from {}", http::status_text(opened->status()),
                                                       redact::url_mask::mask_urls_in_text(config_.url))));
  auto reading = opened->read_to_end();
  auto body = co_await std::move(reading);
  if (!body)
    co_return std::unexpected(config_error(fmt::format("failed to read response body: {}", masked(body.error()))));
  // Invalid UTF-8 is replaced before parsing, so a stray byte inside a string need not cost the
  // whole document.
  auto document = core::json::read_value(core::utf8::replace_invalid(*body));
  if (!document)
    co_return std::unexpected(config_error(fmt::format("JSON parse error in response: {}", document.error().to_string())));
  co_return std::move(*document);
}

}  // namespace verided::vantor::fabric
