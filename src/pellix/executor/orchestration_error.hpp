// OrchestrationError: the error of the multi-agent planning layer and of structured LLM
// output. Every kind renders one fixed message, which is the form in which the error
// leaves the native layer.
//
// A plain value that owns its texts; it may move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/uuid.hpp"

namespace verided::pellix::executor {

class OrchestrationError {
 public:
  // In declaration order.
  enum class Kind : std::uint8_t {
    LlmCallFailed,
    StructuredOutputParseFailed,
    EmptyLlmResponse,
    PlanValidationFailed,
    PlanModificationRejected,
    InvalidPlanState,
    AgentSpawnFailed,
    MaxAgentsExceeded,
    AgentInstanceNotFound,
    InvalidStateTransition,
    RequiredContextKeysMissing,
    ContextWriteDenied,
    ProjectionNotSubset,
    MessageRoutingFailed,
    ChannelError,
    InsufficientBudget,
    InvalidAllocation,
    Configuration,
    OperationTimedOut,
    Internal,
    ClearanceViolation,
    ClearanceNotEstablished,
    EnvelopeAdapterError,
    CascadeFailed,
    BypassRequired,
    DerelictionDetected,
    VacancyDetected,
    GovernanceViolation,
  };

  // The kinds whose payload is one text: LlmCallFailed, PlanValidationFailed,
  // PlanModificationRejected, AgentSpawnFailed, InvalidStateTransition, ContextWriteDenied
  // (the key), ProjectionNotSubset, MessageRoutingFailed, ChannelError, InvalidAllocation,
  // Configuration, OperationTimedOut, Internal, EnvelopeAdapterError, CascadeFailed,
  // GovernanceViolation.
  // REQUIRES: `kind` is one of them.
  static OrchestrationError with_text(Kind kind, std::string text);

  static OrchestrationError llm_call_failed(std::string text) { return with_text(Kind::LlmCallFailed, std::move(text)); }
  static OrchestrationError structured_output_parse_failed(std::uint32_t retries, std::string last_error);
  static OrchestrationError empty_llm_response();
  static OrchestrationError invalid_plan_state(std::string actual, std::string expected);
  static OrchestrationError max_agents_exceeded(std::uint64_t limit, std::uint64_t active);
  static OrchestrationError agent_instance_not_found(core::Uuid instance);
  static OrchestrationError required_context_keys_missing(std::vector<std::string> keys);
  // The three amounts are texts the raiser has already formatted.
  static OrchestrationError insufficient_budget(std::string dimension, std::string requested, std::string available);
  static OrchestrationError configuration(std::string text) { return with_text(Kind::Configuration, std::move(text)); }
  static OrchestrationError clearance_violation(std::uint8_t agent_level, std::uint8_t required_level);
  static OrchestrationError clearance_not_established(core::Uuid agent, std::uint8_t required_level);
  static OrchestrationError bypass_required(core::Uuid held_action);
  static OrchestrationError dereliction_detected(core::Uuid agent, std::string duty);
  static OrchestrationError vacancy_detected(core::Uuid agent);
  static OrchestrationError governance_violation(std::string text) {
    return with_text(Kind::GovernanceViolation, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The first text of the payload (the message, the key, the dimension, the actual state).
  const std::string& text() const { return texts_.empty() ? empty_ : texts_.front(); }
  const std::vector<std::string>& texts() const { return texts_; }

  std::string to_string() const;
  friend bool operator==(const OrchestrationError&, const OrchestrationError&) = default;

 private:
  explicit OrchestrationError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::vector<std::string> texts_;  // texts of the payload in order (the keys for RequiredContextKeysMissing)
  std::uint64_t first_ = 0;         // retries, limit, agent level, required level
  std::uint64_t second_ = 0;        // active, required level
  core::Uuid id_{};
  static inline const std::string empty_;
};

}  // namespace verided::pellix::executor
