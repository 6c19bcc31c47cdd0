// The pseudo-agent: the one way a human operator's decisions enter the trust protocol. It
// binds a human origin to the Ed25519 key that signs those decisions (shared, never copied):
// block overrides and escalation approvals are signed over their canonical JSON with no
// domain prefix, and every active delegation the human issued on a chain can be withdrawn,
// each through the chain's own cascade. Immutable; any thread (the chain it revokes on is
// the caller's to guard).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "vrix/delegation_chain.hpp"
#include "vrix/error.hpp"
#include "vrix/human_origin.hpp"
#include "vrix/keys.hpp"

namespace verided::vrix {

struct SignedOverride {
  core::Uuid override_id;
  std::string capability;  // the name as given
  std::string authorized_by;
  core::UtcNanos authorized_at{};
  std::string justification;
  std::optional<core::UtcNanos> expires_at;  // signed when present
  Signature signature;
};

struct SignedEscalation {
  core::Uuid hold_id;  // labels the record only; not signed, not stored
  std::string approved_by;
  core::UtcNanos approved_at{};
  std::string conditions;
  Signature signature;
};

// The instant form both payloads and their records carry: RFC 3339 in UTC with "+00:00",
// a fraction only when the nanoseconds are non-zero.
std::string pseudo_agent_time(core::UtcNanos at);

class PseudoAgent {
 public:
  PseudoAgent(HumanOrigin origin, std::shared_ptr<const KeyPair> key)
      : origin_(std::move(origin)), key_(std::move(key)) {}

  const HumanOrigin& origin() const { return origin_; }
  const KeyPair& key() const { return *key_; }

  // Signs {action: "override_block", override_id, capability, authorized_by, authorized_at,
  // justification}. `capability` must already be a known capability name.
  Result<SignedOverride, VrixError> override_block(std::string capability, std::string justification,
                                                   std::optional<core::UtcNanos> expires_at, core::UtcNanos now) const;
  // Signs {action: "approve_escalation", agent_id, approved_by, approved_at, justification};
  // the agent id must not be empty (checked by the caller's binding).
  Result<SignedEscalation, VrixError> approve_escalation(std::string_view agent_id, std::string justification,
                                                         core::UtcNanos now) const;
  // Revokes, in the chain's storage order, every delegation that is active at `now` and
  // whose delegator is this human's identity, with its descendants; each id listed once,
  // in revocation order. Revocations made before a failure stay made.
  Result<std::vector<core::Uuid>, VrixError> revoke_all_delegations(DelegationChain& chain, core::UtcNanos now) const;

 private:
  HumanOrigin origin_;
  std::shared_ptr<const KeyPair> key_;
};

}  // namespace verided::vrix
