/*
 * Keeps authority sessions that can be used only with the current lease and, for reads and
 * transitions, the projection bound last. Creating a session hands out the first lease, binding
 * hands out a projection, and a transition swaps the record and replaces both. These later calls
 * go through with_current_entry, which checks expiry and lease before their own work runs on the
 * entry. A successful call renews the entry's last access time, on which expiry rests.
 */
#include "velder/channels/session_store.hpp"

#include <fmt/format.h>

#include "core/uuid.hpp"

namespace verided::velder::channels {

// Fills 32 bytes from two version 4 UUIDs of 16 bytes each. Six bits of each UUID are fixed by its
// format, so 244 of the 256 bits are random. Secret must hold at least 32 bytes.
Secret fresh_lease_secret() {
  Secret out{};
  const auto a = core::Uuid::new_v4().bytes();
  const auto b = core::Uuid::new_v4().bytes();
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + 16);
  return out;
}

// Goes through all bytes without an early exit, so the time taken doesn't show where the first
// difference lies; volatile keeps the loop from being cut short.
bool lease_secrets_equal(const Secret& a, const Secret& b) {
  volatile std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// The meaning of the two fields depends on the kind: the text is a session id except for
// StoreError, where it is the message, and the number is a lease generation or the capacity.
std::string SessionError::to_string() const {
  switch (kind_) {
    case Kind::StoreError: return fmt::format("session store error: {}", text_);
    case Kind::NotFound: return fmt::format("session not found: {}", text_);
    case Kind::CustodyHeld:
      return fmt::format(
          "session {} already holds an active custody lease; present it via `transition` or use `steal_lease` to "
          "seize custody",
          text_);
    case Kind::StaleLease:
      return fmt::format("stale session lease for session {}: lease generation {} is no longer current", text_, number_);
    case Kind::ForgedProjection:
      return fmt::format(
          "forged or stale authority projection for session {}: the presented projection is not the one currently "
          "bound",
          text_);
    case Kind::ProjectionNotBound: return fmt::format("no authority projection is bound to session {}", text_);
    case Kind::RecordMismatch:
      return fmt::format("authority record mismatch for session {}: the current record is not the expected value", text_);
    case Kind::AtCapacity: return fmt::format("authority session store at capacity ({}); create refused", number_);
  }
  return {};
}

// The secrets are compared before the generation test, so a wrong generation doesn't skip that
// comparison.
bool lease_is_current(const SessionLease& presented, const Secret& secret, std::uint64_t generation) {
  const bool same_secret = lease_secrets_equal(presented.secret, secret);
  return same_secret && presented.generation == generation;
}

// The specification inside the projection is not compared; secret, generation and session id
// identify it.
bool projection_matches(const AuthorityProjection& presented, const AuthorityProjection& bound) {
  const bool same_secret = lease_secrets_equal(presented.secret, bound.secret);
  return same_secret && presented.generation == bound.generation && presented.session_id == bound.session_id;
}

SessionStore::SessionStore(std::chrono::nanoseconds ttl, core::WallClock clock) : ttl_(ttl), clock_(std::move(clock)) {}

// An entry whose age equals the ttl exactly is still alive.
bool SessionStore::expired(const Entry& entry, std::chrono::system_clock::time_point now) const {
  return now - entry.last_access > ttl_;
}

// Walks the whole map and skips emptied slots. Expired entries that have not been swept yet still
// count towards the capacity.
std::size_t SessionStore::authority_count() const {
  std::size_t count = 0;
  auto scan = authority_.scan([](const std::string&, const std::optional<Entry>& e) -> std::optional<bool> {
    if (!e) return std::nullopt;
    return true;
  });
  while (scan.next()) ++count;
  return count;
}

// Collects the keys first and erases afterwards. The condition is tested again at the erase, so an
// entry renewed since the scan stays: its last access is then no older than the ttl measured from
// the same moment.
void SessionStore::sweep_expired() {
  const auto now = clock_();
  std::vector<std::string> stale;
  auto scan = authority_.scan([&](const std::string& key, const std::optional<Entry>& e) -> std::optional<std::string> {
    if (e && !expired(*e, now)) return std::nullopt;
    return key;
  });
  while (auto key = scan.next()) stale.push_back(std::move(*key));
  for (const std::string& key : stale)
    authority_.erase_if(key, [&](const std::optional<Entry>& e) { return !e || expired(*e, now); });
}

Result<std::pair<std::string, SessionLease>, SessionError> SessionStore::create_authority_session(SessionRecord record) {
  // The sweep, which costs another full scan, runs only once the store looks full; creation is
  // refused if that frees no room.
  if (authority_count() >= kAuthorityCapacity) {
    sweep_expired();
    if (authority_count() >= kAuthorityCapacity) return std::unexpected(SessionError::at_capacity(kAuthorityCapacity));
  }
  std::string id = core::Uuid::new_v4().to_string();
  Entry entry;
  entry.record = std::move(record);
  entry.secret = fresh_lease_secret();
  entry.last_access = clock_();
  // Built before the entry is moved into the map, since it copies the secret. Its generation 0 has
  // to equal the one a new Entry starts with, or the first use would be refused as stale.
  SessionLease lease{id, 0, entry.secret};
  authority_.insert(id, std::move(entry));
  return std::pair{std::move(id), std::move(lease)};
}

// Runs f on the entry inside the map's update, after the checks, so f sees the same entry they
// passed. Its result type must be able to hold a SessionError. Renewing the last access time is
// left to f, so a call refused here doesn't prolong the session.
template <class F>
auto SessionStore::with_current_entry(std::string_view id, const SessionLease& lease, F f) {
  using R = decltype(f(std::declval<Entry&>()));
  bool gone = false;
  R result = authority_.update(id, [&](std::optional<Entry>* slot) -> R {
    if (slot == nullptr || !slot->has_value()) return std::unexpected(SessionError::not_found(std::string(id)));
    Entry& entry = **slot;
    // Expiry comes before the lease check, so an expired session answers not found even to its
    // current lease.
    if (expired(entry, clock_())) {
      // The callback only empties the slot; the key is erased after the update returns, and only
      // if the slot is still empty, so a value stored in between survives.
      slot->reset();
      gone = true;
      return std::unexpected(SessionError::not_found(std::string(id)));
    }
    if (!lease_is_current(lease, entry.secret, entry.generation))
      return std::unexpected(SessionError::stale_lease(std::string(id), lease.generation));
    return f(entry);
  });
  if (gone) authority_.erase_if(id, [](const std::optional<Entry>& e) { return !e.has_value(); });
  return result;
}

Result<AuthorityProjection, SessionError> SessionStore::bind_authority_projection(std::string_view id,
                                                                                 const SessionLease& lease,
                                                                                 SessionRecord specification) {
  return with_current_entry(id, lease, [&](Entry& entry) -> Result<AuthorityProjection, SessionError> {
    // Replaces any projection bound before, which is then refused as forged because its secret
    // differs. The lease stays valid, as generation and lease secret don't change.
    entry.projection = AuthorityProjection{std::string(id), entry.generation, fresh_lease_secret(), std::move(specification)};
    entry.last_access = clock_();
    return *entry.projection;
  });
}

namespace {

template <class Entry>
std::optional<SessionError> check_projection(std::string_view id, const Entry& entry,
                                             const AuthorityProjection& presented) {
  if (!entry.projection) return SessionError::projection_not_bound(std::string(id));
  if (!projection_matches(presented, *entry.projection)) return SessionError::forged_projection(std::string(id));
  return std::nullopt;
}

}  // namespace

Result<SessionRecord, SessionError> SessionStore::read_authority_session(std::string_view id, const SessionLease& lease,
                                                                        const AuthorityProjection& projection) {
  return with_current_entry(id, lease, [&](Entry& entry) -> Result<SessionRecord, SessionError> {
    // Checked before the access time is renewed, so a read with a wrong projection doesn't keep
    // the session alive.
    if (auto refused = check_projection(id, entry, projection)) return std::unexpected(std::move(*refused));
    entry.last_access = clock_();
    return entry.record;
  });
}

Result<TransitionOutcome, SessionError> SessionStore::transition_authority_session(
    std::string_view id, const SessionLease& lease, const AuthorityProjection& projection, const SessionRecord& expected,
    SessionRecord replacement, SessionRecord successor_specification) {
  return with_current_entry(id, lease, [&](Entry& entry) -> Result<TransitionOutcome, SessionError> {
    if (auto refused = check_projection(id, entry, projection)) return std::unexpected(std::move(*refused));
    // Acts as a compare and swap on the record. All refusals come before the first write, so a
    // refused transition leaves the entry as it was.
    if (entry.record != expected) return std::unexpected(SessionError::record_mismatch(std::string(id)));
    // A transition with a lease of generation 4 yields lease and projection of generation 5.
    // Presenting the old lease again then gives StaleLease, since both its secret and its
    // generation differ.
    const std::uint64_t generation = entry.generation + 1;
    entry.generation = generation;
    entry.secret = fresh_lease_secret();
    entry.projection = AuthorityProjection{std::string(id), generation, fresh_lease_secret(), std::move(successor_specification)};
    entry.record = std::move(replacement);
    entry.last_access = clock_();
    return TransitionOutcome{SessionLease{std::string(id), generation, entry.secret}, generation, *entry.projection};
  });
}

}  // namespace verided::velder::channels
