// The governance gate: for every request behind it, the tenant the request acts for (from
// verified JWT claims, or failing those from one trusted header), a role address and an
// action text ("GET /orders/7"), and the governance engine's verdict on them. Auto-approved
// and flagged requests pass; held ones get 429, blocked ones 403. The gate fails closed: no
// tenant identity, a control character in the decoded path or an engine failure refuses
// the request. The tenant it resolved is left on the request as a VerifiedTenant.
//
// The gate state is built once with the router and shared read-only; the engine does its
// own locking and no lock is held across the engine call or the inner service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "governance/engine.hpp"
#include "velder/header_text.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"

namespace verided::velder::channels {

// Request extension: the tenant the gate resolved and whether it came from the header.
struct VerifiedTenant {
  std::string tenant;
  bool from_trusted_header = false;
};

struct GovernanceLayerState {
  std::optional<std::string> trusted_tenant_header;
  std::optional<std::string> role_prefix;
  std::shared_ptr<governance::GovernanceEngine> engine;
};

struct TenantResolution {
  enum class Kind { FromClaims, FromTrustedHeader, ClaimsWithoutTenant, DuplicateTrustedHeader, NoTenantIdentity };
  Kind kind;
  std::string tenant;  // the two From kinds only

  // "claims_without_tenant", "duplicate_trusted_header", "no_tenant_identity"; empty for
  // the two successful kinds.
  std::string_view reason() const;
};

TenantResolution resolve_tenant(const Request& request, const std::optional<std::string>& trusted_header);

// A refused name is a Config error whose text says why every governed request would fail.
Result<void, VelderError> validate_trusted_tenant_header(std::string_view name);

// 403 {"error":"blocked","reason":...} and 429 {"error":"held","reason":...}.
Response governance_blocked_response(std::string_view reason);
Response governance_held_response(std::string_view reason);

// Which sources of tenant identity the application has, for the assembly checks.
struct TenantIdentitySources {
  bool jwt_layer = false;        // a JWT layer puts verified claims on requests
  bool in_process_auth = false;  // a JWT or API-key layer authenticates in this process
};

// The assembly step: refuses a gate with no source of tenant identity, checks the trusted
// header and warns where it is client-controlled; then gives the gate layer.
Result<LayerRef, VelderError> governance_gate_for(GovernanceLayerState state, TenantIdentitySources sources);

// The gate itself, as a layer.
LayerRef governance_layer(GovernanceLayerState state);

}  // namespace verided::velder::channels
