/*
 * Exposes agent cards and the registry that finds them by capability to Python. A card is a plain
 * value: reading it gives copies, and adding a capability yields another card, so a card already
 * registered does not change when its Python original is extended. The registry is a shared
 * handle, and its functions forward to the agent layer and wrap the cards that come back in new
 * Python values. Nothing here blocks on a runtime, so these calls need neither coroutines nor
 * error translation.
 */
#include "bindings/python/pellix/a2a_card.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace a2a = ::verided::pellix::a2a;

// Takes the vector by value so that each card can be moved into its wrapper instead of copied. An
// empty input gives an empty list.
std::vector<PyAgentCard> agent_cards_to_py_list(std::vector<a2a::AgentCard> cards) {
  std::vector<PyAgentCard> out;
  out.reserve(cards.size());
  for (auto& card : cards) out.push_back(PyAgentCard{std::move(card)});
  return out;
}

namespace a2a_card_ops {
namespace {

constexpr const char kCardDoc[] =
    "An agent capability declaration for the A2A protocol.\n"
    "\n"
    "Example::\n"
    "\n"
    "    card = AgentCard(\"researcher\", \"Researches topics\")\n"
    "    card = card.with_capability(\"research\").with_capability(\"text-generation\")\n"
    "    assert card.has_capability(\"research\")";

constexpr const char kRegistryDoc[] =
    "Registry for discovering agents by their capabilities.\n"
    "\n"
    "Thread-safe; used with the A2A protocol for multi-agent discovery.\n"
    "\n"
    "Example::\n"
    "\n"
    "    registry = AgentRegistry()\n"
    "    registry.register(AgentCard(\"coder\", \"Writes code\").with_capability(\"code-gen\"))\n"
    "    found = registry.discover(\"code-gen\")\n"
    "    assert len(found) == 1";

// The caller supplies only the name and description. The agent id comes from `AgentCard::create`,
// and capabilities are added afterwards through `with_capability`.
PyAgentCard make_card(std::string name, std::string description) {
  return PyAgentCard{a2a::AgentCard::create(std::move(name), std::move(description))};
}

// Copies the whole record, id included: the new card names the same agent.
PyAgentCard with_capability(const PyAgentCard& self, std::string capability) {
  // The copy is what keeps `self` unchanged; a caller who ignores the returned card has added
  // nothing.
  PyAgentCard copy{self.card};
  // Appended without a check for duplicates: adding "research" twice leaves two entries, and both
  // show in `capabilities` and in the repr.
  copy.card.capabilities.push_back(std::move(capability));
  return copy;
}

// A linear search for an exact, case-sensitive match: a card holding "research" answers false for
// "Research" and for "res". A card without capabilities answers false.
bool has_capability(const PyAgentCard& self, std::string capability) {
  for (const auto& held : self.card.capabilities)
    if (held == capability) return true;
  return false;
}

std::string card_id(const PyAgentCard& self) { return self.card.agent_id; }
std::string card_name(const PyAgentCard& self) { return self.card.name; }
std::string card_description(const PyAgentCard& self) { return self.card.description; }
// Returns a copy, so changing the resulting Python list does not alter the card.
std::vector<std::string> card_capabilities(const PyAgentCard& self) { return self.card.capabilities; }

// Serves as both repr and str. The id is not shown, so two agents with the same name and
// capabilities print alike; compare `id` to tell them apart.
std::string card_repr(const PyAgentCard& self) {
  return fmt::format("AgentCard({}, capabilities={})", core::text_forms::string_debug(self.card.name),
                     core::text_forms::string_list_debug(self.card.capabilities));
}

// Each call makes a separate, empty registry. Sharing starts only when the handle is copied, as
// the protocol class does.
PyAgentRegistry make_registry() { return PyAgentRegistry{std::make_shared<a2a::AgentRegistry>()}; }

// Passes on the string that the registry returns, which Python needs later for `get`, `deregister`
// and as a message address.
std::string registry_register(const PyAgentRegistry& self, const PyAgentCard& card) {
  return self.registry->register_agent(card.card);
}
std::vector<PyAgentCard> registry_discover(const PyAgentRegistry& self, std::string capability) {
  return agent_cards_to_py_list(self.registry->discover(capability));
}
// An unknown id is an ordinary outcome here: it gives an empty optional, not an error.
std::optional<PyAgentCard> registry_get(const PyAgentRegistry& self, std::string agent_id) {
  auto card = self.registry->get(agent_id);
  if (!card) return std::nullopt;
  return PyAgentCard{std::move(*card)};
}
bool registry_deregister(const PyAgentRegistry& self, std::string agent_id) {
  return self.registry->deregister(agent_id);
}
std::vector<PyAgentCard> registry_list_all(const PyAgentRegistry& self) {
  return agent_cards_to_py_list(self.registry->list_all());
}
// A count taken at the time of the call; other threads may add or remove cards before the caller
// acts on it.
std::size_t registry_len(const PyAgentRegistry& self) { return self.registry->len(); }
std::string registry_repr(const PyAgentRegistry& self) {
  return fmt::format("AgentRegistry(count={})", self.registry->len());
}

}  // namespace
}  // namespace a2a_card_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Only getters are bound for the card's fields, with no setters, which is how the card stays
// unchangeable from Python.
ClassDef<pellix::PyAgentCard> PyClass<pellix::PyAgentCard>::define() {
  using namespace pellix::a2a_card_ops;
  return ClassDef<pellix::PyAgentCard>("AgentCard", kCardDoc)
      .constructor<&make_card>({"name", "description"})
      .method<&with_capability>("with_capability",
                                "Add a capability to this agent card. Returns a new card (builder pattern).",
                                {"capability"})
      .method<&has_capability>("has_capability", "Whether this agent has a given capability.", {"capability"})
      .getter<&card_id>("id", "The auto-generated agent ID.")
      .getter<&card_name>("name", "The agent name.")
      .getter<&card_description>("description", "The agent description.")
      .getter<&card_capabilities>("capabilities", "List of capabilities.")
      .repr<&card_repr>()
      .str<&card_repr>();
}

// Because a length is bound, an empty registry counts as false in a Python condition. Code that
// wants to know whether a registry was given at all should compare with None.
ClassDef<pellix::PyAgentRegistry> PyClass<pellix::PyAgentRegistry>::define() {
  using namespace pellix::a2a_card_ops;
  return ClassDef<pellix::PyAgentRegistry>("AgentRegistry", kRegistryDoc)
      .method<&registry_register>("register", "Register an agent card. Returns the agent's ID.", {"card"})
      .method<&registry_discover>("discover", "Discover agents that have the given capability.", {"capability"})
      .method<&registry_get>("get", "Get a specific agent card by ID.", {"agent_id"})
      .method<&registry_deregister>("deregister", "Remove an agent from the registry. Returns True if it existed.",
                                    {"agent_id"})
      .method<&registry_list_all>("list_all", "List all registered agent cards.")
      .constructor<&make_registry>()
      .len<&registry_len>()
      .repr<&registry_repr>();
}

}  // namespace verided::py
