/*
 * Sends a request and sorts what goes wrong into failure kinds. An exchange passes a check of the
 * literally written host, the building of the request, the opening of the stream and a redirect
 * refusal before the body is read. Name lookups are judged separately, by the resolver that the
 * constructor puts into the client, so the host check covers just the hosts that need no lookup.
 * URLs quoted from the request or a Location header have their user information hidden first.
 */
#include "a2a/http_transport.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "http/headers.hpp"
#include "http/message.hpp"
#include "netguard/address.hpp"
#include "netguard/http_guard.hpp"
#include "redact/url_mask.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace verided::a2a {

namespace {

// Indexed by the numeric value of ClientFailureKind, so the order must follow the enum;
// failure_kind_from_name turns a position back into a kind the same way.
constexpr std::array<std::string_view, 5> kKindNames = {"POLICY_DENIED", "DNS_FAILED", "CONNECTION_FAILED",
                                                        "TIMED_OUT", "NETWORK_FAILED"};

bool is_internal(const netguard::IpAddress& address) { return netguard::is_private_ip(address, false); }

// A URL as it may appear in an error text: its user information hidden.
std::string shown_url(std::string_view url) { return redact::url_mask::mask_user_info(url); }

TransportError failure(ClientFailureKind kind, std::string message) { return {std::move(message), kind}; }

// The host of a URL written as an internal address or a loopback name, in the parser's form;
// nothing for a name the guard judges after its lookup, or a URL that does not parse.
std::optional<std::string> literal_internal_host(const std::string& url_text) {
  // A URL that does not parse passes here without complaint because build_request parses it again
  // and reports it as NetworkFailed.
  auto parsed = url::Url::parse(url_text);
  if (!parsed || !parsed->host()) return std::nullopt;
  const std::string host = parsed->hostname();
  // An address literal is settled here: a public one returns nothing at once and is not tried as a
  // loopback name.
  if (const auto ip = netguard::parse_host_ip(host)) {
    if (is_internal(*ip)) return host;
    return std::nullopt;
  }
  if (netguard::is_localhost_name(host)) return host;
  return std::nullopt;
}

// Refuses control characters except tab. CR and LF are among them, so a value cannot end its
// header line and begin another. The loop reads unsigned char because a signed one would make
// bytes from 0x80 up negative and refuse them as below 0x20.
bool value_is_sendable(std::string_view value) {
  for (const unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Stops at the first header that cannot be sent, before anything reaches the network. The error
// names the header but leaves out its value, which may be a credential.
Result<http::Request, TransportError> build_request(const TransportRequest& request) {
  auto parsed = url::Url::parse(request.url);
  if (!parsed) {
    return unexpected(failure(ClientFailureKind::NetworkFailed,
                              fmt::format("invalid URL '{}': {}", shown_url(request.url), url::message(parsed.error()))));
  }
  http::Request out(request.post ? "POST" : "GET", *parsed);
  for (const auto& [name, value] : request.headers) {
    if (!http::is_token(name)) {
      return unexpected(failure(ClientFailureKind::NetworkFailed, fmt::format("invalid HTTP header name '{}'", name)));
    }
    if (!value_is_sendable(value)) {
      return unexpected(failure(ClientFailureKind::NetworkFailed,
                                fmt::format("invalid HTTP header value for '{}': control character", name)));
    }
    out.headers.add(name, value);
  }
  if (request.body) out.body = *request.body;
  return out;
}

// A failed lookup counts as DnsFailed only when lookups are guarded; with private hosts allowed it
// is reported as ConnectionFailed. Kinds without a case of their own become NetworkFailed.
ClientFailureKind classify(const http::HttpError& error, bool guarded_lookup) {
  switch (error.kind()) {
    case http::HttpError::Kind::Refused:
      return ClientFailureKind::PolicyDenied;
    case http::HttpError::Kind::Dns:
      return guarded_lookup ? ClientFailureKind::DnsFailed : ClientFailureKind::ConnectionFailed;
    case http::HttpError::Kind::Timeout:
      return ClientFailureKind::TimedOut;
    case http::HttpError::Kind::Connect:
      return ClientFailureKind::ConnectionFailed;
    default:
      return ClientFailureKind::NetworkFailed;
  }
}

TransportError library_failure(const http::HttpError& error, bool guarded_lookup) {
  // The kind is what classify would give anyway; the branch exists to put the limit, 16777216
  // bytes, into the text.
  if (error.kind() == http::HttpError::Kind::BodyTooLarge) {
    return failure(ClientFailureKind::NetworkFailed,
                   fmt::format("answer body exceeds {} bytes: {}", kMaxAnswerBody, netguard::error_chain_text(error)));
  }
  return failure(classify(error, guarded_lookup), redact::url_mask::mask_urls_in_text(netguard::error_chain_text(error)));
}

// A Location holding bytes other than tab and printable ASCII is reported like a missing one,
// which keeps control characters out of the error text.
std::string location_text(const http::Headers& headers) {
  const auto location = headers.get("location");
  if (!location) return "<no Location header>";
  for (const unsigned char c : *location) {
    if (c != '\t' && (c < 32 || c > 126)) return "<no Location header>";
  }
  return shown_url(*location);
}

// Collects the distinct lower-case names first, then gathers the values of each. "Set-Cookie: a",
// "Date: x", "set-cookie: b" becomes set-cookie a, set-cookie b, date x.
HeaderList lower_case_headers(const http::Headers& headers) {
  // The values of one name stand together, names in the order they first appear.
  HeaderList out;
  std::vector<std::string> names;
  for (const auto& field : headers) {
    std::string name = field.name;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  for (const auto& name : names) {
    for (const auto& field : headers) {
      if (http::iequals(field.name, name)) out.emplace_back(name, field.value);
    }
  }
  return out;
}

// Shared by the transport's constructor and guarded_http_client, so a limit changed here changes
// for both.
http::HttpClientConfig exchange_config(std::shared_ptr<http::Resolver> resolver, std::chrono::milliseconds timeout) {
  http::HttpClientConfig config;
  config.resolver = std::move(resolver);
  // Must stay off: send can refuse a 3xx answer only if the client hands it over instead of
  // following it.
  config.follow_redirects = false;
  config.timeout = timeout;
  config.max_response_body = kMaxAnswerBody;
  config.default_headers.add("Accept", "*/*");
  return config;
}

// A constructor has no result to return, so a build error is kept in a failing client; client_ is
// thereby never null.
std::shared_ptr<http::HttpClient> client_from(http::HttpClientConfig config) {
  auto built = http::HttpClient::build(std::move(config));
  if (built) return std::make_shared<http::HttpClient>(std::move(*built));
  return std::make_shared<http::HttpClient>(http::HttpClient::failing(built.error()));
}

}  // namespace

std::string_view failure_kind_name(ClientFailureKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// The match is exact and case-sensitive; an unknown name gives nothing rather than a default kind.
std::optional<ClientFailureKind> failure_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<ClientFailureKind>(i);
  }
  return std::nullopt;
}

std::shared_ptr<netguard::GuardedResolver> guarded_resolver(std::shared_ptr<http::Resolver> lookup) {
  return std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate, std::move(lookup),
                                                     netguard::GuardedResolver::Wording::CountFiltered);
}

// Unlike the transport's constructor, this hands a build error straight to the caller.
Result<http::HttpClient, http::HttpError> guarded_http_client(std::chrono::milliseconds timeout) {
  return http::HttpClient::build(exchange_config(guarded_resolver(), timeout));
}

HttpTransport::HttpTransport(TransportOptions options) : allow_private_(options.allow_private) {
  std::shared_ptr<http::Resolver> resolver = options.resolver;
  // A resolver from the options takes precedence over the guard. When private hosts are allowed
  // and none is given, the pointer stays null.
  if (!resolver && !allow_private_) resolver = guarded_resolver();
  // Follows allow_private alone, so with private hosts refused a lookup failing in a caller's own
  // resolver is still classed as DnsFailed.
  guarded_lookup_ = !allow_private_;
  client_ = client_from(exchange_config(std::move(resolver), options.timeout));
}

async::Task<Result<TransportResponse, TransportError>> HttpTransport::send(TransportRequest request) const {
  // Has to come before the open: an address literal needs no lookup, so the guarded resolver would
  // not be asked about it.
  if (!allow_private_) {
    if (auto host = literal_internal_host(request.url)) {
      co_return unexpected(failure(
          ClientFailureKind::PolicyDenied,
          fmt::format("refusing to request '{}': host '{}' is an internal address (private, loopback, link-local or "
                      "metadata) written literally, so no DNS resolution occurs and the resolver guard cannot see it",
                      shown_url(request.url), *host)));
    }
  }
  VERIDED_CO_TRY(built, build_request(request));
  auto opened = co_await client_->open(std::move(*built));
  if (!opened) co_return unexpected(library_failure(opened.error(), guarded_lookup_));
  http::ResponseStream& stream = *opened;
  const int status = stream.status();
  // Covers the whole range, 304 included, and comes before the body is read. Other statuses, such
  // as 404 or 500, are ordinary answers that the caller must judge by response.status.
  if (status >= 300 && status <= 399) {
    co_return unexpected(failure(
        ClientFailureKind::PolicyDenied,
        fmt::format("refused to follow HTTP {} redirect from {} to '{}': following it would bypass the address "
                    "checks made before the request",
                    status, shown_url(request.url), location_text(stream.headers()))));
  }
  TransportResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = lower_case_headers(stream.headers());
  auto body = co_await stream.read_to_end();
  // The body can still time out or pass the size limit after a good status; the status and headers
  // already gathered are then dropped.
  if (!body) co_return unexpected(library_failure(body.error(), guarded_lookup_));
  response.body = std::move(*body);
  co_return response;
}

// For callers that need only the text: the failure kind is lost here, so code that branches on it
// must call send.
async::Task<Result<TransportResponse, std::string>> HttpTransport::fetch(TransportRequest request) const {
  auto sent = co_await send(std::move(request));
  if (!sent) co_return unexpected(std::move(sent.error().message));
  co_return std::move(*sent);
}

}  // namespace verided::a2a
