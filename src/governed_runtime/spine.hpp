// The governance spine of a governed agent runtime: the verified genesis it is rooted in,
// the delegate's identity, its audit chain over one backing ledger, the connectors whose
// attestations must land on that ledger, and the spine posture cell. A spine is composed
// only from a RehydrationProof, so holding one shows that its genesis was verified; it
// starts at pseudo_agent, and nothing here raises it.
//
// Thread safety: a composed spine is a plain value; what it shares (chain, ledger, posture
// cell) locks for itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "delegate/audit/chain.hpp"
#include "delegate/runtime/genesis.hpp"
#include "delegate/runtime/posture.hpp"
#include "vrix/envelope.hpp"
#include "vrix/keys.hpp"
#include "vrix/ledger.hpp"

namespace verided::governed_runtime {

// Who the delegate is: its organisation's label, its own identifier and the version of the
// delegate rules it declares.
struct DelegateMetadata {
  std::string organisation;
  core::Uuid id;
  std::string spec_version;
};

// The agent the spine governs, as the trust layer records it.
struct AgentRecord {
  std::string name;
  core::Uuid id;
  core::UtcNanos created_at{};
  std::string seed_note;

  // The name with a fresh identifier, created now.
  static AgentRecord named(std::string name);
};

// The spine's own signing state: its key and, until something is signed, nothing else.
struct SpineSigningState {
  vrix::KeyPair key;
};

// Something that attests on the spine's behalf; its audit store must be the spine ledger.
struct SpineConnector {
  std::shared_ptr<vrix::Ledger> audit_store;
};

struct Spine {
  delegate::runtime::RehydrationProof genesis;
  DelegateMetadata metadata;
  core::Uuid instance_id;
  AgentRecord agent;
  SpineSigningState signing;
  delegate::audit::ChainHandle chain;
  std::vector<SpineConnector> connectors;
  delegate::runtime::PostureCellHandle posture;
  // The delegate's effective envelope, which its egress is graded against.
  std::shared_ptr<const vrix::constraints::ConstraintEnvelope> envelope;
  std::shared_ptr<delegate::runtime::DelegatePostureState> posture_state;

  // The version of the delegate rules the spine's delegate declares.
  const std::string& declared_spec_version() const { return metadata.spec_version; }
  // The ledger behind the audit chain, which connectors are compared with by identity.
  const std::shared_ptr<vrix::Ledger>& ledger() const { return chain->ledger(); }
};

// SpecVersionMismatch (the proof's version, then the metadata's) when the proof was not
// minted under the metadata's spec version, byte for byte; otherwise the spine at pseudo_agent over a fresh
// chain declaring the metadata's spec version, with an unconstrained envelope.
Result<Spine, delegate::runtime::GenesisError> compose_spine(DelegateMetadata metadata, core::Uuid instance_id,
                                                             AgentRecord agent, SpineSigningState signing,
                                                             delegate::runtime::RehydrationProof genesis,
                                                             std::vector<SpineConnector> connectors);

}  // namespace verided::governed_runtime
