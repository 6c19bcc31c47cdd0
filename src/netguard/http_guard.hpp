// The egress guard as installed on HTTP clients: the redirect rules, the DNS
// resolution guard that drops internal addresses, the guarded client builders and
// the build fallback. Every function is pure or works on immutable shared state;
// all of it is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "http/client_config.hpp"
#include "http/http_client.hpp"
#include "http/http_error.hpp"
#include "http/resolver.hpp"
#include "netguard/cidr.hpp"
#include "netguard/first_hop_policy.hpp"
#include "url/url.hpp"

namespace verided::netguard {

enum class RedirectVerdict { Allowed, PrivateTarget, BadScheme, TooManyRedirects, Downgrade };

// The reason shown when a redirect is refused; empty for Allowed.
std::string_view reason_text(RedirectVerdict verdict);

// Judges a redirect to `target`; `previous` holds the request's URLs so far, the
// initial one first and the one that answered with this redirect last. Host names
// are not resolved here.
RedirectVerdict check_redirect(const url::Url& target, std::span<const url::Url> previous);

// True when the target's host or port (explicit or the scheme's default) differs
// from the last previous URL's. False with no previous URL.
bool leaves_credential_origin(const url::Url& target, std::span<const url::Url> previous);

// The refusal reason when the target is not the destination the caller chose (the
// first previous URL), allowing only the http:80 to https:443 upgrade of the same
// host; nullopt when the redirect passes.
std::optional<std::string_view> check_pinned_destination(const url::Url& target,
                                                         std::span<const url::Url> previous);

// The four redirect rule sets, to install as HttpClientConfig::redirect_policy.
// A refusal's text is "redirect refused: " and the reason.
http::RedirectDecision strict_redirect_policy(const http::RedirectAttempt& attempt);
http::RedirectDecision credentialed_redirect_policy(const http::RedirectAttempt& attempt);
http::RedirectDecision relaxed_redirect_policy(const http::RedirectAttempt& attempt);
http::RedirectDecision trusted_redirect_policy(const http::RedirectAttempt& attempt);
// The trusted rules follow private and loopback targets but refuse link-local, CGNAT and
// cloud-metadata targets and, when the hop carried a credential, a target on another origin.
// For cloud metadata endpoints, which live on link-local and internal addresses: refuses a
// scheme other than http(s), more than nine earlier URLs and an https-to-http downgrade;
// admits private and link-local targets (the trusted rules). Install it on a client without
// resolution guard.
http::RedirectDecision metadata_redirect_policy(const http::RedirectAttempt& attempt);

// The DNS resolution guard: looks names up with an inner resolver (the system's
// by default) and keeps, in order, only the addresses the policy and the optional
// CIDR set admit. An IP-literal host is judged the same way without a look-up.
// Immutable after construction; shared between a client and its caller.
class GuardedResolver final : public http::Resolver {
 public:
  // How a name left without an admitted address is refused: "returned only private/blocked
  // IP addresses", or the agent-to-agent transport's "yielded only internal addresses
  // ({n} of {n} filtered); refusing to connect".
  enum class Wording : std::uint8_t { PrivateOrBlocked, CountFiltered };

  explicit GuardedResolver(FirstHopPolicy policy,
                           std::shared_ptr<http::Resolver> lookup = http::system_resolver(),
                           Wording wording = Wording::PrivateOrBlocked);
  explicit GuardedResolver(FirstHopCidrSet cidr_set,
                           std::shared_ptr<http::Resolver> lookup = http::system_resolver());

  FirstHopPolicy policy() const { return policy_; }
  const std::optional<FirstHopCidrSet>& cidr_set() const { return cidr_set_; }

  // The same guard over another lookup (tests answer names from a table).
  std::shared_ptr<GuardedResolver> with_lookup(std::shared_ptr<http::Resolver> lookup) const;

  // Fails with a permission-denied error naming the host when no address is left;
  // a failed look-up's error is passed on unchanged.
  async::Task<Result<std::vector<http::IpAddr>, http::ResolveError>> resolve(
      url::Host host) override;

  bool admits(const IpAddress& address) const;

 private:
  http::ResolveError refusal(const std::string& name, std::size_t found) const;

  FirstHopPolicy policy_;
  std::optional<FirstHopCidrSet> cidr_set_;
  std::shared_ptr<http::Resolver> lookup_;
  Wording wording_ = Wording::PrivateOrBlocked;
};

// A builder that also hands back the guard it installed, so that the caller can
// report which policy and set the client enforces.
struct GuardedClientBuilder {
  http::HttpClientConfig config;
  std::shared_ptr<const GuardedResolver> resolver;
};

// RefusePrivate with the credentialed redirect rules.
http::HttpClientConfig guarded_client_builder();
// No resolution guard (the first request may go to a host that resolves to a private
// address) with the credentialed redirect rules: every redirect is still judged, and one that
// leaves the origin the request was sent to is refused.
http::HttpClientConfig redirect_guarded_client_builder();
// RefusePrivate with the strict redirect rules.
http::HttpClientConfig guarded_client_builder_basic();
// AllowLoopback with the relaxed redirect rules.
http::HttpClientConfig guarded_client_builder_loopback();
// The strict rules under RefusePrivate, the relaxed ones under any other policy.
GuardedClientBuilder guarded_client_builder_with_policy(FirstHopPolicy policy);
// As above, with the set's policy.
GuardedClientBuilder guarded_client_builder_with_cidr_set(FirstHopCidrSet cidr_set);

// Builds the client. When that fails, builds one from default settings that keeps
// the given resolver and redirect rules but follows no redirect; when that fails
// too, returns a client whose every request fails with the build error. Never an
// unguarded client.
http::HttpClient client_or_default(http::HttpClientConfig config);

// The error's text, then each cause after ": " (the chain rule of `verided::error_chain_text`).
std::string error_chain_text(const http::HttpError& error);

}  // namespace verided::netguard
