// The memory lifecycle hook a runner may carry: told about every tool call of a run and,
// exactly once, about how the run ended. Texts reach it only as SHA-256 digests, beside
// the memory key concerned; the runs never read anything back from it.
//
// Thread safety: one hook serves every run of every runner holding it, so observations of
// concurrent runs interleave and an implementation must accept calls from several tasks at
// once. A late `finalize` (from an abandoned streaming task) must be accepted too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/conversation.hpp"

namespace verided::pellix::executor {

// One tool call acted on.
struct ToolObservation {
  enum class Status : std::uint8_t { Succeeded = 0, Failed = 1 };
  // Which step stopped a failed call.
  enum class FailureClass : std::uint8_t { Refused = 0, AdjudicatorFailed = 1, ToolFailed = 2 };

  Status status = Status::Succeeded;
  Digest output_digest{};                        // Succeeded: the output's compact JSON text
  FailureClass failure_class = FailureClass::Refused;  // Failed
  std::optional<Digest> message_digest;          // Failed, classes 1 and 2: the text the model sees
  const llm::ToolCallRequest* call = nullptr;    // borrowed for the hook call
};

// How a run ended, with the payload of its kind.
struct RunOutcome {
  enum class Kind : std::uint8_t {
    Completed = 0,        // digest of the final answer
    IterationLimit = 1,   // count = the configured limit
    TimedOut = 2,         // elapsed_ms, limit_ms
    LlmFailure = 3,       // digest of the converted error's text
    GovernanceDenial = 4,  // denied_effect, adjudicator_failed, error_digest
    MemoryFailure = 5,    // digest of the store error's text
    ReceiverGone = 6,     // count = completed iterations
    Panicked = 7,         // digest of the panic message
    Abandoned = 8,        // nothing
  };

  Kind kind = Kind::Completed;
  Digest digest{};
  std::uint32_t count = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t limit_ms = 0;
  EffectKind denied_effect = EffectKind::Llm;
  bool adjudicator_failed = false;
  std::optional<Digest> error_digest;
  // "goal" for the goal write's outcomes, "last_response" for a completed run and a
  // refused last write, absent otherwise.
  std::optional<std::string> memory_key;

  static RunOutcome completed(std::string_view final_answer);
  static RunOutcome iteration_limit(std::uint32_t limit);
  static RunOutcome timed_out(std::uint64_t elapsed_ms, std::uint64_t limit_ms);
  static RunOutcome llm_failure(std::string_view error_text);
  // The key for a memory write's denial; none for the LLM call's.
  static RunOutcome governance_denial(EffectKind effect, const EffectRefusal& refusal,
                                      std::optional<std::string> memory_key);
  static RunOutcome memory_failure(std::string_view error_text);
  static RunOutcome receiver_gone(std::uint32_t completed_iterations);
  static RunOutcome panicked(std::string_view message);
  static RunOutcome abandoned();

  std::uint8_t code() const { return static_cast<std::uint8_t>(kind); }
};

class MemoryLifecycleHook {
 public:
  virtual ~MemoryLifecycleHook() = default;
  // After each tool call, awaited before the run goes on.
  virtual async::Task<void> observe(ToolObservation observation) = 0;
  // Once per run, after its loop, awaited before the run returns (or the stream ends).
  virtual async::Task<void> finalize(RunOutcome outcome) = 0;
};

using HookHandle = std::shared_ptr<MemoryLifecycleHook>;

}  // namespace verided::pellix::executor
