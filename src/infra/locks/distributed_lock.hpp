// DistributedLock: fenced lease locks. Acquiring a key gives a Lease whose fence is larger
// than that of every earlier acquisition, so a resource can refuse writes from a holder
// whose lease has meanwhile been taken over; extend and release refuse a lease that is no
// longer the stored one. InMemoryDistributedLock coordinates the tasks and threads of one
// process, judging expiry by the monotonic clock.
//
// Thread-safe: locks are shared by reference counting and every operation may be called
// from any thread; each operation copies its arguments, so the caller's may go away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "async/task.hpp"
#include "core/result.hpp"

namespace verided::infra {

// A duration of whole seconds and nanoseconds below one second, wide enough for any
// time-to-live a caller can write.
struct LeaseDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static LeaseDuration from(std::chrono::nanoseconds d);
  // Saturates at the largest nanosecond count.
  std::chrono::nanoseconds as_nanos() const;
  // Whole milliseconds, the sub-millisecond rest dropped, capped at INT64_MAX.
  std::int64_t as_millis_capped() const;
};

struct Lease {
  std::string key;
  std::int64_t fence = 0;
  std::string holder;  // a random version-4 UUID, new for every acquisition

  friend bool operator==(const Lease&, const Lease&) = default;
};

class LockError {
 public:
  enum class Kind { Database, AcquireTimedOut, StaleLease, SchemaMigration, BackendUnsupported, InvariantViolated };

  // `redacted` is the driver error as redact_driver_error renders it.
  static LockError database(std::string redacted) { return LockError(Kind::Database, std::move(redacted)); }
  static LockError acquire_timed_out(std::string key, LeaseDuration waited);
  static LockError stale_lease(std::string key, std::int64_t fence);
  static LockError schema_migration(std::string text) { return LockError(Kind::SchemaMigration, std::move(text)); }
  static LockError backend_unsupported(std::string text) { return LockError(Kind::BackendUnsupported, std::move(text)); }
  static LockError invariant_violated(std::string text) { return LockError(Kind::InvariantViolated, std::move(text)); }

  Kind kind() const { return kind_; }
  // The key of AcquireTimedOut and StaleLease; the detail text of the others.
  const std::string& text() const { return text_; }
  std::int64_t fence() const { return fence_; }
  LeaseDuration waited() const { return waited_; }
  std::string message() const;

 private:
  LockError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::int64_t fence_ = 0;
  LeaseDuration waited_;
};

class DistributedLock {
 public:
  // Period between the attempts of `acquire`.
  static constexpr std::chrono::milliseconds ACQUIRE_POLL_INTERVAL{50};

  virtual ~DistributedLock() = default;

  // A lease, or nothing while an unexpired lease holds the key. Never waits.
  virtual async::Task<Result<std::optional<Lease>, LockError>> try_acquire(std::string key, LeaseDuration ttl) = 0;
  // Moves the expiry to now plus ttl; StaleLease when the lease is no longer the stored one.
  virtual async::Task<Result<Lease, LockError>> extend(Lease lease, LeaseDuration ttl) = 0;
  virtual async::Task<Result<void, LockError>> release(Lease lease) = 0;
  virtual async::Task<Result<void, LockError>> ensure_schema() = 0;

  // Tries at once, then every ACQUIRE_POLL_INTERVAL until `wait` has passed on the process
  // clock, with one last attempt at the deadline; AcquireTimedOut after that. The lock must
  // stay alive until the task completes.
  async::Task<Result<Lease, LockError>> acquire(std::string key, LeaseDuration ttl, LeaseDuration wait);
};

class InMemoryDistributedLock final : public DistributedLock {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  InMemoryDistributedLock();
  // Reads the given monotonic clock instead of the steady clock (for tests).
  explicit InMemoryDistributedLock(Clock clock);

  async::Task<Result<std::optional<Lease>, LockError>> try_acquire(std::string key, LeaseDuration ttl) override;
  async::Task<Result<Lease, LockError>> extend(Lease lease, LeaseDuration ttl) override;
  async::Task<Result<void, LockError>> release(Lease lease) override;
  async::Task<Result<void, LockError>> ensure_schema() override;

 private:
  struct LockEntry {
    std::string holder;
    std::chrono::steady_clock::time_point expires_at;
    std::int64_t fence = 0;
  };

  Result<std::optional<Lease>, LockError> try_acquire_now(const std::string& key, LeaseDuration ttl);
  Result<Lease, LockError> extend_now(const Lease& lease, LeaseDuration ttl);
  Result<void, LockError> release_now(const Lease& lease);

  Clock clock_;
  std::mutex mu_;
  // Set when an operation failed abnormally while holding mu_; the table may then be half
  // changed, so every later operation refuses.
  bool poisoned_ = false;
  std::unordered_map<std::string, LockEntry> entries_;
  std::atomic<std::uint64_t> next_fence_{0};
};

}  // namespace verided::infra
