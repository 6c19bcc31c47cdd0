/*
 * Joins a spine, an agent runner and one egress interceptor into a runtime, and can also mint the
 * whole set from a spec version and a runner. Minting verifies a fresh genesis, builds a spine
 * from the proof, and passes it to the same composition step that a caller with its own spine
 * uses. Composition runs its refusals first, then builds the interceptor on the spine's envelope,
 * posture cell, chain and posture state. The runner and the finished runtime hold the same
 * interceptor, so posture reads and the adjudication of effects look at the same cells.
 */
#include "governed_runtime/governed_agent_runtime.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "delegate/runtime/records.hpp"

namespace verided::governed_runtime {

namespace governed_agent_ops {
namespace {

constexpr std::string_view kGenesisOrganisation = "org-governed-runtime";
constexpr std::string_view kAgentName = "agent-governed-runtime";
constexpr std::string_view kDelegateOrganisation = "ACME";
constexpr std::uint32_t kGenesisContextTokens = 4096;

core::UtcNanos governed_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A self-rooted genesis: the chain owner's key and nothing granted beyond one LLM call kind.
delegate::runtime::GenesisRecord minted_genesis(const vrix::KeyPair& owner, std::string spec_version) {
  delegate::runtime::GenesisRecord record;
  record.genesis.org_id = std::string(kGenesisOrganisation);
  record.genesis.public_key_hex = vrix::keys::to_hex(owner.public_key());
  record.genesis.created_at = governed_now();
  record.genesis.capabilities = {vrix::Capability::LlmCall};
  record.genesis.constraints.max_context_tokens = kGenesisContextTokens;
  record.genesis.constraints.allowed_tools = std::vector<std::string>{};
  record.spec_version = std::move(spec_version);
  return record;
}

bool shares_spine_ledger(const SpineConnector& connector, const Spine& spine) {
  return connector.audit_store == spine.ledger();
}

}  // namespace
}  // namespace governed_agent_ops

std::string memory_mode_text(std::uint8_t mode) {
  switch (mode) {
    case 0: return "unrecorded:no_port_wired";
    case 1: return "unrecorded:test_fixture";
    case 2: return "unrecorded:binding_has_no_port";
    default: return "observed";
  }
}

std::string ComposeError::message() const {
  if (std::holds_alternative<RunnerAlreadyIntercepted>(detail)) {
    return "runner already carries an outbound interceptor: a governed runtime installs its OWN sole spine egress "
           "interceptor as the single verdict authority (inv 4 / F2) -- pass a BARE TaodRunner (no "
           "with_outbound_interceptor), refused fail-closed so a second verdict authority cannot govern the same "
           "runtime";
  }
  if (const auto* m = std::get_if<SpecVersionMismatch>(&detail)) {
    return fmt::format(
        "genesis-proof spec-version mismatch: the RehydrationProof was minted under spec version {} but the Delegate "
        "declares spec version {} -- the verified genesis does not authorise governing this Delegate, refused "
        "fail-closed",
        m->given, m->declared);
  }
  // Only SplitLedger is left at this point. A further alternative in the variant needs its own
  // branch above, or it would be reported with this text.
  return "split-ledger connector refused: a connector's audit store is not the spine AuditChainEngine's backing "
         "ledger -- its attestations would land off the single spine chain, refused fail-closed (inv 4a)";
}

GovernedRuntime::GovernedRuntime(Spine spine, pellix::executor::TaodRunner runner,
                                 std::shared_ptr<const GovernedRuntimeInterceptor> interceptor,
                                 std::uint8_t memory_mode)
    : spine_(std::move(spine)),
      runner_(std::move(runner)),
      interceptor_(std::move(interceptor)),
      memory_mode_(memory_mode) {}

PostureLevel GovernedRuntime::egress_posture() const {
  // Both cells are read afresh on each call, so a later change of either shows. The minimum
  // depends on PostureLevel listing its values from most to least restrictive.
  return std::min(interceptor_->own_posture()->read(), spine_.posture->read());
}

async::Task<Result<pellix::executor::TaodResult, pellix::llm::AgentError>> GovernedRuntime::run(std::string prompt) {
  // The loop works on the runner_ held in this object, so the runtime must be neither moved nor
  // destroyed until the task completes.
  auto running = runner_.run(std::move(prompt));
  co_return co_await std::move(running);
}

Result<GovernedRuntime, ComposeError> compose_governed_runtime(std::string_view spec_version, Spine spine,
                                                               pellix::executor::TaodRunner runner,
                                                               MemoryConfig memory) {
  using namespace governed_agent_ops;  // NOLINT: scoped to this function
  // Has to come before with_interceptor below, after which the runner carries an interceptor in
  // any case.
  if (runner.interceptor()) return unexpected(ComposeError{ComposeError::RunnerAlreadyIntercepted{}});
  // The versions are compared as exact text with no notion of compatibility: "1.0" against "1.0.0"
  // is a mismatch.
  if (spec_version != spine.declared_spec_version()) {
    return unexpected(ComposeError{
        ComposeError::SpecVersionMismatch{std::string(spec_version), spine.declared_spec_version()}});
  }
  // One connector with another store refuses the whole composition; a spine without connectors
  // passes.
  for (const SpineConnector& connector : spine.connectors)
    if (!shares_spine_ledger(connector, spine)) return unexpected(ComposeError{ComposeError::SplitLedger{}});
  // Takes the spine's handles, so it must be built before the spine is moved into the runtime. A
  // later write to the spine's posture cell is therefore seen by the next adjudication.
  auto interceptor =
      std::make_shared<const GovernedRuntimeInterceptor>(spine.envelope, spine.posture, spine.chain, spine.posture_state);
  // Hands over a copy of the pointer, because the runtime takes this one below and answers its
  // egress posture from it.
  runner.with_interceptor(interceptor);
  const auto mode = static_cast<std::uint8_t>(memory.reason);
  return GovernedRuntime(std::move(spine), std::move(runner), std::move(interceptor), mode);
}

Result<GovernedRuntime, std::string> mint_governed_runtime(std::string spec_version,
                                                           pellix::executor::TaodRunner runner) {
  using namespace governed_agent_ops;  // NOLINT: scoped to this function
  const vrix::KeyPair owner = vrix::KeyPair::generate();
  // The owner's key goes into the genesis and also verifies it. The spine's signing state gets a
  // different key pair, generated below.
  auto proof = delegate::runtime::verify_genesis(minted_genesis(owner, spec_version), owner);
  if (!proof) return unexpected("genesis verification failed: " + proof.error().message());
  // Copied out now because the proof is moved into the spine below. Composition then compares the
  // version that was verified, not the raw argument, with the one the delegate declares.
  const std::string proven_version = proof->spec_version();

  AgentRecord agent = AgentRecord::named(std::string(kAgentName));
  agent.seed_note = fmt::format("genesis-seed: spec_version={}", spec_version);
  DelegateMetadata metadata{std::string(kDelegateOrganisation), core::Uuid::new_v4(), spec_version};
  // The connector list is empty, so the ledger check in composition has nothing to refuse for a
  // minted runtime.
  auto spine = compose_spine(std::move(metadata), core::Uuid::new_v4(), std::move(agent),
                             SpineSigningState{vrix::KeyPair::generate()}, std::move(*proof), {});
  if (!spine) return unexpected("delegate composition failed: " + spine.error().message());

  // A runner that already has an interceptor is refused only here, after the keys, genesis and
  // spine were made; they are dropped with the error. On success the memory mode is 2,
  // "unrecorded:binding_has_no_port".
  auto composed = compose_governed_runtime(proven_version, std::move(*spine), std::move(runner),
                                           MemoryConfig{UnrecordedReason::BindingHasNoPort});
  if (!composed) return unexpected(composed.error().message());
  return std::move(*composed);
}

}  // namespace verided::governed_runtime
