#include "a2a/endpoint.hpp"

#include <vector>

#include <fmt/format.h>

#include "a2a/client.hpp"
#include "netguard/address.hpp"
#include "url/parse_error.hpp"
#include "url/url.hpp"

namespace verided::a2a {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<const AgentInterface*> jsonrpc_candidates(const AgentCard& card) {
  std::vector<const AgentInterface*> out;
  for (const auto& iface : card.supported_interfaces) {
    if (ascii_iequal(iface.protocol_binding, kJsonRpcBinding)) out.push_back(&iface);
  }
  return out;
}

A2AError no_jsonrpc_interface(const AgentCard& card) {
  std::vector<std::string_view> bindings;
  for (const auto& iface : card.supported_interfaces) bindings.push_back(iface.protocol_binding);
  const std::string present = bindings.empty() ? std::string("none") : fmt::format("{}", fmt::join(bindings, ", "));
  return A2AError::with_info(A2AErrorCode::UnsupportedOperation,
                             fmt::format("agent card declares no {} interface (bindings present: {})",
                                         kJsonRpcBinding, present));
}

const AgentInterface& preferred(const std::vector<const AgentInterface*>& candidates, std::string_view version) {
  for (const auto* iface : candidates) {
    if (iface->protocol_version == version) return *iface;
  }
  return *candidates.front();
}

A2AError bad_endpoint(std::string message) {
  return A2AError::with_info(A2AErrorCode::InvalidAgentResponse, std::move(message));
}

Result<void, A2AError> check_endpoint_url(const std::string& text, bool allow_private) {
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    return unexpected(bad_endpoint(fmt::format("agent card declares an unparseable endpoint URL '{}': {}", text,
                                               url::message(parsed.error()))));
  }
  const std::string& scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") {
    return unexpected(bad_endpoint(
        fmt::format("agent card declares endpoint scheme '{}', which this binding cannot request", scheme)));
  }
  const std::string host = parsed->hostname();
  if (!allow_private && netguard::is_private_host(host)) {
    A2AError refused = bad_endpoint(fmt::format(
        "agent card declares endpoint host '{}', which is internal (private, loopback, link-local or metadata). "
        "Refused: a remote agent choosing this address is the SSRF case. Enable allow_private_card_endpoints only "
        "for agents on a network you control.",
        host));
    return unexpected(failure_problem(std::move(refused), ClientFailureKind::PolicyDenied));
  }
  return {};
}

}  // namespace

Result<std::string, A2AError> choose_rpc_endpoint(const AgentCard& card, std::string_view client_version,
                                                  bool allow_private_card_endpoints) {
  const auto candidates = jsonrpc_candidates(card);
  if (candidates.empty()) return unexpected(no_jsonrpc_interface(card));
  const AgentInterface& chosen = preferred(candidates, client_version);
  if (auto ok = check_endpoint_url(chosen.url, allow_private_card_endpoints); !ok) return unexpected(std::move(ok.error()));
  return chosen.url;
}

}  // namespace verided::a2a
