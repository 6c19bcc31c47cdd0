// The coordination messages between a parent agent and its children: a clarification asked
// or answered, a task delegated (and the child's result), a problem escalated. The three
// messages share one JSON form each (object or positional array; optional members may be
// left out of the object, never out of the array); the delegation result is built from the
// caller's JSON texts and keeps its values as parsed documents. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "pellix/agents/records/planning_enums.hpp"

namespace verided::pellix::agents {

struct ClarificationMessage {
  std::string content;
  std::optional<std::vector<std::string>> options;
  bool blocking = false;
  bool is_response = false;

  std::string to_json() const;
  static Result<ClarificationMessage, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const ClarificationMessage&, const ClarificationMessage&) = default;
  static constexpr auto json_record() {
    using R = ClarificationMessage;
    namespace j = core::json;
    return j::record<R>("ClarificationMessage", j::required("content", &R::content),
                        j::optional_member("options", &R::options), j::required("blocking", &R::blocking),
                        j::required("is_response", &R::is_response));
  }
};

struct DelegationMessage {
  std::string task_description;
  std::vector<std::string> context_keys;
  DelegationPriority priority = DelegationPriority::Normal;
  std::optional<std::string> deadline;  // free text, never parsed

  std::string to_json() const;
  static Result<DelegationMessage, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const DelegationMessage&, const DelegationMessage&) = default;
  static constexpr auto json_record() {
    using R = DelegationMessage;
    namespace j = core::json;
    return j::record<R>("DelegationMessage", j::required("task_description", &R::task_description),
                        j::required("context_keys", &R::context_keys), j::required("priority", &R::priority),
                        j::optional_member("deadline", &R::deadline));
  }
};

struct EscalationMessage {
  EscalationSeverity severity = EscalationSeverity::Low;
  std::string problem;
  std::vector<std::string> attempted_mitigations;
  EscalationAction recommended_action = EscalationAction::Retry;
  std::optional<std::string> detail;

  std::string to_json() const;
  static Result<EscalationMessage, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const EscalationMessage&, const EscalationMessage&) = default;
  static constexpr auto json_record() {
    using R = EscalationMessage;
    namespace j = core::json;
    return j::record<R>("EscalationMessage", j::required("severity", &R::severity),
                        j::required("problem", &R::problem),
                        j::required("attempted_mitigations", &R::attempted_mitigations),
                        j::required("recommended_action", &R::recommended_action),
                        j::optional_member("detail", &R::detail));
  }
};

struct DelegationResult {
  bool success = false;
  core::json::Json result;
  core::json::JsonObject context_updates;
  std::optional<std::string> error;

  // Reads `result_json` as any one JSON value and `context_updates_json`, when given, as a
  // JSON object. The refusal is the whole message: "invalid result JSON: ..." or
  // "invalid context_updates JSON: ...", the reader's text with its position.
  static Result<DelegationResult, std::string> make(bool success, std::string_view result_json,
                                                    std::optional<std::string_view> context_updates_json,
                                                    std::optional<std::string> error);
  // The result as compact JSON, object members in key byte order.
  std::string result_text() const;
  friend bool operator==(const DelegationResult&, const DelegationResult&) = default;
};

void write_json(std::string& out, const ClarificationMessage& message);
void write_json(std::string& out, const DelegationMessage& message);
void write_json(std::string& out, const EscalationMessage& message);

}  // namespace verided::pellix::agents
