/*
 * Runs map accesses inside sessions_.with, so a lookup, its expiry check and the change that
 * follows are one step to other callers. Operations that need a live session go through with_live,
 * which drops an expired entry and picks the error to report; the sweeps go through purge. Custody
 * starts with acquire_lease or steal_lease, and each successful transition uses up the presented
 * lease and returns the successor to present next.
 */
#include "velder/channels/generic_session_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace verided::velder::channels {

namespace {

// "sess_" and the 32 lower-case hex digits of a random version-4 UUID.
std::string new_session_id() {
  std::string id = "sess_";
  std::string hyphenated = core::Uuid::new_v4().to_string();
  std::erase(hyphenated, '-');
  return id + hyphenated;
}

// Goes through the top-level keys of data only; keys of target that data lacks stay, so a merge
// cannot delete a member.
void merge_into(SessionData& target, const SessionData& data) {
  for (const auto& [key, value] : data) target.insert(key, value);
}

}  // namespace

std::string GenericSessionError::message() const {
  switch (kind_) {
    case Kind::LockPoisoned: return fmt::format("lock failed: {}", core::PoisonError::kText);
    case Kind::NotFound: return fmt::format("session {} not found", id_);
    case Kind::Expired: return fmt::format("session {} has expired", id_);
    case Kind::CustodyHeld: return SessionError::custody_held(id_).to_string();
    case Kind::StaleLease: return SessionError::stale_lease(id_, generation_).to_string();
  }
  return {};
}

GenericSessionStore::GenericSessionStore(std::chrono::nanoseconds default_ttl, MonotonicClock clock)
    : default_ttl_(default_ttl), clock_(std::move(clock)) {}

bool GenericSessionStore::expired(const Entry& entry) const {
  // A clock reading before the creation time counts as no time elapsed. With a TTL of 10 ns, an
  // entry is still live at 10 ns and expired at 11 ns.
  const auto elapsed = std::max(clock_() - entry.created, std::chrono::steady_clock::duration::zero());
  return elapsed > entry.ttl;
}

// The callback f runs under the lock, and its Entry reference must not outlive the call, so
// callers return copies. R is f's own result type, which the missing, expired and lock failures
// are converted to as well.
template <class F>
auto GenericSessionStore::with_live(std::string_view id, GenericSessionError (*when_expired)(std::string), F f) {
  using R = std::invoke_result_t<F&, Entry&>;
  auto done = sessions_.with([&](Map& map) -> R {
    auto found = map.find(std::string(id));
    if (found == map.end()) return std::unexpected(GenericSessionError::not_found(std::string(id)));
    if (expired(found->second)) {
      // Erasing invalidates found, so the error is built from id and not from the entry.
      map.erase(found);
      return std::unexpected(when_expired(std::string(id)));
    }
    return f(found->second);
  });
  // Two layers of result meet here: the outer one fails only for the lock, the inner one carries
  // what f or the lookup answered.
  if (!done) return R(std::unexpected(GenericSessionError::lock_poisoned()));
  return std::move(*done);
}

Result<std::string, GenericSessionError> GenericSessionStore::create(SessionData data,
                                                                     std::optional<std::chrono::nanoseconds> ttl) {
  std::string id = new_session_id();
  auto stored = sessions_.with([&](Map& map) {
    // The entry starts without a lease, so the first acquire_lease succeeds with generation 1. The
    // TTL is fixed here, and later updates leave it alone.
    map.insert_or_assign(id, Entry{clock_(), ttl.value_or(default_ttl_), std::move(data), std::nullopt});
  });
  if (!stored) return std::unexpected(GenericSessionError::lock_poisoned());
  return id;
}

Result<std::optional<SessionData>, GenericSessionError> GenericSessionStore::get(std::string_view id) {
  using R = Result<std::optional<SessionData>, GenericSessionError>;
  auto got = with_live(id, &GenericSessionError::not_found, [](Entry& entry) -> R { return entry.data; });
  // Missing and expired sessions both arrive as NotFound, because with_live was given not_found
  // for the expired case. Both become an empty optional, and a lock failure stays an error.
  if (!got && got.error().kind() == GenericSessionError::Kind::NotFound) return std::optional<SessionData>{};
  return got;
}

Result<void, GenericSessionError> GenericSessionStore::update(std::string_view id, const SessionData& data) {
  return with_live(id, &GenericSessionError::expired, [&](Entry& entry) -> Result<void, GenericSessionError> {
    merge_into(entry.data, data);
    return {};
  });
}

Result<bool, GenericSessionError> GenericSessionStore::remove(std::string_view id) {
  // Erases without an expiry check, so an expired entry that nobody has swept yet also answers
  // true.
  auto removed = sessions_.with([&](Map& map) { return map.erase(std::string(id)) > 0; });
  if (!removed) return std::unexpected(GenericSessionError::lock_poisoned());
  return *removed;
}

Result<SessionLease, GenericSessionError> GenericSessionStore::acquire_lease(std::string_view id) {
  return with_live(id, &GenericSessionError::not_found, [&](Entry& entry) -> Result<SessionLease, GenericSessionError> {
    // No method here releases a lease, so once it is set, custody moves only through steal_lease
    // or transition while the entry exists.
    if (entry.lease) return std::unexpected(GenericSessionError::custody_held(std::string(id)));
    entry.lease = Lease{fresh_lease_secret(), 1};
    return SessionLease{std::string(id), 1, entry.lease->secret};
  });
}

Result<SessionLease, GenericSessionError> GenericSessionStore::steal_lease(std::string_view id) {
  return with_live(id, &GenericSessionError::not_found, [&](Entry& entry) -> Result<SessionLease, GenericSessionError> {
    // If the current holder has generation 3, the new holder gets 4, and the old holder's next
    // transition fails as stale.
    const std::uint64_t generation = entry.lease ? entry.lease->generation + 1 : 1;
    entry.lease = Lease{fresh_lease_secret(), generation};
    return SessionLease{std::string(id), generation, entry.lease->secret};
  });
}

Result<SessionLease, GenericSessionError> GenericSessionStore::transition(const SessionLease& lease, bool generic_kind,
                                                                          const SessionData& data) {
  const std::string& id = lease.session_id;
  return with_live(id, &GenericSessionError::not_found, [&](Entry& entry) -> Result<SessionLease, GenericSessionError> {
    // The test for a lease comes first because the later operands dereference it. Secret and
    // generation must both match, and a false generic_kind makes even a matching lease stale.
    const bool current = entry.lease && generic_kind && lease_secrets_equal(lease.secret, entry.lease->secret) &&
                         lease.generation == entry.lease->generation;
    if (!current) return std::unexpected(GenericSessionError::stale_lease(id, lease.generation));
    // Merging only after the check means a stale caller leaves the data untouched.
    merge_into(entry.data, data);
    // The old generation is read before the assignment below replaces the lease; generation 5
    // yields a successor with 6.
    const std::uint64_t generation = entry.lease->generation + 1;
    entry.lease = Lease{fresh_lease_secret(), generation};
    return SessionLease{id, generation, entry.lease->secret};
  });
}

// Takes the map as an argument because the caller already holds the lock through sessions_.with.
std::size_t GenericSessionStore::purge(Map& map) const {
  return std::erase_if(map, [&](const auto& item) { return expired(item.second); });
}

Result<std::size_t, GenericSessionError> GenericSessionStore::count() {
  auto left = sessions_.with([&](Map& map) {
    // Sweeping first makes the size below count live sessions only.
    purge(map);
    return map.size();
  });
  if (!left) return std::unexpected(GenericSessionError::lock_poisoned());
  return *left;
}

Result<std::size_t, GenericSessionError> GenericSessionStore::purge_expired() {
  auto removed = sessions_.with([&](Map& map) { return purge(map); });
  if (!removed) return std::unexpected(GenericSessionError::lock_poisoned());
  return *removed;
}

Result<void, GenericSessionError> GenericSessionStore::clear() {
  auto cleared = sessions_.with([](Map& map) { map.clear(); });
  if (!cleared) return std::unexpected(GenericSessionError::lock_poisoned());
  return {};
}

std::size_t GenericSessionStore::raw_size() {
  return sessions_.with([](Map& map) { return map.size(); }).value_or(0);
}

}  // namespace verided::velder::channels
