#include "delegate/runtime/effective_envelope.hpp"

#include <utility>

namespace verided::delegate::runtime {

Result<governance::EffectiveEnvelopeSnapshot, DelegateTrustError> effective_multi_role_envelope(
    std::span<const governance::RoleEnvelope> roles, const governance::TaskEnvelope* task) {
  auto snapshot = governance::compute_effective_envelope(roles, task);
  if (!snapshot) {
    return unexpected(DelegateTrustError{DelegateTrustError::EffectiveEnvelope{snapshot.error().message()}});
  }
  return std::move(*snapshot);
}

}  // namespace verided::delegate::runtime
