// GovernedAgentRuntime: an agent loop whose every outbound effect is adjudicated by the one
// egress interceptor composed around a governance spine. Composition refuses a runner that
// already carries an interceptor, a spine whose delegate declares another spec version,
// and a connector that attests off the spine ledger; then it installs the interceptor over
// its own egress posture cell. A freshly minted runtime stands at pseudo_agent, so its
// first effect is held and nothing leaves the process.
//
// Thread safety: one run at a time (the runner is not reentrant; the caller serialises);
// the posture reads may come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"
#include "governed_runtime/interceptor.hpp"
#include "governed_runtime/spine.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/llm/agent_error.hpp"

namespace verided::governed_runtime {

inline constexpr std::string_view kDefaultSpecVersion = "tessel-spec-1.0";

// Why a runtime records no memory (the values below 3 of the memory mode).
enum class UnrecordedReason : std::uint8_t { NoPortWired = 0, TestFixture = 1, BindingHasNoPort = 2 };

// What the runtime's memory is wired to. Only the unwired form exists so far.
struct MemoryConfig {
  UnrecordedReason reason = UnrecordedReason::NoPortWired;
};

// "unrecorded:<reason>" for 0 to 2 ("no_port_wired", "test_fixture",
// "binding_has_no_port"); "observed" for 3 and more.
std::string memory_mode_text(std::uint8_t mode);

struct ComposeError {
  struct RunnerAlreadyIntercepted {};
  struct SpecVersionMismatch {
    std::string given;
    std::string declared;
  };
  struct SplitLedger {};
  std::variant<RunnerAlreadyIntercepted, SpecVersionMismatch, SplitLedger> detail;

  std::string message() const;
};

class GovernedRuntime {
 public:
  // The spine posture.
  PostureLevel posture() const { return spine_.posture->read(); }
  // The lower of the egress and spine postures.
  PostureLevel egress_posture() const;
  std::uint8_t memory_mode() const { return memory_mode_; }
  const Spine& spine() const { return spine_; }
  const std::shared_ptr<const GovernedRuntimeInterceptor>& interceptor() const { return interceptor_; }
  const delegate::runtime::PostureCellHandle& egress_posture_cell() const { return interceptor_->own_posture(); }

  // One loop over `prompt`; a held or denied effect ends it with HookBlocked.
  // REQUIRES: no other run of this runtime in progress; the runtime outlives the task.
  async::Task<Result<pellix::executor::TaodResult, pellix::llm::AgentError>> run(std::string prompt);

 private:
  friend Result<GovernedRuntime, ComposeError> compose_governed_runtime(std::string_view, Spine,
                                                                        pellix::executor::TaodRunner, MemoryConfig);
  GovernedRuntime(Spine spine, pellix::executor::TaodRunner runner,
                  std::shared_ptr<const GovernedRuntimeInterceptor> interceptor, std::uint8_t memory_mode);

  Spine spine_;
  pellix::executor::TaodRunner runner_;
  std::shared_ptr<const GovernedRuntimeInterceptor> interceptor_;
  std::uint8_t memory_mode_;
};

// The composition steps in order (the refusals above, then the interceptor installed).
Result<GovernedRuntime, ComposeError> compose_governed_runtime(std::string_view spec_version, Spine spine,
                                                               pellix::executor::TaodRunner runner,
                                                               MemoryConfig memory);

// A runtime with an identity of its own: a genesis minted for a fresh chain owner and
// verified, a spine composed around it and the runner governed by it, memory unwired
// because the caller has no port. Failures come back as their texts ("genesis
// verification failed: ...", "delegate composition failed: ..." or the composition's).
Result<GovernedRuntime, std::string> mint_governed_runtime(std::string spec_version,
                                                           pellix::executor::TaodRunner runner);

}  // namespace verided::governed_runtime
