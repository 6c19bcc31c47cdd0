// SessionStore's authority sessions: an identity record (a map of texts) held by exactly one
// custodian at a time. Custody is proven by a SessionLease, the live view of the record by an
// AuthorityProjection; each carries a store-minted 32-byte secret compared in constant time,
// so knowing the visible coordinates (id, generation, payload) is not enough to forge one.
// A change of the record is a compare-and-swap transition that rotates lease and projection:
// of two callers presenting the same lease exactly one wins. The store holds at most 4096
// live sessions and forgets sessions idle longer than its time-to-live.
//
// Thread-safe: bind, read and transition hold the write lock of the entry's shard from the
// lookup to the end of the mutation.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"

namespace verided::velder::channels {

using Secret = std::array<std::uint8_t, 32>;
using SessionRecord = std::map<std::string, std::string, std::less<>>;

class SessionError {
 public:
  enum class Kind { StoreError, NotFound, CustodyHeld, StaleLease, ForgedProjection, ProjectionNotBound,
                    RecordMismatch, AtCapacity };

  static SessionError store_error(std::string text) { return {Kind::StoreError, std::move(text), 0}; }
  static SessionError not_found(std::string id) { return {Kind::NotFound, std::move(id), 0}; }
  static SessionError custody_held(std::string id) { return {Kind::CustodyHeld, std::move(id), 0}; }
  static SessionError stale_lease(std::string id, std::uint64_t generation) {
    return {Kind::StaleLease, std::move(id), generation};
  }
  static SessionError forged_projection(std::string id) { return {Kind::ForgedProjection, std::move(id), 0}; }
  static SessionError projection_not_bound(std::string id) { return {Kind::ProjectionNotBound, std::move(id), 0}; }
  static SessionError record_mismatch(std::string id) { return {Kind::RecordMismatch, std::move(id), 0}; }
  static SessionError at_capacity(std::uint64_t capacity) { return {Kind::AtCapacity, {}, capacity}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  std::uint64_t number() const { return number_; }
  std::string to_string() const;

  friend bool operator==(const SessionError&, const SessionError&) = default;

 private:
  SessionError(Kind kind, std::string text, std::uint64_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}
  Kind kind_;
  std::string text_;
  std::uint64_t number_;
};

// Opaque to callers apart from the id and the generation.
struct SessionLease {
  std::string session_id;
  std::uint64_t generation = 0;
  Secret secret{};
};

struct AuthorityProjection {
  std::string session_id;
  std::uint64_t generation = 0;
  Secret secret{};
  SessionRecord payload;
};

struct TransitionOutcome {
  SessionLease lease;
  std::uint64_t generation = 0;
  AuthorityProjection projection;
};

inline constexpr std::size_t kAuthorityCapacity = 4096;

// Two random version-4 UUIDs, one after the other.
Secret fresh_lease_secret();
// Compares all 32 bytes without an early exit.
bool lease_secrets_equal(const Secret& a, const Secret& b);

// Equal secrets (constant time, no early exit) and equal generations; the id is not compared.
bool lease_is_current(const SessionLease& presented, const Secret& secret, std::uint64_t generation);
// Equal secrets (constant time), generations and ids; the payload is not compared.
bool projection_matches(const AuthorityProjection& presented, const AuthorityProjection& bound);

class SessionStore {
 public:
  explicit SessionStore(std::chrono::nanoseconds ttl, core::WallClock clock = core::system_wall_clock());

  Result<std::pair<std::string, SessionLease>, SessionError> create_authority_session(SessionRecord record);
  Result<AuthorityProjection, SessionError> bind_authority_projection(std::string_view id, const SessionLease& lease,
                                                                     SessionRecord specification);
  Result<SessionRecord, SessionError> read_authority_session(std::string_view id, const SessionLease& lease,
                                                             const AuthorityProjection& projection);
  Result<TransitionOutcome, SessionError> transition_authority_session(std::string_view id, const SessionLease& lease,
                                                                       const AuthorityProjection& projection,
                                                                       const SessionRecord& expected,
                                                                       SessionRecord replacement,
                                                                       SessionRecord successor_specification);

  // Live entries, summed shard by shard.
  std::size_t authority_count() const;

 private:
  struct Entry {
    SessionRecord record;
    Secret secret{};
    std::uint64_t generation = 0;
    std::optional<AuthorityProjection> projection;
    std::chrono::system_clock::time_point last_access;
  };

  bool expired(const Entry& entry, std::chrono::system_clock::time_point now) const;
  void sweep_expired();
  // Runs `f(Entry&)` under the shard's write lock after the lookup, expiry and lease
  // checks; an expired entry is removed and answered NotFound.
  template <class F>
  auto with_current_entry(std::string_view id, const SessionLease& lease, F f);

  std::chrono::nanoseconds ttl_;
  core::WallClock clock_;
  core::ShardedMap<std::optional<Entry>> authority_;
};

}  // namespace verided::velder::channels
