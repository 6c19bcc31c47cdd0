// The Python classes of the conversation history: `OrchHistoryConfig` (its limits),
// `OrchTurnRole` (who spoke) and `OrchConversationHistory` (the turns with their sliding
// window and deterministic fold into a summary).
//
// Thread safety: the PyClass definitions require the interpreter lock; a history is
// guarded by the object's borrow rule alone.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/agents/history/conversation_history.hpp"

namespace verided::py::orchestration {

struct PyOrchHistoryConfig {
  ::verided::pellix::agents::HistoryConfig config;
};

struct PyOrchTurnRole {
  ::verided::pellix::agents::TurnRole role = ::verided::pellix::agents::TurnRole::User;
};

struct PyOrchConversationHistory {
  ::verided::pellix::agents::ConversationHistory history;
};

}  // namespace verided::py::orchestration

VERIDED_PY_CLASS(verided::py::orchestration::PyOrchHistoryConfig);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchTurnRole);
VERIDED_PY_CLASS(verided::py::orchestration::PyOrchConversationHistory);
