// The evidence record the per-agent tracker signs for every action: what the agent did, how
// it ended and what it consumed. Its signed bytes are the canonical JSON of eight members,
// with the action's time written "+00:00" as every signed pre-image writes instants.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/error.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

enum class ActionType : std::uint8_t { LlmCall, ToolCall, DataAccess, SubAgentSpawn, UserInteraction, PolicyDecision };
std::string_view json_name(ActionType type);

struct ActionOutcome {
  enum class Kind : std::uint8_t { Success, Failure, Partial };
  Kind kind = Kind::Success;
  std::string reason;  // Failure and Partial

  // "success", "failure: <reason>", "partial: <reason>".
  std::string display() const;
  // "Success", or {"Failure": reason} / {"Partial": reason}.
  core::json::Json to_value() const;
};

struct ResourceConsumed {
  std::uint64_t tokens_used = 0;
  std::uint64_t api_calls_made = 0;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> estimated_cost_microdollars;

  core::json::Json to_value() const;
};

struct EvidenceRecord {
  core::Uuid record_id;
  std::string agent_id;
  ActionType action_type = ActionType::LlmCall;
  core::json::Json action_details;
  ActionOutcome outcome;
  ResourceConsumed resource_consumed;
  core::UtcNanos timestamp{};
  std::optional<core::Uuid> parent_record_id;
  Signature signature;  // over the signing pre-image; outside it

  // The canonical bytes the tracker's key signs, with no prefix.
  Result<std::string, VrixError> signing_preimage() const;
  // The record as the tracker's ledger keeps it: ids as text, the time in RFC 3339 with
  // "Z", the signature as hex, and the reasoning and human-origin members null.
  core::json::Json to_value() const;
};

// An instant as signed pre-images write it: a 3, 6 or 9 digit fraction only when needed, "+00:00".
std::string preimage_instant(core::UtcNanos t);

}  // namespace verided::vrix
