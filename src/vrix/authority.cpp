/*
 * Keeps one authority per organisation in a map behind a poison-aware mutex. Each operation runs
 * as a function under that lock and hands back copies or moved-out values, so callers hold no
 * reference into the map. Failures have two levels: the lock itself may be poisoned, which becomes
 * an Internal error, or the operation may refuse. Adding and replacing are separate calls, so an
 * existing entry is not overwritten by a plain registration.
 */
#include "vrix/authority.hpp"

#include "observability/diag.hpp"

namespace verided::vrix::authority {

namespace {

VrixError authority_poisoned() { return errors::Internal{"authority registry lock poisoned"}; }

// Runs `f` under the registry lock; a poisoned lock answers Internal.
template <class R, class F>
Result<R, VrixError> authority_locked(core::PoisonMutex<std::map<std::string, OrganizationalAuthority, std::less<>>>& m,
                                      F&& f) {
  // The outer result says only whether the lock could be used; the value returned by f is inside
  // it.
  auto r = m.with(std::forward<F>(f));
  if (!r) return unexpected(authority_poisoned());
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

Result<void, VrixError> AuthorityRegistry::register_authority(OrganizationalAuthority authority) {
  auto r = entries_.with([&](Map& map) -> Result<void, VrixError> {
    // The check and the insertion share one locked call, so two threads registering the same
    // organisation cannot both succeed.
    if (map.contains(authority.org_id)) {
      observability::emit(observability::Level::Warn, kAuthorityTarget,
                          "register() refused \u2014 entry already exists; use replace(force_replace=true) for "
                          "intentional rotation",
                          {{"event", "register.hijack_attempt"}, {"org_id", authority.org_id}});
      return unexpected(errors::DuplicateAuthority{authority.org_id});
    }
    // The key is copied out first because the authority, which holds the same string, is moved
    // into the map by the next call.
    std::string key = authority.org_id;
    map.emplace(std::move(key), std::move(authority));
    return {};
  });
  // A poisoned lock is handled here; otherwise the inner result passes on success or
  // DuplicateAuthority.
  if (!r) return unexpected(authority_poisoned());
  return *r;
}

// Returns a copy that stays valid after the lock is released. An unknown organisation is a success
// holding an empty optional, not an error.
Result<std::optional<OrganizationalAuthority>, VrixError> AuthorityRegistry::lookup(std::string_view org_id) {
  return authority_locked<std::optional<OrganizationalAuthority>>(entries_, [&](Map& map) {
    const auto it = map.find(org_id);
    return it == map.end() ? std::nullopt : std::optional(it->second);
  });
}

Result<std::optional<OrganizationalAuthority>, VrixError> AuthorityRegistry::unregister(std::string_view org_id) {
  return authority_locked<std::optional<OrganizationalAuthority>>(
      entries_, [&](Map& map) -> std::optional<OrganizationalAuthority> {
        const auto it = map.find(org_id);
        if (it == map.end()) return std::nullopt;
        // Moved out before the erase, which destroys the stored value.
        OrganizationalAuthority removed = std::move(it->second);
        map.erase(it);
        return removed;
      });
}

Result<void, VrixError> AuthorityRegistry::replace(std::string_view org_id, OrganizationalAuthority authority,
                                                   bool force_replace) {
  // Both argument checks come before the lock is taken, so a refused call leaves the registry
  // untouched.
  if (!force_replace) return unexpected(errors::ReplaceRequiresForce{std::string(org_id)});
  // Keeps each map key equal to the org_id of its value, which registration ensures by taking the
  // key from the authority.
  if (authority.org_id != org_id) {
    return unexpected(errors::InvalidConfiguration{"replace() refused \u2014 authority.org_id='" + authority.org_id +
                                                   "' does not match org_id='" + std::string(org_id) + "' argument"});
  }
  auto r = entries_.with([&](Map& map) -> Result<void, VrixError> {
    const auto it = map.find(org_id);
    // Replacing never creates an entry; an unknown organisation must go through
    // register_authority.
    if (it == map.end()) return unexpected(errors::NoSuchAuthority{std::string(org_id)});
    observability::emit(observability::Level::Info, kAuthorityTarget, "authority replaced via force_replace=true",
                        {{"event", "replace.ok"}, {"org_id", std::string(org_id)}});
    it->second = std::move(authority);
    return {};
  });
  if (!r) return unexpected(authority_poisoned());
  return *r;
}

// The names come out in sorted order, because the map is ordered by key.
Result<std::vector<std::string>, VrixError> AuthorityRegistry::list_orgs() {
  return authority_locked<std::vector<std::string>>(entries_, [](Map& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [key, unused] : map) out.push_back(key);
    return out;
  });
}

Result<std::size_t, VrixError> AuthorityRegistry::count() {
  return authority_locked<std::size_t>(entries_, [](Map& map) { return map.size(); });
}

// The answer may be out of date once the lock is released, so it cannot stand in for the check
// inside register_authority.
Result<bool, VrixError> AuthorityRegistry::contains(std::string_view org_id) {
  return authority_locked<bool>(entries_, [&](Map& map) { return map.find(org_id) != map.end(); });
}

}  // namespace verided::vrix::authority
