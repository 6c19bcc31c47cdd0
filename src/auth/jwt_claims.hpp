// JwtClaims: the payload of every token the authentication core signs or verifies, its
// JSON form with the fixed member order, its strict reader (duplicate and missing members
// refused, "aud" only as a list, times as unsigned integers) and the tenant resolution.
// Probe: the payload of the crypto provider's start-up probe. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"

namespace verided::auth {

// The current UTC time in whole seconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_unix_seconds();

struct TenantResolution {
  std::string tenant;
  std::string source_claim;  // "tenant_id", "tenant" or "org"
  std::vector<std::string> conflicting_claims;

  friend bool operator==(const TenantResolution&, const TenantResolution&) = default;
};

struct JwtClaims {
  std::string sub;
  std::optional<std::string> role;
  std::optional<std::string> tenant_id;
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::optional<std::string> iss;
  std::optional<std::vector<std::string>> aud;
  std::optional<std::vector<std::string>> permissions;
  // Every other claim, ordered by key bytes.
  core::json::JsonObject extra;

  // Claims for the subject: iat now, exp an hour later, nothing else.
  static JwtClaims make(std::string sub);
  JwtClaims with_role(std::string role) &&;
  JwtClaims with_tenant(std::string tenant) &&;
  JwtClaims with_issuer(std::string issuer) &&;

  std::optional<TenantResolution> tenant_resolution() const;
  // Whether the token carried the claim (named members present, or an extra entry).
  bool has_claim(std::string_view name) const;

  friend bool operator==(const JwtClaims&, const JwtClaims&) = default;
};

// Compact JSON: sub, role, tenant_id, exp, iat, iss, aud, permissions, then the extra
// entries in key order; absent members left out.
std::string write_claims(const JwtClaims& claims);
// The strict reader; the error text names the problem (with its line and column).
Result<JwtClaims, std::string> read_claims(std::string_view json);

struct Probe {
  std::string sub;
  std::uint64_t exp = 0;
};
std::string write_probe(const Probe& probe);
Result<Probe, std::string> read_probe(std::string_view json);

}  // namespace verided::auth
