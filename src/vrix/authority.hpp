// The registry of organisational authorities: which authority (its public key and root
// capabilities) speaks for an organisation. An entry is never overwritten by accident: a
// second registration is refused and logged as a hijack attempt, and rotation goes through
// a forced, logged replacement. Removing an entry and registering again replaces it without
// force. Shared between threads; one lock guards the map.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "vrix/error.hpp"
#include "vrix/trust_posture.hpp"

namespace verided::vrix::authority {

inline constexpr std::string_view kAuthorityTarget = "verided.vrix.authority_registry";

struct OrganizationalAuthority {
  std::string org_id;
  std::string public_key_hex;
  std::vector<Capability> capabilities;

  friend bool operator==(const OrganizationalAuthority&, const OrganizationalAuthority&) = default;
};

class AuthorityRegistry {
 public:
  // DuplicateAuthority (with a warning event) when the org_id is already registered.
  Result<void, VrixError> register_authority(OrganizationalAuthority authority);
  Result<std::optional<OrganizationalAuthority>, VrixError> lookup(std::string_view org_id);
  Result<std::optional<OrganizationalAuthority>, VrixError> unregister(std::string_view org_id);
  // ReplaceRequiresForce without force, InvalidConfiguration for a record of another org_id,
  // NoSuchAuthority for an org_id not registered.
  Result<void, VrixError> replace(std::string_view org_id, OrganizationalAuthority authority, bool force_replace);
  Result<std::vector<std::string>, VrixError> list_orgs();
  Result<std::size_t, VrixError> count();
  Result<bool, VrixError> contains(std::string_view org_id);

 private:
  using Map = std::map<std::string, OrganizationalAuthority, std::less<>>;
  core::PoisonMutex<Map> entries_;
};

}  // namespace verided::vrix::authority
