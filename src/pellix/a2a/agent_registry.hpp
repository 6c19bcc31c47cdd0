// AgentRegistry: the agents of this process, each by its card, found by capability. It
// holds what delegation needs of a card: the agent id (the key the card is held under)
// and the capability names.
//
// Thread-safe: one lock guards the map; discovery returns copies.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace verided::pellix::a2a {

struct AgentCard {
  std::string agent_id;
  std::vector<std::string> capabilities;

  friend bool operator==(const AgentCard&, const AgentCard&) = default;
};

class AgentRegistry {
 public:
  // Holds the card under its agent id, replacing a card registered before under it; gives
  // the id.
  std::string register_agent(AgentCard card);
  // Copies of every card whose capabilities hold `capability` exactly (byte for byte), in
  // the map's order (no defined order); empty when none does.
  std::vector<AgentCard> discover(std::string_view capability) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, AgentCard> cards_;
};

}  // namespace verided::pellix::a2a
