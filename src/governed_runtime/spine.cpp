/*
 * Builds a spine around a genesis proof, with its postures at the floor and a default envelope,
 * provided the proof binds the declared spec version.
 */
#include "governed_runtime/spine.hpp"

#include <chrono>
#include <utility>

namespace verided::governed_runtime {

AgentRecord AgentRecord::named(std::string name) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return AgentRecord{std::move(name), core::Uuid::new_v4(), now, {}};
}

Result<Spine, delegate::runtime::GenesisError> compose_spine(DelegateMetadata metadata, core::Uuid instance_id,
                                                             AgentRecord agent, SpineSigningState signing,
                                                             delegate::runtime::RehydrationProof genesis,
                                                             std::vector<SpineConnector> connectors) {
  // Checked before anything is built, so a proof for another version creates no chain or posture
  // state.
  if (auto binds = delegate::runtime::check_proof_binds(genesis, metadata.spec_version); !binds)
    return unexpected(std::move(binds.error()));
  constexpr auto kFloor = delegate::runtime::PostureLevel::PseudoAgent;
  auto chain = std::make_shared<const delegate::audit::AuditChainEngine>(
      delegate::audit::DelegateChainId{metadata.spec_version});
  // Reads metadata.id, so it must precede the move of metadata below. It shares the chain stored
  // in the spine, which the interceptor also appends to.
  auto posture_state = std::make_shared<delegate::runtime::DelegatePostureState>(kFloor, chain, metadata.id);
  // The posture cell is a new object that posture_state is not given. Connectors are stored
  // unchecked; compose_governed_runtime compares their stores with the ledger.
  return Spine{std::move(genesis),
               std::move(metadata),
               instance_id,
               std::move(agent),
               std::move(signing),
               chain,
               std::move(connectors),
               std::make_shared<delegate::runtime::PostureCell>(kFloor),
               std::make_shared<const vrix::constraints::ConstraintEnvelope>(),
               std::move(posture_state)};
}

}  // namespace verided::governed_runtime
