// GovernanceInterceptor: the outbound-effect interceptor that answers from the governance
// engine under one role address. Before a model call, a tool call or a memory write the
// agent asks it; it asks the engine for a verdict on the effect's action text, then the
// role's circuit breaker, then the role's rate-limit window, and records the attempt in
// that window. It fails closed: whatever keeps it from reaching a pass is an objection,
// never an error and never a pass.
//
// Thread safety: the interceptor holds no mutable state of its own; the engine serialises
// its verdict caches, breakers and windows, so one interceptor serves any number of
// agents and runs at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "governance/engine.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents {

using executor::OutboundEffect;

inline constexpr std::string_view kGovernanceInterceptorName = "governance_interceptor";

// The action the engine judges: "llm_call:{model}", "tool_call:{tool}",
// "memory_write:{key}", with "llm", "tool" or "memory" for a missing target.
std::string action_text(const OutboundEffect& effect);

// Supplies the context a verdict on an effect is given. Shared; must allow concurrent calls.
class EffectContextProvider {
 public:
  virtual ~EffectContextProvider() = default;
  virtual std::map<std::string, double> context_for(const OutboundEffect& effect) const = 0;
};

class GovernanceInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  GovernanceInterceptor(std::shared_ptr<::verided::governance::GovernanceEngine> engine, std::string role_address,
                        std::shared_ptr<const EffectContextProvider> context = nullptr)
      : engine_(std::move(engine)), role_address_(std::move(role_address)), context_(std::move(context)) {}

  // Allow, or Refuse with the first objection of: the verdict (an engine error, a Held or
  // Blocked zone), the circuit breaker, the rate limit. Never Failed. A Flagged verdict
  // proceeds with a warning event. An effect the verdict refuses goes out nowhere, so it
  // takes no place in the role's rate window and is no outcome for its breaker; one the
  // breaker holds is not counted either. Every effect that reaches the rate limit is
  // recorded with the breaker, as a failure when the limit refused it.
  executor::Verdict adjudicate(const OutboundEffect& effect) const override;
  std::string_view name() const override { return kGovernanceInterceptorName; }

  const std::string& role_address() const { return role_address_; }

 private:
  std::shared_ptr<::verided::governance::GovernanceEngine> engine_;
  std::string role_address_;
  std::shared_ptr<const EffectContextProvider> context_;
};

}  // namespace verided::pellix::agents
