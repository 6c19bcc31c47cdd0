// GenericSessionStore: in-memory sessions of JSON data, each living a fixed time from its
// creation (no access refreshes it), with custody leases: an opaque 32-byte secret and a
// generation that rises by one on every hand-over. `transition` checks the presented lease
// and merges data under one holding of the lock, so of several callers presenting the same
// lease exactly one wins. `update` does not consult leases: whoever knows the id may update.
//
// Expiry is lazy: an operation that meets an expired entry removes it; `purge_expired`
// sweeps them all. An entry is expired once strictly more than its TTL has elapsed.
//
// Thread-safe: one lock guards the map; an exception escaping a critical section poisons it
// and every later call answers LockPoisoned.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/json.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "velder/channels/session_store.hpp"

namespace verided::velder::channels {

using SessionData = core::json::JsonObject;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class GenericSessionError {
 public:
  enum class Kind { LockPoisoned, NotFound, Expired, CustodyHeld, StaleLease };

  static GenericSessionError lock_poisoned() { return {Kind::LockPoisoned, {}, 0}; }
  static GenericSessionError not_found(std::string id) { return {Kind::NotFound, std::move(id), 0}; }
  static GenericSessionError expired(std::string id) { return {Kind::Expired, std::move(id), 0}; }
  static GenericSessionError custody_held(std::string id) { return {Kind::CustodyHeld, std::move(id), 0}; }
  static GenericSessionError stale_lease(std::string id, std::uint64_t generation) {
    return {Kind::StaleLease, std::move(id), generation};
  }

  Kind kind() const { return kind_; }
  // "lock failed: poisoned lock: another task failed inside", "session {id} not found",
  // "session {id} has expired", and the custody-held and stale-lease texts of SessionError.
  std::string message() const;

 private:
  GenericSessionError(Kind kind, std::string id, std::uint64_t generation)
      : kind_(kind), id_(std::move(id)), generation_(generation) {}
  Kind kind_;
  std::string id_;
  std::uint64_t generation_;
};

class GenericSessionStore {
 public:
  explicit GenericSessionStore(std::chrono::nanoseconds default_ttl,
                               MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });

  std::chrono::nanoseconds default_ttl() const { return default_ttl_; }

  // A new live, unleased session under "sess_" + 32 hex digits; returns the id.
  Result<std::string, GenericSessionError> create(SessionData data, std::optional<std::chrono::nanoseconds> ttl);
  // A copy of a live session's data; none when missing or expired (removed).
  Result<std::optional<SessionData>, GenericSessionError> get(std::string_view id);
  // Merges `data` over the session's data; NotFound, or Expired (removed).
  Result<void, GenericSessionError> update(std::string_view id, const SessionData& data);
  // Whether an entry, live or expired, was removed.
  Result<bool, GenericSessionError> remove(std::string_view id);
  // First custody (generation 1); CustodyHeld when the session has a lease.
  Result<SessionLease, GenericSessionError> acquire_lease(std::string_view id);
  // Custody seized: generation + 1 (1 when unleased) with a new secret.
  Result<SessionLease, GenericSessionError> steal_lease(std::string_view id);
  // Checks `lease` (a generic-kind lease when `generic_kind`), merges, rotates; the successor.
  Result<SessionLease, GenericSessionError> transition(const SessionLease& lease, bool generic_kind,
                                                       const SessionData& data);

  // Removes expired entries; the number left.
  Result<std::size_t, GenericSessionError> count();
  // Removes expired entries; the number removed.
  Result<std::size_t, GenericSessionError> purge_expired();
  Result<void, GenericSessionError> clear();
  // Entries held, expired ones included; 0 on a poisoned lock.
  std::size_t raw_size();

 private:
  struct Lease {
    Secret secret{};
    std::uint64_t generation = 0;
  };
  struct Entry {
    std::chrono::steady_clock::time_point created;
    std::chrono::nanoseconds ttl{0};
    SessionData data;
    std::optional<Lease> lease;
  };
  using Map = std::unordered_map<std::string, Entry>;

  bool expired(const Entry& entry) const;
  // The live entry of `id` or the error to answer: NotFound, or `when_expired` after the
  // expired entry was removed.
  template <class F>
  auto with_live(std::string_view id, GenericSessionError (*when_expired)(std::string), F f);
  std::size_t purge(Map& map) const;

  std::chrono::nanoseconds default_ttl_;
  MonotonicClock clock_;
  core::PoisonMutex<Map> sessions_;
};

}  // namespace verided::velder::channels
