#include "pellix/a2a/agent_registry.hpp"

#include <algorithm>

namespace verided::pellix::a2a {

std::string AgentRegistry::register_agent(AgentCard card) {
  std::string id = card.agent_id;
  std::lock_guard lock(mu_);
  cards_.insert_or_assign(id, std::move(card));
  return id;
}

std::vector<AgentCard> AgentRegistry::discover(std::string_view capability) const {
  std::vector<AgentCard> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, card] : cards_) {
    if (std::find(card.capabilities.begin(), card.capabilities.end(), capability) !=
        card.capabilities.end()) {
      out.push_back(card);
    }
  }
  return out;
}

}  // namespace verided::pellix::a2a
