/*
 * Checks one delegation edge, or one access request, and turns a refusal into a typed error whose
 * text is built only when message() is called. cascade_child stops at the first failing check, so
 * an edge with several faults reports just one of them. The scope and envelope comparisons and the
 * access decision are made by the vrix and governance code; what is added here is their order and
 * the translation of their results.
 */
#include "delegate/runtime/cascade.hpp"

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::delegate::runtime {

namespace {

// The debug form of an optional text: None, or Some("...") quoted and escaped.
std::string cascade_tenant_debug(const std::optional<std::string>& tenant) {
  // Keeps a missing tenant apart from one whose id is empty, which reads Some("").
  if (!tenant) return "None";
  return "Some(" + core::text_forms::string_debug(*tenant) + ")";
}

}  // namespace

std::string DelegateTrustError::message() const {
  return std::visit(
      [](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, MonotonicTightening>) {
          return "monotonic tightening violated: " + d.error.message();
        } else if constexpr (std::is_same_v<D, EffectiveEnvelope>) {
          return "effective envelope computation failed: " + d.detail;
        } else if constexpr (std::is_same_v<D, ChainOperation>) {
          return "delegation chain operation failed: " + d.error.message();
        } else if constexpr (std::is_same_v<D, CascadeWidening>) {
          return fmt::format("cascade widening: child scope is not a subset of parent (domain={})", d.domain);
        } else if constexpr (std::is_same_v<D, TenantIsolation>) {
          return fmt::format("tenant isolation violated: parent tenant {} != child tenant {}",
                             cascade_tenant_debug(d.parent_tenant), cascade_tenant_debug(d.child_tenant));
        } else {
          // This branch serves AccessDenied, the one alternative not named above. A new
          // alternative in the variant needs its own branch before it, or it ends up here.
          return fmt::format("ZARN access denied at step {}: {}", d.step, d.reason);
        }
      },
      detail);
}

Result<CascadeApproval, DelegateTrustError> TenantScopedCascade::cascade_child(
    const vrix::DelegationScope& parent_scope, const vrix::DelegationScope& child_scope,
    const vrix::constraints::ConstraintEnvelope& parent_envelope,
    const vrix::constraints::ConstraintEnvelope& child_envelope, const TenantScope& child_tenant) const {
  // Compared as optionals: two global scopes match, but a global parent does not cover a child
  // with a tenant, nor the reverse.
  if (tenant_.tenant_id != child_tenant.tenant_id) {
    return unexpected(DelegateTrustError{DelegateTrustError::TenantIsolation{tenant_.tenant_id, child_tenant.tenant_id}});
  }
  // Equal scopes should be judged by is_subset_of alone; the child is the receiver and the parent
  // the argument, and swapping them would accept widening.
  if (!child_scope.is_subset_of(parent_scope)) {
    return unexpected(DelegateTrustError{DelegateTrustError::CascadeWidening{child_scope.domain}});
  }
  // Parent first, child second. Only the `dimensions` of the two envelopes are handed over;
  // nothing else in them affects the approval.
  if (auto tight = governance::validate_standalone_tightening(parent_envelope.dimensions, child_envelope.dimensions); !tight) {
    return unexpected(DelegateTrustError{DelegateTrustError::MonotonicTightening{std::move(tight.error())}});
  }
  // The constructor is private and this class its friend, so code elsewhere cannot build an
  // approval without passing the checks above.
  return CascadeApproval{};
}

Result<governance::AccessDecision, DelegateTrustError> check_zarn_access(const governance::AccessInputs& inputs) {
  governance::AccessDecision decision = governance::can_access(inputs);
  if (decision.allowed) return decision;
  // Of a denied decision only the step and the reason travel on.
  return unexpected(DelegateTrustError{DelegateTrustError::AccessDenied{decision.step_reached, decision.reason}});
}

}  // namespace verided::delegate::runtime
