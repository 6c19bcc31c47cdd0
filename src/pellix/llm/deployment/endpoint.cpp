#include "pellix/llm/deployment/endpoint.hpp"

#include <string>

#include "core/ascii.hpp"
#include "netguard/url_guard.hpp"
#include "observability/diag.hpp"

namespace verided::pellix::llm::url_guard {

namespace {

constexpr std::string_view kEndpointTarget = "verided_pellix::llm::deployment::endpoint";

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

std::string host_of(const url::Url& url) { return url.host() ? url.host()->serialize() : std::string(); }

bool is_loopback_host(std::string_view host) {
  return core::ascii_iequals(host, "localhost") || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

}  // namespace

std::optional<std::string> check_endpoint(std::string_view url) { return netguard::url_guard::check_endpoint(url); }

EndpointError rejection_kind(std::string_view reason) {
  std::string lower(reason);
  for (char& c : lower) c = core::ascii_lower(c);
  auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("scheme")) return EndpointError::SchemeNotAllowed;
  if (has("metadata")) return EndpointError::CloudMetadata;
  if (has("loopback") || has("localhost")) return EndpointError::Loopback;
  if (has("link-local")) return EndpointError::LinkLocal;
  if (has("private")) return EndpointError::PrivateNetwork;
  if (has("invalid url")) return EndpointError::InvalidUrl;
  return EndpointError::PrivateNetwork;
}

Result<url::Url, EndpointError> checked_endpoint_url(std::string_view text) {
  if (auto refusal = check_endpoint(text)) return unexpected(rejection_kind(*refusal));
  auto parsed = url::Url::parse(text);
  if (!parsed) return unexpected(EndpointError::InvalidUrl);
  return std::move(*parsed);
}

Result<url::Url, EndpointError> loopback_endpoint_url(std::string_view text) {
  // A local server's endpoint names this machine and nothing else: a public or internal
  // host would carry local-model traffic off the machine. Any such host of a web URL gets
  // the one answer, whatever kind of address it is; other URLs get the check's own.
  auto parsed = url::Url::parse(text);
  if (parsed && is_web_scheme(parsed->scheme()) && !is_loopback_host(host_of(*parsed))) {
    return unexpected(EndpointError::NotThisMachine);
  }
  if (auto refusal = netguard::url_guard::check_local_endpoint(text)) return unexpected(rejection_kind(*refusal));
  if (!parsed) return unexpected(EndpointError::InvalidUrl);
  observability::emit(observability::Level::Debug, kEndpointTarget, "llm.endpoint.loopback_constructed",
                      {{"endpoint_host", host_of(*parsed)}});
  return std::move(*parsed);
}

}  // namespace verided::pellix::llm::url_guard
