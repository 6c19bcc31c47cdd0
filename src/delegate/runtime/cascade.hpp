// The two trust checks a delegate runtime makes before it hands authority on or lets a role
// read knowledge. TenantScopedCascade::cascade_child accepts one downward delegation edge
// inside one tenant (tenant boundary, then scope containment, then envelope tightening) and
// proves it with a CascadeApproval; check_zarn_access runs the governance access decision
// and turns a denial into an error, so a returned decision always allows. Both fail closed
// and change nothing; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/result.hpp"
#include "governance/access.hpp"
#include "governance/envelopes.hpp"
#include "vrix/delegation.hpp"
#include "vrix/delegation_chain.hpp"
#include "vrix/envelope.hpp"
#include "vrix/error.hpp"

namespace verided::delegate::runtime {

// A concrete tenant boundary, or the explicit choice of none.
struct TenantScope {
  std::optional<std::string> tenant_id;  // none: Global

  static TenantScope tenant(std::string id) { return {std::move(id)}; }
  static TenantScope global() { return {}; }
  bool is_global() const { return !tenant_id; }
  friend bool operator==(const TenantScope&, const TenantScope&) = default;
};

struct DelegateTrustError {
  struct MonotonicTightening {
    governance::MonotonicTighteningError error;
  };
  struct EffectiveEnvelope {
    std::string detail;
  };
  struct ChainOperation {
    vrix::VrixError error;
  };
  struct CascadeWidening {
    std::string domain;
  };
  struct TenantIsolation {
    std::optional<std::string> parent_tenant;
    std::optional<std::string> child_tenant;
  };
  struct AccessDenied {
    std::uint8_t step = 0;
    std::string reason;
  };
  std::variant<MonotonicTightening, EffectiveEnvelope, ChainOperation, CascadeWidening, TenantIsolation, AccessDenied>
      detail;

  std::string message() const;
};

// Proof that one edge was accepted; only cascade_child makes one.
class CascadeApproval {
 private:
  friend class TenantScopedCascade;
  CascadeApproval() = default;
};

class TenantScopedCascade {
 public:
  // `chain` is kept for tracing an edge back to its genesis; cascade_child does not read it.
  TenantScopedCascade(TenantScope tenant, std::shared_ptr<vrix::DelegationChain> chain)
      : tenant_(std::move(tenant)), chain_(std::move(chain)) {}

  Result<CascadeApproval, DelegateTrustError> cascade_child(const vrix::DelegationScope& parent_scope,
                                                           const vrix::DelegationScope& child_scope,
                                                           const vrix::constraints::ConstraintEnvelope& parent_envelope,
                                                           const vrix::constraints::ConstraintEnvelope& child_envelope,
                                                           const TenantScope& child_tenant) const;

  const TenantScope& tenant() const { return tenant_; }
  const std::shared_ptr<vrix::DelegationChain>& chain() const { return chain_; }

 private:
  TenantScope tenant_;
  std::shared_ptr<vrix::DelegationChain> chain_;
};

// The governance access decision with the same inputs; a denial at any step (the default
// deny included) is AccessDenied with the deciding step and reason.
Result<governance::AccessDecision, DelegateTrustError> check_zarn_access(const governance::AccessInputs& inputs);

}  // namespace verided::delegate::runtime
