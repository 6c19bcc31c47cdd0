/*
 * Turns an evidence record into two JSON forms: the one whose canonical bytes are signed, and the
 * fuller one that is kept, which adds the signature and four null members. Both forms use the same
 * helpers for the action type, the outcome and the resources, so changing what a helper writes
 * also changes the signed bytes.
 */
#include "vrix/evidence.hpp"

#include <array>

#include "vrix/canonical.hpp"

namespace verided::vrix {

namespace {

using core::json::Json;
using core::json::JsonObject;

// Indexed by the enumerator's value, so the order has to follow ActionType: ToolCall is 1 and
// picks the second name.
constexpr std::array<std::string_view, 6> kActionTypes{"LlmCall",         "ToolCall",       "DataAccess",
                                                       "SubAgentSpawn",   "UserInteraction", "PolicyDecision"};

}  // namespace

std::string_view json_name(ActionType type) { return kActionTypes[static_cast<std::size_t>(type)]; }

std::string ActionOutcome::display() const {
  switch (kind) {
    case Kind::Success: return "success";
    case Kind::Failure: return "failure: " + reason;
    case Kind::Partial: return "partial: " + reason;
  }
  // Reached only if `kind` holds a value outside its enumerators.
  return {};
}

Json ActionOutcome::to_value() const {
  switch (kind) {
    case Kind::Success: return Json("Success");
    case Kind::Failure: return Json(JsonObject{{"Failure", reason}});
    case Kind::Partial: return Json(JsonObject{{"Partial", reason}});
  }
  return Json();
}

Json ResourceConsumed::to_value() const {
  // An unknown cost is written as null and a cost of 0 as 0, so the two stay distinct.
  return Json(JsonObject{
      {"api_calls_made", api_calls_made},
      {"duration_ms", duration_ms},
      {"estimated_cost_microdollars", estimated_cost_microdollars ? Json(*estimated_cost_microdollars) : Json()},
      {"tokens_used", tokens_used},
  });
}

std::string preimage_instant(core::UtcNanos t) { return core::rfc3339_utc(core::UtcTime::from(t)); }

Result<std::string, VrixError> EvidenceRecord::signing_preimage() const {
  // The signature cannot cover itself, so it is left out. A record without a parent still carries
  // the member, as null.
  const Json value(JsonObject{
      {"action_details", action_details},
      {"action_type", json_name(action_type)},
      {"agent_id", agent_id},
      {"outcome", outcome.to_value()},
      {"parent_record_id", parent_record_id ? Json(parent_record_id->to_string()) : Json()},
      {"record_id", record_id.to_string()},
      {"resource_consumed", resource_consumed.to_value()},
      {"timestamp", preimage_instant(timestamp)},
  });
  return canonical::canonicalize(value);
}

// The time is written differently here than in the pre-image, so the signed bytes cannot be had by
// canonicalizing this value; they come from signing_preimage.
Json EvidenceRecord::to_value() const {
  return Json(JsonObject{
      {"action_details", action_details},
      {"action_type", json_name(action_type)},
      {"agent_id", agent_id},
      {"human_origin", Json()},
      {"outcome", outcome.to_value()},
      {"parent_record_id", parent_record_id ? Json(parent_record_id->to_string()) : Json()},
      {"reasoning_signature", Json()},
      {"reasoning_trace", Json()},
      {"reasoning_trace_hash", Json()},
      {"record_id", record_id.to_string()},
      {"resource_consumed", resource_consumed.to_value()},
      {"signature", signature.to_hex()},
      {"timestamp", core::iso8601_z(core::UtcTime::from(timestamp))},
  });
}

}  // namespace verided::vrix
