// The values behind the Python classes `AgentCard` and `AgentRegistry`: one agent card of
// the agent layer held by value (never changed once made: `with_capability` makes a new
// card), and a shared handle on an in-process registry of cards, which an `A2AProtocol`
// built on the registry shares. No method releases the interpreter lock.
//
// Thread safety: the PyClass definitions require the interpreter lock; the registry
// serialises its own operations.
#pragma once

#include <memory>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/a2a/agent_registry.hpp"

namespace verided::py::pellix {

struct PyAgentCard {
  ::verided::pellix::a2a::AgentCard card;
};

struct PyAgentRegistry {
  std::shared_ptr<::verided::pellix::a2a::AgentRegistry> registry;
};

// One new `AgentCard` object per card, in the given order.
std::vector<PyAgentCard> agent_cards_to_py_list(std::vector<::verided::pellix::a2a::AgentCard> cards);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyAgentCard);
VERIDED_PY_CLASS(verided::py::pellix::PyAgentRegistry);
