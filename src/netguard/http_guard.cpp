/*
 * Guards outgoing HTTP at two points: GuardedResolver filters the addresses a host resolves to,
 * and the redirect policies judge each redirect target before it is followed. The policies build
 * on check_redirect, which sees only URLs, so a name that resolves to an internal address is left
 * to the resolver. The builders pair one resolver with one redirect policy in a client
 * configuration, and client_or_default carries that pair over to its fallback.
 */
#include "netguard/http_guard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "netguard/url_guard.hpp"

namespace verided::netguard {

namespace {

// Compared with the number of earlier URLs, which includes the initial one. The first redirect
// sees 1, the ninth sees 9 and passes, and the tenth sees 10 and is refused.
constexpr std::size_t kMaxRedirects = 9;

constexpr std::string_view kCredentialOriginReason =
    "target leaves the origin the credential header was sent to";
constexpr std::string_view kNoOriginReason = "redirect with no originating request cannot be checked";
constexpr std::string_view kPinnedReason =
    "a redirect to a different host or port is refused under a relaxed first-hop policy; the "
    "policy admits only the destination the caller chose";

std::string refused(std::string_view reason) { return fmt::format("{}: {}", "redirect refused", reason); }

IpAddress to_ip(const http::IpAddr& a) {
  return std::visit([](const auto& v) { return IpAddress(v); }, a);
}

http::IpAddr to_http(const IpAddress& a) {
  if (a.is_ipv4()) return a.ipv4();
  return a.ipv6();
}

// A host no first-hop policy admits: a link-local, CGNAT or metadata IP literal, or a cloud
// metadata service name (a trusted client resolves without a guard, so the name is judged).
bool is_never_admitted_host(std::string host) {
  // The brackets of an IPv6 literal are dropped, so [fe80::1] is judged as fe80::1.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // This policy admits everything the narrower ones do, so whatever it refuses is refused by all
  // of them.
  if (is_refused_host(FirstHopPolicy::AllowInternalUnicastAndLoopback, host)) return true;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A marker counts anywhere in the lowercased name, so a longer name that merely contains one is
  // refused as well.
  return std::any_of(url_guard::kMetadataMarkers.begin(), url_guard::kMetadataMarkers.end(),
                     [&](std::string_view marker) { return host.find(marker) != std::string::npos; });
}

}  // namespace

std::string_view reason_text(RedirectVerdict verdict) {
  switch (verdict) {
    case RedirectVerdict::Allowed:
      return "";
    case RedirectVerdict::PrivateTarget:
      return "target is a private network address";
    case RedirectVerdict::BadScheme:
      return "target scheme is not http or https";
    case RedirectVerdict::TooManyRedirects:
      return "too many redirects";
    case RedirectVerdict::Downgrade:
      return "target downgrades the connection from https to http";
  }
  return "";
}

RedirectVerdict check_redirect(const url::Url& target, std::span<const url::Url> previous) {
  // The checks run in a fixed order and the first failure is the verdict. The private-target test
  // must stay last: metadata_redirect_policy lets PrivateTarget pass and relies on the count,
  // scheme and downgrade checks having succeeded by then.
  if (previous.size() > kMaxRedirects) return RedirectVerdict::TooManyRedirects;
  const std::string& scheme = target.scheme();
  if (scheme != "http" && scheme != "https") return RedirectVerdict::BadScheme;
  // Looks at the whole chain, not just the last hop: once one URL was https, no later target may
  // be http.
  if (scheme == "http" && std::any_of(previous.begin(), previous.end(), [](const url::Url& u) {
        return u.scheme() == "https";
      })) {
    return RedirectVerdict::Downgrade;
  }
  if (!target.host() || target.host()->kind() == url::HostKind::Empty) {
    return RedirectVerdict::BadScheme;
  }
  const url::Host& host = *target.host();
  if (auto ip = host_ip(host)) {
    if (is_private_ip(*ip, /*allow_loopback=*/false)) return RedirectVerdict::PrivateTarget;
  } else if (is_localhost_name(host.text())) {
    return RedirectVerdict::PrivateTarget;
  }
  return RedirectVerdict::Allowed;
}

bool leaves_credential_origin(const url::Url& target, std::span<const url::Url> previous) {
  if (previous.empty()) return false;
  const url::Url& last = previous.back();
  return target.hostname() != last.hostname() || target.port_or_default() != last.port_or_default();
}

std::optional<std::string_view> check_pinned_destination(const url::Url& target,
                                                         std::span<const url::Url> previous) {
  if (previous.empty()) return kNoOriginReason;
  // Pinned to the first URL and not the last, so a chain cannot drift away step by step.
  const url::Url& first = previous.front();
  if (target.host() == first.host()) {
    if (target.port_or_default() == first.port_or_default()) return std::nullopt;
    if (first.scheme() == "http" && first.port_or_default() == 80 && target.scheme() == "https" &&
        target.port_or_default() == 443) {
      return std::nullopt;
    }
  }
  return kPinnedReason;
}

http::RedirectDecision strict_redirect_policy(const http::RedirectAttempt& attempt) {
  // Nullopt lets the client follow the redirect; a string refuses it and is the text shown.
  auto verdict = check_redirect(attempt.target, attempt.previous);
  if (verdict != RedirectVerdict::Allowed) return refused(reason_text(verdict));
  return std::nullopt;
}

http::RedirectDecision credentialed_redirect_policy(const http::RedirectAttempt& attempt) {
  if (auto refusal = strict_redirect_policy(attempt)) return refusal;
  if (leaves_credential_origin(attempt.target, attempt.previous)) {
    return refused(kCredentialOriginReason);
  }
  return std::nullopt;
}

http::RedirectDecision relaxed_redirect_policy(const http::RedirectAttempt& attempt) {
  if (auto refusal = strict_redirect_policy(attempt)) return refusal;
  if (auto reason = check_pinned_destination(attempt.target, attempt.previous)) {
    return refused(*reason);
  }
  return std::nullopt;
}

http::RedirectDecision metadata_redirect_policy(const http::RedirectAttempt& attempt) {
  auto verdict = check_redirect(attempt.target, attempt.previous);
  // PrivateTarget is the last verdict check_redirect can reach, so passing it skips none of the
  // other checks.
  if (verdict == RedirectVerdict::Allowed || verdict == RedirectVerdict::PrivateTarget) {
    return std::nullopt;
  }
  return refused(reason_text(verdict));
}

// An endpoint admitted as internal may send its client on to other internal services, but
// never to the address classes no first-hop policy admits (link-local, CGNAT, the cloud
// metadata blocks), and never with its credential to another origin.
http::RedirectDecision trusted_redirect_policy(const http::RedirectAttempt& attempt) {
  if (auto refusal = metadata_redirect_policy(attempt)) return refusal;
  // Needed because the metadata rules above have just let every private target through; this takes
  // back the ones no policy admits.
  if (is_never_admitted_host(attempt.target.hostname())) {
    return refused(reason_text(RedirectVerdict::PrivateTarget));
  }
  if (attempt.carries_credential && leaves_credential_origin(attempt.target, attempt.previous)) {
    return refused(kCredentialOriginReason);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// GuardedResolver

GuardedResolver::GuardedResolver(FirstHopPolicy policy, std::shared_ptr<http::Resolver> lookup,
                                 Wording wording)
    : policy_(policy), lookup_(std::move(lookup)), wording_(wording) {}

// Members are initialized in declaration order, policy_ before cidr_set_, so the policy is read
// before the set is moved from. Reordering the members would break that.
GuardedResolver::GuardedResolver(FirstHopCidrSet cidr_set, std::shared_ptr<http::Resolver> lookup)
    : policy_(cidr_set.policy()), cidr_set_(std::move(cidr_set)), lookup_(std::move(lookup)) {}

std::shared_ptr<GuardedResolver> GuardedResolver::with_lookup(
    std::shared_ptr<http::Resolver> lookup) const {
  // Works on a copy, so clients that share this resolver keep their own look-up.
  auto copy = std::make_shared<GuardedResolver>(*this);
  copy->lookup_ = std::move(lookup);
  return copy;
}

bool GuardedResolver::admits(const IpAddress& address) const {
  // Both tests are needed. A set holding fd00::/8 contains fd00:ec2::254, which only the policy
  // refuses, while the policy alone would admit internal addresses outside the set.
  if (policy_refuses_ip(policy_, address)) return false;
  return !cidr_set_ || cidr_set_->admits(address);
}

// Called only when nothing was kept, so the number filtered equals the number found and one count
// fills both places.
http::ResolveError GuardedResolver::refusal(const std::string& name, std::size_t found) const {
  std::string message =
      wording_ == Wording::CountFiltered
          ? fmt::format("DNS resolution for '{}' yielded only internal addresses ({} of {} filtered); "
                        "refusing to connect",
                        name, found, found)
          : fmt::format("DNS resolution for '{}' returned only {}", name, "private/blocked IP addresses");
  return http::ResolveError{std::make_error_code(std::errc::permission_denied), std::move(message)};
}

async::Task<Result<std::vector<http::IpAddr>, http::ResolveError>>
GuardedResolver::resolve(url::Host host) {
  const std::string name = http::host_text(host);
  // The client connects to an IP literal without a look-up; it is judged here all the
  // same, so that no hop reaches an internal address by being written as one.
  if (auto ip = host_ip(host)) {
    if (!admits(*ip)) co_return unexpected(refusal(name, 1));
    co_return std::vector<http::IpAddr>{to_http(*ip)};
  }
  auto found = co_await lookup_->resolve(host);
  if (!found) co_return unexpected(std::move(found.error()));
  std::vector<http::IpAddr> kept;
  for (const auto& a : *found) {
    // One public and one private answer leave just the public one, and the connection can go
    // ahead; the look-up's order is kept.
    if (admits(to_ip(a))) kept.push_back(a);
  }
  // An empty but successful look-up ends here as well, as a refusal with a count of 0.
  if (kept.empty()) co_return unexpected(refusal(name, found->size()));
  co_return kept;
}

// ---------------------------------------------------------------------------
// Builders

namespace {

http::HttpClientConfig config_with(std::shared_ptr<GuardedResolver> resolver,
                                   http::RedirectPolicy redirects) {
  http::HttpClientConfig config;
  config.resolver = std::move(resolver);
  config.redirect_policy = std::move(redirects);
  return config;
}

http::RedirectPolicy rules_for(FirstHopPolicy policy) {
  // Only a relaxed policy needs the pin to the first destination; without one the strict rules
  // allow moves between public hosts.
  if (policy == FirstHopPolicy::RefusePrivate) return strict_redirect_policy;
  return relaxed_redirect_policy;
}

}  // namespace

http::HttpClientConfig guarded_client_builder() {
  return config_with(std::make_shared<GuardedResolver>(FirstHopPolicy::RefusePrivate),
                     credentialed_redirect_policy);
}

http::HttpClientConfig redirect_guarded_client_builder() {
  return config_with(nullptr, credentialed_redirect_policy);
}

http::HttpClientConfig guarded_client_builder_basic() {
  return config_with(std::make_shared<GuardedResolver>(FirstHopPolicy::RefusePrivate),
                     strict_redirect_policy);
}

http::HttpClientConfig guarded_client_builder_loopback() {
  return config_with(std::make_shared<GuardedResolver>(FirstHopPolicy::AllowLoopback),
                     relaxed_redirect_policy);
}

GuardedClientBuilder guarded_client_builder_with_policy(FirstHopPolicy policy) {
  auto resolver = std::make_shared<GuardedResolver>(policy);
  // The same resolver object is installed and handed back, so what the caller reports is what the
  // client enforces.
  return {config_with(resolver, rules_for(policy)), resolver};
}

GuardedClientBuilder guarded_client_builder_with_cidr_set(FirstHopCidrSet cidr_set) {
  // Read before the set is moved into the resolver below.
  FirstHopPolicy policy = cidr_set.policy();
  auto resolver = std::make_shared<GuardedResolver>(std::move(cidr_set));
  return {config_with(resolver, rules_for(policy)), resolver};
}

http::HttpClient client_or_default(http::HttpClientConfig config) {
  // The configuration is passed without a move because the fallback still needs its resolvers and
  // redirect policy if the build fails.
  auto built = http::HttpClient::build(config);
  if (built) return std::move(*built);
  http::HttpClientConfig fallback;
  fallback.resolver = config.resolver;
  fallback.redirect_resolver = config.redirect_resolver;
  fallback.redirect_policy = config.redirect_policy;
  // Other settings return to their defaults, since one of them may have caused the failure.
  fallback.follow_redirects = false;
  auto second = http::HttpClient::build(std::move(fallback));
  if (second) return std::move(*second);
  // Reports the first build's error, which concerns the caller's own settings, and not the
  // fallback's.
  return http::HttpClient::failing(std::move(built.error()));
}

std::string error_chain_text(const http::HttpError& error) {
  // The call is qualified because this function hides the one of the same name in the outer
  // namespace.
  return verided::error_chain_text(error.message(), error.causes());
}

}  // namespace verided::netguard
