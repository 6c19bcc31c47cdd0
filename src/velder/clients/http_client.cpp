/*
 * Sends HTTP requests through a guarded transport and turns each outcome into a response or a
 * typed error. The settings live in the client, and setters that affect the transport call
 * rebuild, which replaces the transport, the guard handle and the guarded flag together. A request
 * refuses if there is no guard, then runs check_url on the URL, validates method and headers in
 * prepare, and enters the retry loop. That loop opens a stream per attempt and either reads it
 * into a response or lets classify decide between giving up and trying again. The verb helpers and
 * blocking forms all end in request.
 */
#include "velder/clients/http_client.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "core/utf8.hpp"
#include "http/headers.hpp"
#include "observability/diag.hpp"
#include "url/url.hpp"
#include "velder/clients/proxy_environment.hpp"

namespace verided::velder::clients {

namespace {

constexpr std::string_view kHttpClientTarget = "verided_velder::http_client";
constexpr std::string_view kUnguarded =
    "HTTP client could not be built with outbound SSRF guards (redirect policy + DNS "
    "resolver); refusing to egress";
// Searched for as substrings of the whole lower-cased URL, not just its host, so a marker that
// appears in a path or query is refused too.
constexpr std::array<std::string_view, 4> kMetadataMarkers{
    "metadata.google.", "100.100.100.200", "metadata.internal", "[::ffff:a9fe"};
// The egress guard's refusals, as they appear in a rendered error chain.
constexpr std::string_view kRedirectRefused = "redirect refused";
// classify finds refusals by searching error text for this and the prefix above. If the wording
// here and in the rendered errors drifts apart, a refusal is reported as a connection problem and
// may even be retried.
constexpr std::string_view kResolverRefused = "private/blocked IP addresses";

// Changes only A to Z and does not depend on the locale; bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> lowered(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const auto& h : hosts) out.push_back(ascii_lower(h));
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string refusal(std::string_view reason) {
  return fmt::format("{}: {}", kRedirectRefused, reason);
}

// A header value goes out only as it was given: CR, LF or NUL would split or end the
// header block, so they are refused instead of being passed to the wire.
bool breaks_header_line(std::string_view value) {
  // The explicit length 3 keeps the NUL in the search set. Built from the bare literal, the view
  // would end before it and a NUL in a value would go unnoticed.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Response header values kept: visible ASCII and horizontal tab only.
bool is_plain_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

std::chrono::milliseconds whole_millis(std::chrono::nanoseconds d) {
  // Rounds up so that a tiny positive time-out does not become zero: 1 ns gives 1 ms and 1.2 ms
  // gives 2 ms. Negative durations are clamped to zero.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return ms.count() < 0 ? std::chrono::milliseconds{0} : ms;
}

}  // namespace

std::string HttpClientError::to_string() const {
  switch (kind) {
    case Kind::SsrfBlocked: return fmt::format("SSRF blocked: {}", message);
    case Kind::Timeout: return "request timed out";
    case Kind::Connection: return fmt::format("connection error: {}", message);
    case Kind::InvalidUrl: return fmt::format("invalid URL: {}", message);
  }
  // Reached only if kind holds a value outside the enumeration, since each named kind returns
  // above.
  return message;
}

std::chrono::milliseconds retry_backoff(std::uint32_t attempt) {
  // Attempt 0 is the first try and has nothing to wait for; it also keeps the subtraction below
  // from wrapping.
  if (attempt == 0) return std::chrono::milliseconds{0};
  const std::uint32_t shift = attempt - 1;
  // At shift 56 the product is about 7.2e18, still under the limit of about 9.22e18; one more
  // doubling would pass it.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // 100 << shift overflows once shift reaches 57; every longer wait is the longest.
  if (shift >= 57) return std::chrono::milliseconds{kMax};
  return std::chrono::milliseconds{std::int64_t{100} << shift};
}

http::RedirectPolicy allowlist_redirect_policy(std::vector<std::string> hosts, bool relaxed) {
  // The closure owns a lower-cased copy of the list, so it does not depend on the client's own
  // settings staying alive, and the lowering is done once rather than on every hop. An empty
  // result lets the hop proceed; a text refuses it.
  return [hosts = lowered(hosts), relaxed](const http::RedirectAttempt& a) -> http::RedirectDecision {
    const auto verdict = netguard::check_redirect(a.target, a.previous);
    if (verdict != netguard::RedirectVerdict::Allowed) {
      return refusal(netguard::reason_text(verdict));
    }
    // These checks come before the allowlist, so listing a host does not lift a refusal by the
    // guard's redirect rules or by the pinned destination rule.
    if (relaxed) {
      if (auto reason = netguard::check_pinned_destination(a.target, a.previous)) {
        return refusal(*reason);
      }
    }
    if (!a.target.host()) {
      return refusal("redirect target has no host to check against the allowlist");
    }
    const std::string host = ascii_lower(a.target.hostname());
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      return refusal(
          "a redirect to a host outside the configured allowlist is refused; the allowlist "
          "applies to every hop, not only the first");
    }
    return std::nullopt;
  };
}

HttpClient::HttpClient() { rebuild(); }

HttpClient::Transport HttpClient::build_transport(
    std::chrono::nanoseconds timeout, netguard::FirstHopPolicy policy,
    const std::optional<netguard::FirstHopCidrSet>& cidrs,
    const std::optional<std::vector<std::string>>& allowed_hosts, const TransportExtras& extras) {
  // A CIDR set, when present, overrides the separate policy argument. The effective policy is
  // taken from the same source, so the redirect rules below agree with the guard that was built.
  auto builder = cidrs ? netguard::guarded_client_builder_with_cidr_set(*cidrs)
                       : netguard::guarded_client_builder_with_policy(policy);
  const auto effective = cidrs ? cidrs->policy() : policy;
  std::shared_ptr<const netguard::GuardedResolver> guard = builder.resolver;
  if (extras.lookup) {
    // The configuration and the returned handle must both refer to the narrowed resolver;
    // otherwise guard_resolver would hand out a different object from the one given to the
    // transport.
    auto narrowed = builder.resolver->with_lookup(extras.lookup);
    builder.config.resolver = narrowed;
    guard = std::move(narrowed);
  }
  // Without an allowlist the redirect policy set by the guard's builder stays in place. With one,
  // that policy is replaced, which is why the replacement repeats the guard's own checks before
  // looking at the list.
  if (allowed_hosts) {
    builder.config.redirect_policy = allowlist_redirect_policy(
        *allowed_hosts, effective != netguard::FirstHopPolicy::RefusePrivate);
  }
  // A proxy from the environment carries the requests; the guard's resolver still judges
  // every target before the proxy is asked for it.
  builder.config.proxy = proxy_rule_from_environment();
  builder.config.timeout = whole_millis(timeout);
  builder.config.tls.extra_roots_pem = extras.extra_roots_pem;
  auto built = http::HttpClient::build(std::move(builder.config));
  if (!built) {
    // Never an unguarded transport: one that refuses everything, and no guard handle,
    // so that the client refuses before sending.
    return {std::make_shared<http::HttpClient>(http::HttpClient::failing(built.error())),
            nullptr};
  }
  return {std::make_shared<http::HttpClient>(std::move(*built)), std::move(guard)};
}

// Builds from all stored settings, so setters can be chained in any order without losing an
// earlier choice. Copies made before the call keep the old transport, because only this object's
// pointers are replaced.
void HttpClient::rebuild() {
  auto t = build_transport(timeout_, policy_, cidrs_, allowed_hosts_, extras_);
  transport_ = std::move(t.client);
  guard_ = std::move(t.guard);
  guarded_ = guard_ != nullptr;
}

// No value removes the restriction, whereas an empty vector is still an allowlist and refuses
// every host.
HttpClient HttpClient::with_allowed_hosts(std::optional<std::vector<std::string>> hosts) && {
  allowed_hosts_ = std::move(hosts);
  rebuild();
  return std::move(*this);
}

HttpClient HttpClient::with_first_hop_cidrs(netguard::FirstHopCidrSet cidrs) && {
  // The policy must be read before the set is moved from on the next line.
  policy_ = cidrs.policy();
  cidrs_ = std::move(cidrs);
  rebuild();
  return std::move(*this);
}

HttpClient HttpClient::with_first_hop_policy(netguard::FirstHopPolicy policy) && {
  policy_ = policy;
  // A remaining CIDR set would take precedence over the new policy in both check_url and
  // build_transport. Of this setter and with_first_hop_cidrs, the one called last therefore
  // decides.
  cidrs_.reset();
  rebuild();
  return std::move(*this);
}

HttpClient HttpClient::with_timeout(std::chrono::nanoseconds timeout) && {
  timeout_ = timeout;
  rebuild();
  return std::move(*this);
}

HttpClient HttpClient::with_max_retries(std::uint32_t retries) && {
  // No rebuild is needed: the count is read by the retry loop and is not part of the transport.
  max_retries_ = retries;
  return std::move(*this);
}

HttpClient HttpClient::with_transport_extras(TransportExtras extras) && {
  extras_ = std::move(extras);
  rebuild();
  return std::move(*this);
}

Result<void, HttpClientError> HttpClient::check_url(std::string_view url) const {
  // The marker search runs on the raw text before parsing, so a URL that holds a marker is
  // reported as blocked even if it is also malformed.
  const std::string lower = ascii_lower(url);
  for (auto marker : kMetadataMarkers) {
    if (contains(lower, marker)) {
      return unexpected(HttpClientError::ssrf_blocked("URL points to cloud metadata endpoint"));
    }
  }
  auto parsed = url::Url::parse(url);
  if (!parsed) {
    return unexpected(HttpClientError::invalid_url(
        fmt::format("malformed URL: {}", url::message(parsed.error()))));
  }
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return unexpected(HttpClientError::ssrf_blocked(fmt::format(
        "unsupported URL scheme '{}': only http and https are allowed", scheme)));
  }
  const std::string host = parsed->hostname();
  if (!parsed->host() || host.empty()) {
    return unexpected(HttpClientError::invalid_url("URL has no host"));
  }
  // Uses the same precedence as build_transport, so the pre-check and the transport follow the
  // same rule source.
  const bool refused = cidrs_ ? cidrs_->refuses_host(host) : netguard::is_refused_host(policy_, host);
  if (refused) {
    return unexpected(HttpClientError::ssrf_blocked("URL points to private/loopback network"));
  }
  // The allowlist can only narrow what is permitted. A private host that the policy refuses has
  // already been rejected above, even if it is listed here.
  if (allowed_hosts_) {
    const bool listed = std::any_of(allowed_hosts_->begin(), allowed_hosts_->end(),
                                    [&](const std::string& h) { return http::iequals(h, host); });
    if (!listed) {
      return unexpected(HttpClientError::ssrf_blocked(
          fmt::format("host '{}' is not in the allowed hosts list", host)));
    }
  }
  return {};
}

namespace {

// Owns everything an attempt needs, so that each retry can build a fresh request after the
// caller's arguments are gone.
struct Prepared {
  std::string method;
  url::Url url;
  http::Headers headers;
  std::optional<std::string> body;
};

Result<Prepared, HttpClientError> prepare(std::string method, std::string_view url_text,
                                          const std::optional<HeaderMap>& headers,
                                          std::optional<std::string> body) {
  if (!http::is_token(method)) {
    return unexpected(HttpClientError::invalid_url(fmt::format("invalid HTTP method: {}", method)));
  }
  auto url = url::Url::parse(url_text);
  if (!url) {
    return unexpected(HttpClientError::invalid_url(
        fmt::format("malformed URL: {}", url::message(url.error()))));
  }
  Prepared p{std::move(method), std::move(*url), {}, std::move(body)};
  bool caller_content_type = false;
  if (headers) {
    // The extra slot is for the default content type that may be added after the loop.
    p.headers.reserve(headers->size() + 1);
    for (const auto& [name, value] : *headers) {
      // The value is never echoed: it may be a credential.
      if (!http::is_token(name) || breaks_header_line(value)) {
        // The name is echoed only when it has no CR, LF or NUL; otherwise a question mark stands
        // in, so the error message cannot be broken across lines by it.
        return unexpected(HttpClientError::invalid_url(fmt::format(
            "invalid header '{}': names must be HTTP tokens and values must not hold CR, LF "
            "or NUL", breaks_header_line(name) ? std::string("?") : name)));
      }
      caller_content_type = caller_content_type || http::iequals(name, "content-type");
      p.headers.add(name, value);
    }
  }
  // A caller's own content type stands; two content types would leave the receiver guessing.
  if (p.body && !caller_content_type) p.headers.add("content-type", "application/json");
  return p;
}

// Copies from the prepared data instead of moving, because a failed attempt may be followed by
// another that needs the same headers and body.
http::Request make_request(const Prepared& p) {
  http::Request r(p.method, p.url);
  r.headers = p.headers;
  if (p.body) r.body = *p.body;
  return r;
}

async::Task<HttpResponse> read_response(http::ResponseStream stream) {
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(stream.status());
  for (const auto& h : stream.headers()) {
    // Assignment means a repeated name keeps only the value seen last: two set-cookie headers
    // leave one entry. A value with other bytes is dropped without failing the response.
    if (is_plain_value(h.value)) out.headers[ascii_lower(h.name)] = h.value;
  }
  auto reading = stream.read_to_end();
  auto body = co_await std::move(reading);
  if (body) {
    out.body = core::utf8::replace_invalid(*body);
  } else {
    // A body that cannot be read does not fail the request: the caller still gets the status and
    // headers, with an empty body. Only this warning tells the case apart from a truly empty body,
    // and it is not retried.
    observability::emit(observability::Level::Warn, kHttpClientTarget,
                        "http_client.response.body_unreadable",
                        {{"status", std::to_string(out.status)},
                         {"error_kind", std::string(http::to_string(body.error().kind()))}});
  }
  co_return out;
}

bool is_connect_failure(const http::HttpError& e) {
  using K = http::HttpError::Kind;
  return e.kind() == K::Connect || e.kind() == K::Dns || e.kind() == K::Tls;
}

// What one failed attempt means: an error to return at once, or one to remember and retry.
struct Verdict {
  HttpClientError error;
  bool retry;
};

Verdict classify(const http::HttpError& e) {
  std::string rendered = netguard::error_chain_text(e);
  // Must precede the retry tests, since a refusal may surface as a connect or lookup error and
  // would then be repeated instead of being returned as blocked.
  if (contains(rendered, kRedirectRefused) || contains(rendered, kResolverRefused)) {
    return {HttpClientError::ssrf_blocked(std::move(rendered)), false};
  }
  if (e.is_timeout()) return {HttpClientError::timeout(), true};
  if (is_connect_failure(e)) {
    return {HttpClientError::connection(fmt::format("connection failed: {}", e.message())), true};
  }
  // Other failures, such as a protocol error, may come after the server has acted, so they are
  // returned at once with the full error chain.
  return {HttpClientError::connection(std::move(rendered)), false};
}

async::Task<Result<HttpResponse, HttpClientError>> send_with_retries(
    std::shared_ptr<http::HttpClient> transport, std::uint32_t max_retries, Prepared prepared) {
  std::optional<HttpClientError> last;
  // With max_retries 3 there are at most four attempts, n = 0 to 3, with waits of 100, 200 and 400
  // ms between them.
  for (std::uint32_t n = 0;; ++n) {
    if (n > 0) {
      auto wait = async::sleep_for(core::saturating_millis(
          static_cast<std::uint64_t>(retry_backoff(n).count())));
      co_await std::move(wait);
    }
    auto opening = transport->open(make_request(prepared));
    auto opened = co_await std::move(opening);
    if (opened) {
      auto reading = read_response(std::move(*opened));
      co_return co_await std::move(reading);
    }
    Verdict v = classify(opened.error());
    if (!v.retry) co_return unexpected(std::move(v.error));
    last = std::move(v.error);
    // Tested after the attempt, so zero retries still sends once and last is always set when the
    // loop breaks. It also stops n from wrapping, even at the largest retry count.
    if (n >= max_retries) break;
  }
  co_return unexpected(std::move(*last));
}

// Takes the client and transport by value, so the coroutine frame holds its own copies. The task
// can outlive the HttpClient it was started from, and later changes to that client do not affect
// it.
async::Task<Result<HttpResponse, HttpClientError>> request_on(
    HttpClient client, std::shared_ptr<http::HttpClient> transport, std::string method,
    std::string url, std::optional<HeaderMap> headers, std::optional<std::string> body) {
  if (!client.guarded()) co_return unexpected(HttpClientError::ssrf_blocked(std::string(kUnguarded)));
  if (auto checked = client.check_url(url); !checked) co_return unexpected(checked.error());
  auto prepared = prepare(std::move(method), url, headers, std::move(body));
  if (!prepared) co_return unexpected(prepared.error());
  auto sending = send_with_retries(std::move(transport), client.max_retries(),
                                   std::move(*prepared));
  co_return co_await std::move(sending);
}

}  // namespace

async::Task<Result<HttpResponse, HttpClientError>> HttpClient::request(
    std::string method, std::string url, std::optional<HeaderMap> headers,
    std::optional<std::string> body) const {
  return request_on(*this, transport_, std::move(method), std::move(url), std::move(headers),
                    std::move(body));
}

async::Task<Result<HttpResponse, HttpClientError>> HttpClient::get(std::string url) const {
  return request("GET", std::move(url), std::nullopt, std::nullopt);
}
async::Task<Result<HttpResponse, HttpClientError>> HttpClient::post(std::string url,
                                                                    std::string body) const {
  // A body that is present but empty still counts as a body, so prepare adds the JSON content type
  // to it; get and del pass no body and get none.
  return request("POST", std::move(url), std::nullopt, std::move(body));
}
async::Task<Result<HttpResponse, HttpClientError>> HttpClient::put(std::string url,
                                                                   std::string body) const {
  return request("PUT", std::move(url), std::nullopt, std::move(body));
}
// Named del because delete is a C++ keyword.
async::Task<Result<HttpResponse, HttpClientError>> HttpClient::del(std::string url) const {
  return request("DELETE", std::move(url), std::nullopt, std::nullopt);
}

Result<HttpResponse, HttpClientError> HttpClient::request_blocking(
    async::Runtime& runtime, std::string method, std::string url,
    std::optional<HeaderMap> headers, std::optional<std::string> body) const {
  return runtime.block_on(request(std::move(method), std::move(url), std::move(headers),
                                  std::move(body)));
}
Result<HttpResponse, HttpClientError> HttpClient::get_blocking(async::Runtime& runtime,
                                                               std::string url) const {
  return runtime.block_on(get(std::move(url)));
}
Result<HttpResponse, HttpClientError> HttpClient::post_blocking(async::Runtime& runtime,
                                                                std::string url,
                                                                std::string body) const {
  return runtime.block_on(post(std::move(url), std::move(body)));
}
Result<HttpResponse, HttpClientError> HttpClient::put_blocking(async::Runtime& runtime,
                                                               std::string url,
                                                               std::string body) const {
  return runtime.block_on(put(std::move(url), std::move(body)));
}
Result<HttpResponse, HttpClientError> HttpClient::delete_blocking(async::Runtime& runtime,
                                                                  std::string url) const {
  return runtime.block_on(del(std::move(url)));
}

}  // namespace verided::velder::clients
