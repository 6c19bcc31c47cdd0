// AgentCheckpoint: a snapshot of one agent's state at a point in time (the conversation so
// far, memory and tool state, free metadata, pending and completed actions, an optional
// workflow state and the checkpoint it was derived from), with its JSON document form.
//
// The document is an object whose keys stand in declaration order, indented by two spaces;
// the reader also takes an array of the values in that order. Plain value; the functions
// are pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::checkpoint {

struct AgentCheckpoint {
  std::string checkpoint_id;
  std::string agent_name;
  std::string model;
  std::vector<llm::ConversationTurn> conversation;
  core::json::Json memory_snapshot;
  core::json::Json tool_state;
  std::string created_at;  // RFC 3339 text, kept exactly as read; never parsed
  core::json::Json metadata;
  std::optional<std::string> parent_checkpoint_id;
  std::vector<core::json::Json> pending_actions;
  std::vector<core::json::Json> completed_actions;
  std::optional<core::json::Json> workflow_state;

  // A new checkpoint of the agent: a fresh random id (UUID v4, lower-case hyphenated), an
  // empty conversation, null memory snapshot and tool state, an empty metadata object, the
  // current UTC time as created_at ("+00:00", fraction only as far as its last non-zero
  // group of 3 digits), no parent, no actions, no workflow state.
  static AgentCheckpoint create(std::string agent_name, std::string model);

  friend bool operator==(const AgentCheckpoint&, const AgentCheckpoint&) = default;
};

// Reads a whole document (white space around the value allowed). Keys are exact; unknown
// keys are skipped; the first of the eight required fields missing, a repeated key, a
// short array or a value of the wrong kind is refused as AgentError Serialization with the
// reader's message and " at line L column C".
Result<AgentCheckpoint, llm::AgentError> read_checkpoint_document(std::string_view text);

// All twelve keys in declaration order (absent parent and workflow state as null),
// indented by two spaces per level, ": " after each key, "[]" and "{}" for empty
// containers, no final line break.
std::string write_checkpoint_document(const AgentCheckpoint& checkpoint);

}  // namespace verided::pellix::checkpoint
