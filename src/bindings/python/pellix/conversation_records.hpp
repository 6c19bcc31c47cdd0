// The values behind the Python classes `TokenUsage`, `LlmResponse` and `ConversationTurn`:
// the agent layer's records of one LLM exchange, held whole and never changed. Token usage
// is made and added up from Python; responses have no constructor; turns come only from
// their three static constructors.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/llm/chat_records.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::py::pellix {

struct PyTokenUsage {
  ::verided::pellix::llm::TokenUsage usage;
};
struct PyLlmResponse {
  ::verided::pellix::llm::LlmResponse response;
};
struct PyConversationTurn {
  ::verided::pellix::llm::ConversationTurn turn;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyTokenUsage);
VERIDED_PY_CLASS(verided::py::pellix::PyLlmResponse);
VERIDED_PY_CLASS(verided::py::pellix::PyConversationTurn);
