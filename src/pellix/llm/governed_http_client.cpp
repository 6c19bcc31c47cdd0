/*
 * Decides whether a request to a model may be created, by weighing the caller's opt-out against
 * the current governance posture. get and post ask check_egress first and build a request after it
 * passes; sending is left to the client that the wrapper exposes. The distiller has its own check
 * with a different remedy, and it also reports the opt-out.
 */
#include "pellix/llm/governed_http_client.hpp"

#include "governance/posture/posture.hpp"

namespace verided::pellix::llm {

namespace posture = governance::posture;

namespace {
constexpr std::string_view kDistillerSite = "GovernedDistiller(...)";
}  // namespace

std::string client_gate_refusal() {
  // The two texts are joined without a separator, so any line break between them must already be
  // in the constants.
  std::string text(posture::kRefusalText);
  text += kClientGateRemedy;
  return text;
}

std::optional<std::string> GovernedHttpClient::check_egress() const {
  // An explicit opt-out passes without reading the posture.
  if (ungoverned_.value_or(false)) return std::nullopt;
  if (!posture::is_governance_required()) return std::nullopt;
  return client_gate_refusal();
}

Result<http::Request, std::string> GovernedHttpClient::get(url::Url url) const {
  // The gate acts when the request is created. A request kept and sent later is not tested again
  // here.
  if (auto refusal = check_egress()) return unexpected(std::move(*refusal));
  return http::Request("GET", std::move(url));
}

Result<http::Request, std::string> GovernedHttpClient::post(url::Url url) const {
  if (auto refusal = check_egress()) return unexpected(std::move(*refusal));
  return http::Request("POST", std::move(url));
}

std::optional<std::string> distiller_egress_check(std::optional<bool> ungoverned) {
  const bool opted_out = ungoverned.value_or(false);
  if (!opted_out && posture::is_governance_required()) {
    std::string text(posture::kRefusalText);
    text += kDistillerRemedy;
    return text;
  }
  // Reached with the flag false too, when governance is not required, so the flag is passed on for
  // the callee to tell the two cases apart.
  posture::warn_explicit_opt_out(opted_out, kDistillerSite);
  return std::nullopt;
}

}  // namespace verided::pellix::llm
