/*
 * Puts a governance decision in front of the next handler. govern finds the tenant, records it on
 * the request, builds a role and an action, and asks the engine for a verdict. Auto-approved and
 * flagged requests go on; a missing tenant, a control character in the path, an engine error and
 * held or blocked verdicts are answered here. governance_gate_for checks the tenant identity
 * sources at assembly, then governance_layer shares one constant state among requests. The layer
 * that fills the claims must run earlier, since resolve_tenant reads them from the request.
 */
#include "velder/channels/governance_gate.hpp"

#include <fmt/format.h>

#include "core/control_chars.hpp"
#include "core/json/json.hpp"
#include "core/text_forms.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "url/percent_encoding.hpp"

namespace verided::velder::channels {

namespace {

using core::json::Json;
using core::json::JsonObject;
using observability::Level;

constexpr std::string_view kGovTarget = "verided_velder::middleware::governance";
constexpr std::string_view kAssemblyTarget = "verided_velder::velder";
// Sent when no tenant was found or the engine failed; the actual cause goes to the log and not to
// the client.
constexpr std::string_view kPolicyRefusal = "request blocked by governance policy";

Response governance_json(std::uint16_t status, std::string_view error, std::string_view reason) {
  return Response::json(status, Json(JsonObject{{"error", Json(error)}, {"reason", Json(reason)}}).dump());
}

// The decoded path as text; the undecoded path when decoding gives invalid UTF-8.
std::string decoded_path(const Request& request) {
  std::string decoded = url::percent_decode(request.path);
  if (!core::utf8::is_valid(decoded)) return request.path;
  return decoded;
}

bool has_control_character(std::string_view text) { return core::utf8::has_control_or_break(text); }

Response malformed_request(std::string_view reason) {
  return governance_json(400, "malformed_request", reason);
}

// Only logs: neither finding changes the tenant, and one request can trigger both warnings.
void warn_claim_sources(const auth::TenantResolution& resolved) {
  if (resolved.source_claim != "tenant_id")
    observability::emit(Level::Warn, kGovTarget, "zarn.tenant.resolved_from_non_canonical_claim",
                        {{"claim", resolved.source_claim}, {"tenant", resolved.tenant}});
  if (!resolved.conflicting_claims.empty())
    observability::emit(Level::Warn, kGovTarget, "zarn.tenant.conflicting_tenant_claims",
                        {{"claim", resolved.source_claim},
                         {"shadowed", core::text_forms::string_list_debug(resolved.conflicting_claims)},
                         {"tenant", resolved.tenant}});
}

// An engine error is refused with the same 403 as a blocked verdict, so a failing engine lets no
// request through.
Response act_on_verdict_error(const std::string& tenant, const std::string& action, const std::string& role,
                              const governance::GovernanceError& error) {
  observability::emit(Level::Warn, kGovTarget, "zarn.verdict.error status=blocked mode=fail_closed",
                      {{"tenant", tenant}, {"action", action}, {"role_address", role}, {"error", error.message}});
  return governance_blocked_response(kPolicyRefusal);
}

// The parameters are taken by value so that they live in the coroutine frame; references could
// dangle once the coroutine suspends.
async::Task<Response> govern(std::shared_ptr<const GovernanceLayerState> state, Request request, Next next) {
  TenantResolution resolved = resolve_tenant(request, state->trusted_tenant_header);
  // Lists the accepted kinds rather than the refused ones, so a kind added later is refused until
  // it is named here.
  if (resolved.kind != TenantResolution::Kind::FromClaims && resolved.kind != TenantResolution::Kind::FromTrustedHeader) {
    observability::emit(Level::Warn, kGovTarget, "zarn.verdict.blocked mode=fail_closed",
                        {{"path", request.path}, {"method", request.method}, {"reason", std::string(resolved.reason())}});
    co_return governance_blocked_response(kPolicyRefusal);
  }
  const std::string tenant = resolved.tenant;
  // Inserted before the request is moved on, so the next handler can read the tenant this decision
  // was made for. The flag is true when the tenant came from the header and false when it came
  // from claims.
  request.extensions.insert(std::make_shared<const VerifiedTenant>(
      VerifiedTenant{tenant, resolved.kind == TenantResolution::Kind::FromTrustedHeader}));
  // Prefix "org" and tenant "acme" give "org.acme"; a missing or empty prefix gives "acme",
  // without a leading dot.
  const std::string role = state->role_prefix && !state->role_prefix->empty() ? *state->role_prefix + "." + tenant : tenant;
  // Judging the decoded path gives "/%61dmin" and "/admin" the same action, so an escaped spelling
  // does not get a different verdict.
  const std::string path = decoded_path(request);
  // Tests the decoded text, because "%0A" looks harmless until it is decoded. It must come before
  // the action is built, as that string goes to the log and the engine; the warning below logs the
  // path as it was received.
  if (has_control_character(path)) {
    observability::emit(Level::Warn, kGovTarget,
                        "zarn.verdict.blocked reason=control_character_in_decoded_path mode=fail_closed",
                        {{"tenant", tenant}, {"path", request.path}});
    co_return malformed_request("request path contains a control character");
  }
  const std::string action = request.method + " " + path;
  // Needed for the log entry only; without an organisation the id is logged as empty and the
  // request continues.
  auto organisation = state->engine->organisation();
  observability::emit(Level::Debug, kGovTarget, "zarn.verdict.start",
                      {{"tenant", tenant},
                       {"org_id", organisation ? organisation->org_id : std::string()},
                       {"action", action},
                       {"role_address", role}});
  auto verdict = state->engine->verify_action(role, action, {}, std::nullopt, std::string_view(path));
  // Has to return before the verdict is dereferenced on the next line.
  if (!verdict) co_return act_on_verdict_error(tenant, action, role, verdict.error());
  const std::string zone(governance::zone_name(verdict->zone));
  // AutoApproved and Flagged break out and reach the next handler, differing only in log level.
  // Held and Blocked return at once, with the engine's own reason in the body and status 429 or
  // 403.
  switch (verdict->zone) {
    case governance::GradientZone::AutoApproved:
      observability::emit(Level::Debug, kGovTarget, "zarn.verdict.ok",
                          {{"tenant", tenant}, {"action", action}, {"zone", zone}});
      break;
    case governance::GradientZone::Flagged:
      observability::emit(Level::Warn, kGovTarget, "zarn.verdict.flagged",
                          {{"tenant", tenant}, {"action", action}, {"zone", zone}, {"reason", verdict->reason}});
      break;
    case governance::GradientZone::Held:
      observability::emit(Level::Warn, kGovTarget, "zarn.verdict.held",
                          {{"tenant", tenant}, {"action", action}, {"zone", zone}, {"reason", verdict->reason}});
      co_return governance_held_response(verdict->reason);
    case governance::GradientZone::Blocked:
      observability::emit(Level::Warn, kGovTarget, "zarn.verdict.blocked",
                          {{"tenant", tenant}, {"action", action}, {"zone", zone}, {"reason", verdict->reason}});
      co_return governance_blocked_response(verdict->reason);
  }
  // The request is moved away here, so nothing after this point may read it.
  auto inner = next(std::move(request));
  co_return co_await std::move(inner);
}

}  // namespace

// The default covers the two kinds that carry a tenant; govern asks for a reason only when it
// refuses.
std::string_view TenantResolution::reason() const {
  switch (kind) {
    case Kind::ClaimsWithoutTenant: return "claims_without_tenant";
    case Kind::DuplicateTrustedHeader: return "duplicate_trusted_header";
    case Kind::NoTenantIdentity: return "no_tenant_identity";
    default: return {};
  }
}

// Claims take precedence over the header. A request whose claims name no tenant is refused and
// does not fall back to the header, so a header cannot supply what the claims lack.
TenantResolution resolve_tenant(const Request& request, const std::optional<std::string>& trusted_header) {
  using Kind = TenantResolution::Kind;
  if (const auto& claims = request.extensions.claims) {
    auto resolved = claims->tenant_resolution();
    if (!resolved) return {Kind::ClaimsWithoutTenant, {}};
    warn_claim_sources(*resolved);
    return {Kind::FromClaims, resolved->tenant};
  }
  if (!trusted_header) return {Kind::NoTenantIdentity, {}};
  std::optional<std::string_view> value;
  std::size_t count = 0;
  for (const auto& field : request.headers) {
    if (!http::iequals(field.name, *trusted_header)) continue;
    // Keeps the first value but goes on counting, since a repeated header must be detected. Two
    // fields are refused below even when their values are equal.
    if (count++ == 0) value = field.value;
  }
  if (count == 0) return {Kind::NoTenantIdentity, {}};
  if (count > 1) return {Kind::DuplicateTrustedHeader, {}};
  // The count is exactly 1 here, so value is set. An empty or unreadable value counts as no
  // tenant, which keeps an empty tenant out of the role.
  if (value->empty() || !readable_header_value(*value)) return {Kind::NoTenantIdentity, {}};
  return {Kind::FromTrustedHeader, std::string(*value)};
}

Result<void, VelderError> validate_trusted_tenant_header(std::string_view name) {
  // Tested apart from the token check so that an empty name gets a message of its own.
  if (name.empty())
    return std::unexpected(VelderError::config(
        "governance trusted tenant header is empty; an empty header name can never match a request header, so every "
        "governed request would fail closed. Pass the header the deployment's trust boundary writes, e.g. "
        "Velder::set_governance_trusted_tenant_header(\"X-Tenant-ID\")"));
  if (!http::is_token(name))
    return std::unexpected(VelderError::config(fmt::format(
        "governance trusted tenant header {} is not a valid HTTP header name ({}); it can never match a request "
        "header, so every governed request would fail closed. HTTP field names are ASCII tokens — no spaces, no "
        "separators such as ':' or '/'. Did you mean \"X-Tenant-ID\"?",
        core::text_forms::string_debug(name), "invalid HTTP header name")));
  return {};
}

Response governance_blocked_response(std::string_view reason) { return governance_json(403, "blocked", reason); }
Response governance_held_response(std::string_view reason) { return governance_json(429, "held", reason); }

// Reports an unusable setup as a Config error at assembly, before it could show up as a refusal of
// every request. Without a trusted header a JWT layer is required; in_process_auth alone does not
// satisfy this, because such a layer supplies no claims.
Result<LayerRef, VelderError> governance_gate_for(GovernanceLayerState state, TenantIdentitySources sources) {
  if (!state.trusted_tenant_header) {
    if (!sources.jwt_layer)
      return std::unexpected(VelderError::config(
          "ZARN governance engine is installed but no source of tenant identity is configured. Add a JWT auth plugin "
          "(Velder::add_auth / with_auth, or enterprise.auth) so the layer can read verified `tenant_id` claims — "
          "JwtAuthLayer is the only thing that injects them, so an API-key-only plugin does not count. ONLY IF "
          "nothing in this process authenticates the caller — no JWT layer, no API-key layer — and an upstream "
          "gateway both authenticates and overwrites a tenant header at its trust boundary, call "
          "Velder::set_governance_trusted_tenant_header with that header instead. Without either, every request "
          "would be rejected."));
  } else {
    auto valid = validate_trusted_tenant_header(*state.trusted_tenant_header);
    if (!valid) return std::unexpected(valid.error());
    // Both combinations are allowed and only logged. The JWT case is tested first because the
    // header is then just a fallback for requests without claims, while in the second case it is
    // the sole source of the tenant.
    if (sources.jwt_layer) {
      observability::emit(Level::Warn, kAssemblyTarget,
                          "a governance trusted tenant header is configured alongside an in-process JWT auth layer; "
                          "the header is read only on requests that carry no JwtClaims, and is client-controlled "
                          "unless the deployment overwrites or strips it at its trust boundary");
    } else if (sources.in_process_auth) {
      observability::emit(
          Level::Warn, kAssemblyTarget,
          "a governance trusted tenant header is configured, but authentication is terminated IN THIS PROCESS by a "
          "layer that injects no JwtClaims (API key). Nothing upstream is guaranteed to have overwritten the header, "
          "and it is now the ONLY source of tenant identity: every authenticated caller can select the tenant its own "
          "request is governed as. Install a JWT auth plugin so the tenant comes from a signed claim, or ensure the "
          "trust boundary overwrites this header on every inbound request");
    }
  }
  return governance_layer(std::move(state));
}

// Does no checking of its own; governance_gate_for validates the header name and the identity
// sources before it calls this.
LayerRef governance_layer(GovernanceLayerState state) {
  // The state is moved once into a shared constant object, so each request copies a pointer and
  // not the configuration.
  auto shared = std::make_shared<const GovernanceLayerState>(std::move(state));
  return make_layer("governance", [shared](Request request, Next next) -> async::Task<Response> {
    return govern(shared, std::move(request), std::move(next));
  });
}

}  // namespace verided::velder::channels
