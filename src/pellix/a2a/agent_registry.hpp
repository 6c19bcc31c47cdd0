// AgentRegistry: the in-process directory of the agents of this process, each by its agent
// card, found again by identifier or by a capability it declares. AgentCard is the agent
// framework's card (not the agent-to-agent protocol's wire card).
//
// Thread-safe: one lock guards the map for the whole of each operation, copying included;
// every read hands out copies.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"

namespace verided::pellix::a2a {

struct AgentCard {
  std::string agent_id;  // the card's identifier, unique per card
  std::vector<std::string> capabilities;
  std::string name;
  std::string description;
  core::json::Json input_schema = core::json::Json::Object{};
  core::json::Json output_schema = core::json::Json::Object{};
  core::json::Json metadata = core::json::Json::Object{};

  // A fresh random version 4 identifier, the name and description, no capabilities and
  // empty JSON objects.
  static AgentCard create(std::string name, std::string description);

  friend bool operator==(const AgentCard&, const AgentCard&) = default;
};

class AgentRegistry {
 public:
  // Holds the card under its identifier, replacing a card registered before under it;
  // gives the identifier.
  std::string register_agent(AgentCard card);
  // Whether a card was held under the identifier (and is now removed).
  bool deregister(std::string_view agent_id);
  std::optional<AgentCard> get(std::string_view agent_id) const;
  std::size_t len() const;
  // Copies of every card whose capabilities hold `capability` exactly (byte for byte), each
  // once, in the map's order (no defined order); empty when none does.
  std::vector<AgentCard> discover(std::string_view capability) const;
  std::vector<AgentCard> list_all() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, AgentCard> cards_;
};

}  // namespace verided::pellix::a2a
