/*
 * Supplies the keys that verify asymmetric ID tokens, from the handler's cache or through one
 * guarded HTTPS download. obtain_jwks drives the rest: it checks the discovery document's
 * jwks_uri, builds a client whose resolver and redirect policy guard the connection itself, reads
 * the body under a cap, parses it and only then replaces the cache slot. A discovery document must
 * be loaded before a download can start, though a fresh cache entry is answered without one. The
 * kind of the returned SSOError separates a refused configuration, an unreachable provider and an
 * unusable body.
 */
#include "enterprise/sso/jwks.hpp"

#include "enterprise/sso/internal/sso_errors.hpp"

#include <array>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "http/http_client.hpp"
#include "http/status_text.hpp"
#include "netguard/address.hpp"
#include "netguard/first_hop_policy.hpp"
#include "netguard/http_guard.hpp"
#include "observability/diag.hpp"
#include "url/url.hpp"

namespace verided::enterprise::sso {

namespace {

using namespace detail;

constexpr std::string_view kJwksTarget = "verided_enterprise::sso";
constexpr std::string_view kGuard = "refused by the SSRF guard";
// Searched for in a lower-cased copy of the URI, so a marker added here must itself be in lower
// case.
constexpr std::array<std::string_view, 4> kMarkers = {"metadata.google.", "100.100.100.200", "metadata.internal",
                                                      "[::ffff:a9fe"};


std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An entry fetched at 100 s is fresh at 399 s (299 < 300) and stale at 400 s. One stamped later
// than now counts as fresh too.
bool is_fresh(const JwksCache::Entry& entry, std::chrono::steady_clock::time_point now) {
  return entry.fetched_at > now || now - entry.fetched_at < kJwksFreshness;
}

}  // namespace

std::string status_with_reason(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

Result<void, SSOError> check_jwks_uri(std::string_view jwks_uri) {
  const std::string lower = ascii_lower(jwks_uri);
  // Runs on the raw text before parsing, so a marker in the path, in the query or in a URI that
  // does not parse is refused as well.
  for (const std::string_view marker : kMarkers)
    if (lower.find(marker) != std::string::npos)
      return std::unexpected(configuration(fmt::format(
          "refusing JWKS auto-fetch: jwks_uri '{}' contains '{}', a cloud-metadata endpoint marker, and is {} (the "
          "marker is refused anywhere in the URI, not only in the host)",
          jwks_uri, marker, kGuard)));
  auto parsed = url::Url::parse(jwks_uri);
  if (!parsed)
    return std::unexpected(
        configuration(fmt::format("refusing JWKS auto-fetch: invalid jwks_uri: {}", url::message(parsed.error()))));
  if (parsed->scheme() != "https")
    return std::unexpected(configuration(
        fmt::format("refusing JWKS auto-fetch: jwks_uri scheme '{}' is not allowed (HTTPS required)", parsed->scheme())));
  if (!parsed->host() || parsed->hostname().empty())
    return std::unexpected(configuration("refusing JWKS auto-fetch: jwks_uri has no host"));
  const std::string host = parsed->hostname();
  // Judges the host only as written: a public-looking name that resolves to a private address
  // passes here and is left to the GuardedResolver set in jwks_client_config.
  if (netguard::is_refused_host(netguard::FirstHopPolicy::RefusePrivate, host)) {
    // The refusal is already decided; this is the wording for a host that is neither an IP literal
    // nor a localhost name, and the branches below replace it with a more exact one.
    std::string_view reason = "is a non-public host name";
    if (netguard::parse_host_ip(host)) {
      reason =
          "is a non-public IP address (internal, loopback, link-local, cloud-metadata, multicast or otherwise reserved)";
    } else if (netguard::is_localhost_name(host)) {
      reason = "is a loopback name (`localhost` / `*.localhost`, with or without a trailing dot)";
    }
    return std::unexpected(
        configuration(fmt::format("refusing JWKS auto-fetch: jwks_uri host '{}' {}, and is {}", host, reason, kGuard)));
  }
  return {};
}

http::RedirectDecision jwks_redirect_policy(const http::RedirectAttempt& attempt) {
  // The verdict picks the wording alone: even an Allowed target is answered with a refusal text.
  const netguard::RedirectVerdict verdict = netguard::check_redirect(attempt.target, attempt.previous);
  const std::string_view reason = verdict == netguard::RedirectVerdict::Allowed
                                      ? std::string_view("a JWKS fetch follows no redirects (the JWK Set is a trust root)")
                                      : netguard::reason_text(verdict);
  // describe_jwks_fetch_error searches the error chain for "redirect refused"; with other words
  // here a redirect would be reported there as an ordinary failure.
  return fmt::format("redirect refused: {}", reason);
}

http::HttpClientConfig jwks_client_config(std::chrono::milliseconds timeout) {
  http::HttpClientConfig config;
  config.redirect_policy = jwks_redirect_policy;
  config.resolver = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate);
  config.timeout = timeout;
  return config;
}

Result<http::HttpClient, SSOError> build_jwks_client(const OidcTransport& transport,
                                                     std::chrono::milliseconds timeout) {
  // Going through the transport gives an injected build_client the same guarded configuration as
  // the default client.
  auto client = transport.build(jwks_client_config(timeout));
  if (!client)
    return std::unexpected(unavailable(fmt::format("failed to build JWKS HTTP client: {}", client.error().to_string())));
  return std::move(*client);
}

std::string describe_jwks_fetch_error(std::string_view jwks_uri, const http::HttpError& error) {
  const std::string chain = netguard::error_chain_text(error);
  std::string suffix;
  // The last cause is added only when the message does not already contain it: message "connect
  // failed" with causes "tcp error" and "connection refused" gets the suffix " (cause: connection
  // refused)".
  if (!error.causes().empty()) {
    const std::string& innermost = error.causes().back();
    if (error.message().find(innermost) == std::string::npos) suffix = fmt::format(" (cause: {})", innermost);
  }
  if (chain.find("private/blocked IP addresses") != std::string::npos)
    return fmt::format("JWKS fetch from '{}' {}: its host resolved only to non-public addresses{}", jwks_uri, kGuard,
                       suffix);
  if (chain.find("redirect refused") != std::string::npos)
    return fmt::format(
        "JWKS fetch from '{}' refused: the endpoint answered with a redirect, and a JWKS fetch follows no redirects{}",
        jwks_uri, suffix);
  return fmt::format("JWKS fetch from '{}' failed: {}{}", jwks_uri, error.message(), suffix);
}

// The stream is borrowed through a raw pointer, so it must outlive the task.
async::Task<Result<std::string, CappedBody>> read_capped_body(http::ResponseStream* stream, std::size_t cap) {
  std::string body;
  for (;;) {
    auto chunk = co_await stream->next_chunk();
    if (!chunk) co_return std::unexpected(CappedBody{CappedBody::Failure::Read, chunk.error().to_string()});
    // An empty piece marks the end of the body.
    if (chunk->empty()) co_return body;
    // Tested before appending, so the collected text never exceeds the cap: with a cap of 12 and
    // 10 bytes held, a piece of 2 is taken and a piece of 3 refused.
    if (body.size() + chunk->size() > cap) co_return std::unexpected(CappedBody{CappedBody::Failure::TooLarge, {}});
    body += *chunk;
  }
}

async::Task<Result<std::shared_ptr<const auth::JwkSet>, SSOError>> obtain_jwks(const OidcHandler* handler,
                                                                              std::chrono::milliseconds timeout) {
  using Out = Result<std::shared_ptr<const auth::JwkSet>, SSOError>;
  const OidcTransport& transport = handler->transport();
  // load() returns a copy of the entry, so the keys handed out stay alive even if another task
  // replaces the slot meanwhile.
  if (auto cached = handler->jwks_cache().load(); cached && is_fresh(*cached, transport.now())) co_return cached->keys;
  auto discovery = handler->loaded_discovery();
  if (!discovery) co_return Out(std::unexpected(discovery.error()));
  // A copy, so the check, the request and the error texts use the same URI across the suspensions
  // below.
  const std::string uri = (*discovery)->jwks_uri;
  if (auto checked = check_jwks_uri(uri); !checked) co_return Out(std::unexpected(checked.error()));
  auto client = build_jwks_client(transport, timeout);
  if (!client) co_return Out(std::unexpected(client.error()));
  observability::emit(observability::Level::Debug, kJwksTarget, "auto-fetching OIDC JWKS from discovery jwks_uri");

  auto target = url::Url::parse(uri);
  if (!target) co_return Out(std::unexpected(configuration(fmt::format("refusing JWKS auto-fetch: invalid jwks_uri: {}",
                                                                       url::message(target.error())))));
  http::Request request("GET", *target);
  auto opened = co_await client->open(std::move(request));
  if (!opened) co_return Out(std::unexpected(unavailable(describe_jwks_fetch_error(uri, opened.error()))));
  http::ResponseStream stream = std::move(*opened);
  if (stream.status() < 200 || stream.status() > 299)
    co_return Out(std::unexpected(
        unavailable(fmt::format("JWKS fetch from '{}' returned HTTP {}", uri, status_with_reason(stream.status())))));
  auto body = co_await read_capped_body(&stream, kResponseBodyCap);
  if (!body) {
    // An oversized body is a Token error, like one that does not decode or parse, while a broken
    // read counts as the provider being unavailable.
    if (body.error().failure == CappedBody::Failure::TooLarge)
      co_return Out(std::unexpected(token_error(fmt::format("JWKS response body exceeds the {}-byte cap", kResponseBodyCap))));
    co_return Out(std::unexpected(unavailable(fmt::format("failed to read JWKS response body: {}", body.error().detail))));
  }
  if (auto bad = core::utf8::error_text(*body))
    co_return Out(std::unexpected(token_error(fmt::format("JWKS response body is not valid UTF-8: {}", *bad))));
  auto keys = auth::JwkSet::parse(*body);
  if (!keys) co_return Out(std::unexpected(token_error(keys.error().detail())));
  auto shared = std::make_shared<const auth::JwkSet>(std::move(*keys));
  observability::emit(observability::Level::Debug, kJwksTarget, "auto-fetched OIDC JWKS (SSRF-guarded)",
                      {{"keys", std::to_string(shared->keys().size())}});
  // Reached only with a parsed set, so a failed download leaves the slot as it was. The stamp is
  // taken after the download, so the freshness period runs from its end. Tasks that miss together
  // each download, and the last store wins.
  handler->jwks_cache().store(JwksCache::Entry{shared, transport.now()});
  co_return Out(shared);
}

}  // namespace verided::enterprise::sso
