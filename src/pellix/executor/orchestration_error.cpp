/*
 * Packs the payload of each error kind into a few shared fields and turns it back into one fixed
 * message. The factories choose the fields: texts in order, up to two numbers, and an id.
 * to_string() must read them in the same arrangement, so a factory and its case there change
 * together. Fields a kind does not use stay at their defaults, which lets the defaulted equality
 * compare errors by kind and payload alone.
 */
#include "pellix/executor/orchestration_error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace verided::pellix::executor {

// The kind is not checked. Given InvalidPlanState, for example, the one text would become the
// actual state and the expected state would print as blank.
OrchestrationError OrchestrationError::with_text(Kind kind, std::string text) {
  OrchestrationError e(kind);
  e.texts_.push_back(std::move(text));
  return e;
}

// The text goes in through with_text() and the count into first_. With 3 retries and the error
// "bad json" the message is "structured output parsing failed after 3 retries: bad json".
OrchestrationError OrchestrationError::structured_output_parse_failed(std::uint32_t retries, std::string last_error) {
  OrchestrationError e = with_text(Kind::StructuredOutputParseFailed, std::move(last_error));
  e.first_ = retries;
  return e;
}

OrchestrationError OrchestrationError::empty_llm_response() { return OrchestrationError(Kind::EmptyLlmResponse); }

// Order matters: to_string() prints text 0 as the actual state and text 1 as the expected one.
OrchestrationError OrchestrationError::invalid_plan_state(std::string actual, std::string expected) {
  OrchestrationError e(Kind::InvalidPlanState);
  e.texts_ = {std::move(actual), std::move(expected)};
  return e;
}

// The limit is first_ and the active count second_. Both are plain integers, so a swapped call
// compiles and only the message shows it.
OrchestrationError OrchestrationError::max_agents_exceeded(std::uint64_t limit, std::uint64_t active) {
  OrchestrationError e(Kind::MaxAgentsExceeded);
  e.first_ = limit;
  e.second_ = active;
  return e;
}

OrchestrationError OrchestrationError::agent_instance_not_found(core::Uuid instance) {
  OrchestrationError e(Kind::AgentInstanceNotFound);
  e.id_ = instance;
  return e;
}

// Here texts_ is a list of any length, not a fixed set of positions, and text() gives just the
// first key.
OrchestrationError OrchestrationError::required_context_keys_missing(std::vector<std::string> keys) {
  OrchestrationError e(Kind::RequiredContextKeysMissing);
  e.texts_ = std::move(keys);
  return e;
}

OrchestrationError OrchestrationError::insufficient_budget(std::string dimension, std::string requested,
                                                           std::string available) {
  OrchestrationError e(Kind::InsufficientBudget);
  e.texts_ = {std::move(dimension), std::move(requested), std::move(available)};
  return e;
}

// The levels are stored as given and not compared, yet the message states that the first is below
// the second: levels 1 and 3 give "agent level 1 < required 3". The caller must have established
// that.
OrchestrationError OrchestrationError::clearance_violation(std::uint8_t agent_level, std::uint8_t required_level) {
  OrchestrationError e(Kind::ClearanceViolation);
  e.first_ = agent_level;
  e.second_ = required_level;
  return e;
}

// The required level goes into second_, the same place clearance_violation() uses for it; first_
// stays 0 because there is no agent level to report.
OrchestrationError OrchestrationError::clearance_not_established(core::Uuid agent, std::uint8_t required_level) {
  OrchestrationError e(Kind::ClearanceNotEstablished);
  e.id_ = agent;
  e.second_ = required_level;
  return e;
}

OrchestrationError OrchestrationError::bypass_required(core::Uuid held_action) {
  OrchestrationError e(Kind::BypassRequired);
  e.id_ = held_action;
  return e;
}

// Uses both a text and an id, so the id is added after with_text() has stored the duty.
OrchestrationError OrchestrationError::dereliction_detected(core::Uuid agent, std::string duty) {
  OrchestrationError e = with_text(Kind::DerelictionDetected, std::move(duty));
  e.id_ = agent;
  return e;
}

OrchestrationError OrchestrationError::vacancy_detected(core::Uuid agent) {
  OrchestrationError e(Kind::VacancyDetected);
  e.id_ = agent;
  return e;
}

std::string OrchestrationError::to_string() const {
  // Returns a reference without copying, and falls back to the static empty string, so a payload
  // with too few texts prints blanks and never reads past the end of the vector.
  auto t = [this](std::size_t i) -> const std::string& { return i < texts_.size() ? texts_[i] : empty_; };
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new Kind that has no message yet.
  switch (kind_) {
    case Kind::LlmCallFailed: return fmt::format("LLM call failed: {}", t(0));
    case Kind::StructuredOutputParseFailed:
      return fmt::format("structured output parsing failed after {} retries: {}", first_, t(0));
    case Kind::EmptyLlmResponse: return "LLM returned empty response";
    case Kind::PlanValidationFailed: return fmt::format("plan validation failed: {}", t(0));
    case Kind::PlanModificationRejected: return fmt::format("plan modification rejected: {}", t(0));
    case Kind::InvalidPlanState: return fmt::format("plan in state {}, expected {}", t(0), t(1));
    case Kind::AgentSpawnFailed: return fmt::format("agent spawn failed: {}", t(0));
    case Kind::MaxAgentsExceeded:
      return fmt::format("max agents exceeded: limit {}, currently active {}", first_, second_);
    case Kind::AgentInstanceNotFound: return fmt::format("agent instance not found: {}", id_.to_string());
    case Kind::InvalidStateTransition: return fmt::format("invalid state transition: {}", t(0));
    case Kind::RequiredContextKeysMissing:
      // Keys "a" and "b" print as "a, b"; with an empty list nothing follows the colon.
      return fmt::format("required context key(s) missing: {}", fmt::join(texts_, ", "));
    case Kind::ContextWriteDenied: return fmt::format("context write denied: key '{}' not in write projection", t(0));
    case Kind::ProjectionNotSubset: return fmt::format("projection not subset of parent: {}", t(0));
    case Kind::MessageRoutingFailed: return fmt::format("message routing failed: {}", t(0));
    case Kind::ChannelError: return fmt::format("channel error: {}", t(0));
    case Kind::InsufficientBudget:
      return fmt::format("insufficient budget: {} \u2014 requested {}, available {}", t(0), t(1), t(2));
    case Kind::InvalidAllocation: return fmt::format("invalid allocation: {}", t(0));
    case Kind::Configuration: return fmt::format("configuration error: {}", t(0));
    case Kind::OperationTimedOut: return fmt::format("operation timed out: {}", t(0));
    case Kind::Internal: return fmt::format("internal error: {}", t(0));
    case Kind::ClearanceViolation:
      return fmt::format("clearance violation: agent level {} < required {}", first_, second_);
    case Kind::ClearanceNotEstablished:
      return fmt::format(
          "clearance not established for agent {}: no clearance record exists, so access is denied at every level "
          "(required {})",
          id_.to_string(), second_);
    case Kind::EnvelopeAdapterError: return fmt::format("envelope adapter error: {}", t(0));
    case Kind::CascadeFailed: return fmt::format("cascade failed: {}", t(0));
    case Kind::BypassRequired: return fmt::format("bypass required for held action {}", id_.to_string());
    case Kind::DerelictionDetected:
      return fmt::format("dereliction detected: agent {} failed duty '{}'", id_.to_string(), t(0));
    case Kind::VacancyDetected: return fmt::format("vacancy detected: agent {}", id_.to_string());
    case Kind::GovernanceViolation: return fmt::format("governance violation: {}", t(0));
  }
  // Every declared Kind returns above, so this is reached only if kind_ holds a value outside the
  // enumerators; it also gives the function a return on every path.
  return "internal error: ";
}

}  // namespace verided::pellix::executor
