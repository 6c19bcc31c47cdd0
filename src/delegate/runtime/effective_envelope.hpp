// The effective envelope of a chain of role envelopes, optionally narrowed by a task: the
// governance engine's computation, its failure named as the delegate's trust-composition
// error (EffectiveEnvelope). Fails closed: an empty chain and a widening task are errors,
// never an empty snapshot. Pure; any thread.
#pragma once

#include <span>

#include "core/result.hpp"
#include "delegate/runtime/cascade.hpp"
#include "governance/envelopes.hpp"

namespace verided::delegate::runtime {

// `roles` root first, as the caller orders them; `task` may be null.
Result<governance::EffectiveEnvelopeSnapshot, DelegateTrustError> effective_multi_role_envelope(
    std::span<const governance::RoleEnvelope> roles, const governance::TaskEnvelope* task);

}  // namespace verided::delegate::runtime
