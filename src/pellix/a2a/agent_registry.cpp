/*
 * Holds agent cards in a hash map keyed by agent_id, behind one mutex. Registering, removing and
 * looking up go straight to the key, while `discover` and `list_all` walk the whole map.
 */
#include "pellix/a2a/agent_registry.hpp"

#include <algorithm>

#include "core/uuid.hpp"

namespace verided::pellix::a2a {

AgentCard AgentCard::create(std::string name, std::string description) {
  AgentCard card;
  card.agent_id = core::Uuid::new_v4().to_string();
  card.name = std::move(name);
  card.description = std::move(description);
  return card;
}

std::string AgentRegistry::register_agent(AgentCard card) {
  // Copied before the card is moved into the map, because it serves both as the key and as the
  // return value.
  std::string id = card.agent_id;
  std::lock_guard lock(mu_);
  cards_.insert_or_assign(id, std::move(card));
  return id;
}

bool AgentRegistry::deregister(std::string_view agent_id) {
  std::lock_guard lock(mu_);
  // `erase` counts the entries removed, which is 0 or 1 because keys are unique.
  return cards_.erase(std::string(agent_id)) > 0;
}

std::optional<AgentCard> AgentRegistry::get(std::string_view agent_id) const {
  std::lock_guard lock(mu_);
  auto it = cards_.find(std::string(agent_id));
  if (it == cards_.end()) return std::nullopt;
  return it->second;
}

std::size_t AgentRegistry::len() const {
  std::lock_guard lock(mu_);
  return cards_.size();
}

std::vector<AgentCard> AgentRegistry::discover(std::string_view capability) const {
  std::vector<AgentCard> out;
  std::lock_guard lock(mu_);
  for (const auto& [id, card] : cards_) {
    // `find` stops at the first match, so a card that lists the capability twice is still added
    // once.
    if (std::find(card.capabilities.begin(), card.capabilities.end(), capability) != card.capabilities.end()) {
      out.push_back(card);
    }
  }
  return out;
}

std::vector<AgentCard> AgentRegistry::list_all() const {
  std::lock_guard lock(mu_);
  std::vector<AgentCard> out;
  out.reserve(cards_.size());
  for (const auto& [id, card] : cards_) out.push_back(card);
  return out;
}

}  // namespace verided::pellix::a2a
