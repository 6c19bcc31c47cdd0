/*
 * Keeps capability grants per agent and turns their number, together with the posture, into a
 * score. The posture is shared by all agents, so changing it moves every score at once. Grants
 * affect only the bonus and the capability lookups.
 */
#include "pellix/agents/dx/trust_manager.hpp"

#include <algorithm>

namespace verided::pellix::agents::dx {

namespace {

constexpr double kBonusPerCapability = 0.05;
constexpr double kMaxBonus = 0.1;
constexpr double kMaxScore = 1.0;

}  // namespace

Result<void, std::string> DxTrustManager::set_posture(std::string_view text) {
  auto parsed = dx_posture_from_str(text);
  if (!parsed) return unexpected(std::move(parsed.error()));
  posture_ = *parsed;
  return {};
}

TrustEvaluation DxTrustManager::evaluate_trust(std::string_view agent) const {
  double bonus = 0.0;
  if (const auto entry = grants_.find(agent); entry != grants_.end()) {
    // One capability gives 0.05, two give 0.1, and a third adds nothing. An entry emptied by
    // revoking gives 0, the same as an unknown agent.
    bonus = std::min(kBonusPerCapability * static_cast<double>(entry->second.size()), kMaxBonus);
  }
  return {posture_, std::min(base_score(posture_) + bonus, kMaxScore)};
}

bool DxTrustManager::check_capability(std::string_view agent, std::string_view capability) const {
  const auto entry = grants_.find(agent);
  return entry != grants_.end() && entry->second.contains(capability);
}

void DxTrustManager::grant_capability(std::string_view agent, std::string_view capability) {
  auto entry = grants_.find(agent);
  // The name is copied into a string only when the agent is new.
  if (entry == grants_.end()) entry = grants_.emplace(std::string(agent), std::set<std::string, std::less<>>{}).first;
  entry->second.emplace(capability);
}

void DxTrustManager::revoke_capability(std::string_view agent, std::string_view capability) {
  const auto entry = grants_.find(agent);
  if (entry == grants_.end()) return;
  // Erasing goes through the iterator because the set's erase by key would need a std::string
  // here.
  if (const auto held = entry->second.find(capability); held != entry->second.end()) entry->second.erase(held);
}

std::vector<std::string> DxTrustManager::agent_capabilities(std::string_view agent) const {
  const auto entry = grants_.find(agent);
  if (entry == grants_.end()) return {};
  return {entry->second.begin(), entry->second.end()};
}

}  // namespace verided::pellix::agents::dx
