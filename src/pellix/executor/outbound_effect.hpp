// The one gate every outbound effect of an agent passes before it happens: a call to an
// LLM, a call to a tool, a write into agent memory. An installed interceptor adjudicates
// each effect; without one every effect is allowed. A refused effect does not happen, and
// the caller ends with the error the check hands back.
//
// Thread safety: an interceptor is shared by every run and client that holds it and is
// called from any thread at once; implementations lock for themselves. The check itself
// takes no lock, retries nothing and has no time limit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "pellix/llm/agent_error.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::executor {

using llm::AgentError;

// SHA-256 over the UTF-8 bytes of a text; records handed to hooks carry these, never the
// texts themselves.
using Digest = std::array<std::uint8_t, 32>;
Digest text_digest(std::string_view text);

enum class EffectKind : std::uint8_t { Llm = 0, Tool = 1, Memory = 2 };
// "llm_call", "tool_call", "memory_write".
std::string_view display_name(EffectKind kind);

// One effect about to happen. It borrows its texts and the call from the caller and lives
// only for the check; only the field of its kind is filled.
struct OutboundEffect {
  EffectKind kind = EffectKind::Llm;
  std::optional<std::string_view> model;
  const llm::ToolCallRequest* tool_call = nullptr;
  std::optional<std::string_view> memory_key;

  static OutboundEffect llm(std::string_view model) { return {EffectKind::Llm, model, nullptr, {}}; }
  static OutboundEffect tool(const llm::ToolCallRequest& call) { return {EffectKind::Tool, {}, &call, {}}; }
  static OutboundEffect memory(std::string_view key) { return {EffectKind::Memory, {}, nullptr, key}; }

  // What the effect touches: the model ("llm" without one), the tool name ("tool"
  // without a call) or the key ("memory" without one).
  std::string_view target_name() const;
};

// An interceptor's answer: allow, refuse with a reason, or its own failure to decide.
struct Verdict {
  enum class Kind : std::uint8_t { Allow, Refuse, Failed };
  Kind kind = Kind::Allow;
  std::string reason;                // Refuse
  std::optional<AgentError> error;   // Failed

  static Verdict allow() { return {}; }
  static Verdict refuse(std::string reason) { return {Kind::Refuse, std::move(reason), std::nullopt}; }
  static Verdict failed(AgentError error) { return {Kind::Failed, {}, std::move(error)}; }
};

class OutboundEffectInterceptor {
 public:
  virtual ~OutboundEffectInterceptor() = default;

  // The blocking decision.
  virtual Verdict adjudicate(const OutboundEffect& effect) const = 0;
  // Told after an effect has been carried out; nothing here calls it. Empty by default.
  virtual void effect_completed(const OutboundEffect& /*effect*/) const {}
  // A fixed text naming the implementation ("governance_interceptor", ...).
  virtual std::string_view name() const = 0;
  // The asynchronous decision. By default a task that makes the blocking decision the
  // first time it is resumed. The effect's borrowed texts outlive the task, which the
  // check awaits at once.
  virtual async::Task<Verdict> adjudicate_async(OutboundEffect effect) const;
};

using InterceptorHandle = std::shared_ptr<const OutboundEffectInterceptor>;

struct CheckOutcome {
  enum class Kind : std::uint8_t { Allowed, Refused, AdjudicatorFailed };
  Kind kind = Kind::Allowed;
  // Refused: a HookBlocked error "outbound {kind} to '{target}' blocked by governance:
  // {reason}"; AdjudicatorFailed: the interceptor's error, unchanged.
  std::optional<AgentError> error;

  bool allowed() const { return kind == Kind::Allowed; }
};

namespace outbound_effect {
// The blocking form, for direct client calls.
CheckOutcome check(const InterceptorHandle& interceptor, const OutboundEffect& effect);
// The asynchronous form; it suspends only while the interceptor's task is pending.
async::Task<CheckOutcome> check_async(InterceptorHandle interceptor, OutboundEffect effect);
}  // namespace outbound_effect

// What a run keeps of a non-allowed outcome: the error, whether the interceptor itself
// failed, and then the digest of that error's display text.
struct EffectRefusal {
  AgentError error;
  bool adjudicator_failed = false;
  std::optional<Digest> error_digest;

  // REQUIRES: `outcome` is not Allowed.
  static EffectRefusal from_outcome(const CheckOutcome& outcome);
};

}  // namespace verided::pellix::executor
