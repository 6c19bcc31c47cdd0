/*
 * Decides which hosts a node's outgoing requests may reach and how long they may take, and words
 * the client's errors for reporting. A target is judged in two places: checked_target_url looks at
 * the URL's text before a request, and the resolver that client_config installs judges what names
 * resolve to. Both take `private_first_hop`, and a node must give them the same answer, or one
 * refuses what the other allows. Time-out readers turn settings into capped durations that feed
 * client_config. The only shared state is the pair of alert clients, built once on first use.
 */
#include "nodes/node_egress.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/result_try.hpp"
#include "netguard/address.hpp"
#include "netguard/http_guard.hpp"
#include "nodes/node_config.hpp"
#include "redact/url_mask.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace verided::nodes::node_egress {

using workflow::NodeError;

namespace {

constexpr std::string_view kHttpOrHttps = "an http or https URL";

// Judges the text alone, with no name look-up: an IP literal is tested by its range, and anything
// else is internal only if it is a localhost name. A name that merely resolves to an internal
// address passes here and is left to the guarded resolver.
bool is_internal_host(std::string_view host) {
  if (const netguard::HostAddress address = netguard::parse_host_ip(host))
    return netguard::is_private_ip(*address, /*allow_loopback=*/false);
  return netguard::is_localhost_name(host);
}

http::RedirectPolicy redirect_policy(Redirects redirects) {
  switch (redirects) {
    case Redirects::Guarded: return netguard::strict_redirect_policy;
    case Redirects::CredentialGuarded: return netguard::credentialed_redirect_policy;
    // No policy is needed, because client_config turns redirect following off for this same value.
    case Redirects::Never: return nullptr;
  }
  return nullptr;
}

// Gives back a client in every case, stepping down from guarded redirects, to no redirects, to a
// client made from the build error. shared_alert_client relies on this, as its statics have no way
// to report a failure.
http::HttpClient build_alert_client(bool private_first_hop) {
  constexpr std::chrono::milliseconds kAlertTimeout{10'000};
  // The prefix is empty because this error is dropped: only the second attempt's error is kept.
  if (auto client = build_client(client_config(kAlertTimeout, Redirects::Guarded, private_first_hop), "")) return *client;
  // Never a client without the time-out: a channel that accepts and never answers would
  // hold the alert forever.
  auto last = http::HttpClient::build(client_config(kAlertTimeout, Redirects::Never, private_first_hop));
  if (last) return *last;
  return http::HttpClient::failing(last.error());
}

// One link of a client error's chain: a text and the link beneath it.
class TextLink final : public ChainedError {
 public:
  TextLink(std::string message, ErrorSource below) : message_(std::move(message)), below_(std::move(below)) {}
  std::string message() const override { return message_; }
  // A borrowed pointer, null at the last link. It stays valid as long as this link does, since the
  // link shares ownership of the one below.
  const ChainedError* source() const override { return below_.get(); }

 private:
  std::string message_;
  ErrorSource below_;
};

// A time-out count as given: none when absent or null (the caller's default bound holds),
// else a positive Integer. Zero, a negative (which read as unsigned would be no bound at all),
// a Float, a text or a Boolean are refused naming the key, so a setting that cannot be
// honoured never runs unbounded.
Result<std::optional<std::uint64_t>, NodeError> positive_count(const core::Value* given, std::string_view key,
                                                              std::string_view expected) {
  if (given == nullptr || given->is_null()) return std::optional<std::uint64_t>{};
  // The kind is tested before as_integer is called, so `||` keeps a text or a Float from being
  // read as an Integer.
  if (!given->is_integer() || given->as_integer() <= 0)
    return std::unexpected(NodeError::invalid_input(std::string(key), std::string(expected), given->to_text()));
  return std::optional<std::uint64_t>{static_cast<std::uint64_t>(given->as_integer())};
}

}  // namespace

// Caps the count at 3162240000000 ms, that is 36600 days. The cap must come before the signed
// cast: UINT64_MAX cast directly would become -1, a negative time-out.
std::chrono::milliseconds timeout_millis(std::uint64_t millis) {
  constexpr std::uint64_t kCentury = std::uint64_t{100} * 366 * 24 * 3600 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(millis, kCentury)));
}

namespace {

Result<std::chrono::milliseconds, NodeError> millis_setting(const core::Value* given, std::string_view key,
                                                            std::chrono::milliseconds fallback) {
  VERIDED_TRY(count, positive_count(given, key, "a positive Integer of milliseconds"));
  // `*count` is the optional and `**count` the number in it, so this asks whether a value was
  // given. The fallback is returned as it stands, without the cap.
  if (!*count) return fallback;
  return timeout_millis(**count);
}

}  // namespace

// For callers that have already looked the value up; a refusal calls it "timeout_ms" whatever key
// it came from.
Result<std::chrono::milliseconds, NodeError> timeout_setting(const core::Value* timeout_ms,
                                                             std::chrono::milliseconds fallback) {
  return millis_setting(timeout_ms, "timeout_ms", fallback);
}

Result<std::chrono::milliseconds, NodeError> timeout_setting(const core::ValueMap& config, std::string_view key,
                                                             std::chrono::milliseconds fallback) {
  return millis_setting(config.find(key), key, fallback);
}

// Doesn't use positive_count because 0 is allowed here and gives a zero duration, while a negative
// number is still refused.
Result<std::chrono::milliseconds, NodeError> wait_timeout_setting(const core::ValueMap& inputs, std::string_view key,
                                                                  std::chrono::milliseconds fallback) {
  const core::Value* given = inputs.find(key);
  if (given == nullptr || given->is_null()) return fallback;
  if (!given->is_integer() || given->as_integer() < 0)
    return std::unexpected(
        NodeError::invalid_input(std::string(key), "a non-negative Integer of milliseconds", given->to_text()));
  return timeout_millis(static_cast<std::uint64_t>(given->as_integer()));
}

Result<std::chrono::seconds, NodeError> timeout_seconds_setting(const core::ValueMap& config, std::string_view key,
                                                               std::chrono::seconds fallback) {
  VERIDED_TRY(count, positive_count(config.find(key), key, "a positive Integer of seconds"));
  if (!*count) return fallback;
  // A century, as for milliseconds: longer is no bound worth telling apart.
  constexpr std::uint64_t kCenturySeconds = std::uint64_t{100} * 366 * 24 * 3600;
  // The cap is 3162240000 seconds, the same span as in timeout_millis, and is again applied before
  // the signed cast.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(**count, kCenturySeconds)));
}

// For callers that need only the verdict; the parsed URL is dropped.
Result<void, NodeError> check_target_url(std::string_view text, std::string_view input_name, bool private_first_hop,
                                         TargetSchemes schemes) {
  VERIDED_TRY(checked, checked_target_url(text, input_name, private_first_hop, schemes));
  return {};
}

// The checks run from syntax to scheme to host to address, and the first failure is the one
// reported. The later steps rely on the earlier ones, as there is no host to judge until the text
// has parsed.
Result<url::Url, NodeError> checked_target_url(std::string_view text, std::string_view input_name,
                                               bool private_first_hop, TargetSchemes schemes) {
  const bool web_socket = schemes == TargetSchemes::WebSocket;
  const std::string_view expected = web_socket ? "a ws or wss URL" : kHttpOrHttps;
  auto parsed = url::Url::parse(text);
  if (!parsed)
    return std::unexpected(NodeError::invalid_input(std::string(input_name), std::string(expected),
                                                    fmt::format("a malformed URL ({})", url::message(parsed.error()))));
  const url::Url& target = *parsed;
  // The two families don't overlap: an https URL is refused for a WebSocket target, and a wss URL
  // for an HTTP one.
  const bool scheme_ok = web_socket ? target.scheme() == "ws" || target.scheme() == "wss"
                                    : target.scheme() == "http" || target.scheme() == "https";
  if (!scheme_ok)
    return std::unexpected(NodeError::invalid_input(std::string(input_name), std::string(expected),
                                                    fmt::format("scheme '{}'", target.scheme())));
  const std::string host = target.hostname();
  if (host.empty())
    return std::unexpected(NodeError::invalid_input(std::string(input_name), "a URL naming a host", "a URL with no host"));
  // The opt-in skips only the address test; scheme and host were already required above. `target`
  // refers into `parsed`, so it must not be used after this move.
  if (private_first_hop || !is_internal_host(host)) return std::move(*parsed);
  // Names the host alone, which keeps the URL's path and query out of the message.
  return std::unexpected(NodeError::invalid_input(std::string(input_name),
                                                  "a public destination, or `allow_private_targets: true` on this node",
                                                  fmt::format("the internal network address '{}'", host)));
}

http::HttpClientConfig client_config(std::optional<std::chrono::milliseconds> timeout, Redirects redirects,
                                     bool private_first_hop) {
  http::HttpClientConfig config;
  config.timeout = timeout;
  config.follow_redirects = redirects != Redirects::Never;
  config.redirect_policy = redirect_policy(redirects);
  // The opt-in reaches the first hop only: a redirect's host is judged, by what its name
  // resolves to, either way.
  auto guard = std::make_shared<netguard::GuardedResolver>(netguard::FirstHopPolicy::RefusePrivate);
  // The guard goes into just one of the two fields. Putting it in `resolver` despite the opt-in
  // would refuse the internal first hop the node was allowed.
  if (private_first_hop) {
    config.redirect_resolver = std::move(guard);
  } else {
    config.resolver = std::move(guard);
  }
  return config;
}

// The config is taken by value and moved into the build, so a caller that wants a second try has
// to make a new one, as build_alert_client does.
Result<http::HttpClient, NodeError> build_client(http::HttpClientConfig config, std::string_view failure_prefix) {
  auto client = http::HttpClient::build(std::move(config));
  if (!client) return std::unexpected(NodeError::internal(fmt::format("{}: {}", failure_prefix, client.error().to_string())));
  return *client;
}

Result<http::HttpClient, NodeError> build_guarded_client(std::chrono::milliseconds timeout, bool private_first_hop) {
  return build_client(client_config(timeout, Redirects::Guarded, private_first_hop),
                      "failed to build guarded HTTP client");
}

// Both clients are built on the first call, whichever is asked for, and C++ makes that
// initialisation happen once even with several threads. Later changes to a node's permission only
// choose between the two.
http::HttpClient shared_alert_client(bool private_first_hop) {
  static const http::HttpClient guarded = build_alert_client(false);
  static const http::HttpClient open = build_alert_client(true);
  return private_first_hop ? open : guarded;
}

std::string client_error_text(const http::HttpError& error) { return redact::url_mask::mask_urls_in_text(error.message()); }

// Masks the result of to_string(), where client_error_text masks message(). Use one of these
// instead of the raw error, whose text may carry a URL.
std::string client_error_chain_text(const http::HttpError& error) {
  return redact::url_mask::mask_urls_in_text(error.to_string());
}

ErrorSource client_error_source(const http::HttpError& error) {
  ErrorSource chain;
  // Goes backwards because a link needs the one beneath it to exist already. Causes [a, b] build b
  // first, then a over b, and the error's own message goes on top: message, a, b.
  for (auto cause = error.causes().rbegin(); cause != error.causes().rend(); ++cause)
    chain = std::make_shared<TextLink>(redact::url_mask::mask_urls_in_text(*cause), std::move(chain));
  return std::make_shared<TextLink>(client_error_text(error), std::move(chain));
}

std::string masked_url(std::string_view url) { return redact::url_mask::mask_urls_in_text(url); }

// The minimum of 1 agrees with positive_count, which refuses 0 when the value is read. The default
// is declared as a plain count of milliseconds.
workflow::SettingDef timeout_def(std::string key, std::string description, std::chrono::milliseconds fallback) {
  return {.key = std::move(key),
          .kind = settings::SettingKind::Count,
          .read = settings::SettingRead::Construction,
          .description = std::move(description),
          .default_value = core::Value(static_cast<std::int64_t>(fallback.count())),
          .min_integer = 1};
}

workflow::SettingDef allow_private_targets_setting(std::string description) {
  return {.key = std::string(node_config::kAllowPrivateTargets),
          .kind = settings::SettingKind::Bool,
          .read = settings::SettingRead::Construction,
          .description = description.empty() ? *node_config::allow_private_targets_param().description
                                             : std::move(description)};
}

bool first_hop_permission(const settings::Values& made) {
  const std::string_view opt_in = node_config::kAllowPrivateTargets;
  // Asks has() first so that an unset key reaches node_config as none, leaving the decision on a
  // missing opt-in to that one function.
  return node_config::first_hop_permission(made.has(opt_in) ? std::optional(made.flag(opt_in)) : std::nullopt);
}

}  // namespace verided::nodes::node_egress
