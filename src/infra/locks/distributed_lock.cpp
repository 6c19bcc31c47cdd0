/*
 * Implements the parts of the lease lock that need no database: duration arithmetic that saturates
 * instead of overflowing, the error texts, the polling acquire shared by the lock classes, and the
 * in-memory lock. acquire calls the virtual try_acquire until it yields a lease, an error or the
 * deadline. In the in-memory class the coroutines only wrap the *_now methods, which do their work
 * under mu_ on one table of entries. A lease counts as current while its key, fence and holder
 * match the stored entry.
 */
#include "infra/locks/distributed_lock.hpp"

#include <limits>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "core/result_try.hpp"
#include "core/text_forms.hpp"
#include "core/uuid.hpp"

namespace verided::infra {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// now + d, clamped to the end of the clock's range instead of overflowing: a lease that
// long never expires in practice.
SteadyTime add_clamped(SteadyTime now, LeaseDuration d) {
  // The room left is compared first because now + d could itself overflow: with 5 s of range left,
  // a 10 s lease ends at max().
  const auto room = SteadyTime::max() - now;
  const auto ns = d.as_nanos();
  if (ns >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) return SteadyTime::max();
  return now + std::chrono::duration_cast<SteadyTime::duration>(ns);
}

LockError poisoned() { return LockError::invariant_violated("mutex poisoned"); }

}  // namespace

LeaseDuration LeaseDuration::from(std::chrono::nanoseconds d) {
  // Zero and negative durations both become the zero duration, since the fields are unsigned.
  // 1'500'000'000 ns becomes 1 s and 500'000'000 ns.
  if (d.count() <= 0) return {};
  return {static_cast<std::uint64_t>(d.count() / 1'000'000'000), static_cast<std::uint32_t>(d.count() % 1'000'000'000)};
}

std::chrono::nanoseconds LeaseDuration::as_nanos() const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Checked before the multiplication, which would overflow from 9'223'372'037 s on. At exactly
  // 9'223'372'036 s the next check still lets up to 854'775'807 ns through.
  if (secs > static_cast<std::uint64_t>(kMax / 1'000'000'000)) return std::chrono::nanoseconds(kMax);
  const std::int64_t whole = static_cast<std::int64_t>(secs) * 1'000'000'000;
  if (whole > kMax - nanos) return std::chrono::nanoseconds(kMax);
  return std::chrono::nanoseconds(whole + nanos);
}

std::int64_t LeaseDuration::as_millis_capped() const {
  // 128 bits, because secs * 1000 can exceed 64 bits. 1 s and 999'999 ns give 1000 ms.
  const unsigned __int128 ms = static_cast<unsigned __int128>(secs) * 1000 + nanos / 1'000'000;
  constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
  return ms > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(ms);
}

LockError LockError::acquire_timed_out(std::string key, LeaseDuration waited) {
  LockError e(Kind::AcquireTimedOut, std::move(key));
  e.waited_ = waited;
  return e;
}

LockError LockError::stale_lease(std::string key, std::int64_t fence) {
  LockError e(Kind::StaleLease, std::move(key));
  e.fence_ = fence;
  return e;
}

std::string LockError::message() const {
  switch (kind_) {
    case Kind::Database: return "sql driver error: " + text_;
    case Kind::AcquireTimedOut:
      return fmt::format("lock acquire timed out for key '{}' after {}", text_,
                         core::text_forms::duration_debug(waited_.secs, waited_.nanos));
    case Kind::StaleLease: return fmt::format("lease for key '{}' is stale (fence {} no longer current)", text_, fence_);
    case Kind::SchemaMigration: return "schema migration failed: " + text_;
    case Kind::BackendUnsupported: return "distributed-lock backend unsupported: " + text_;
    case Kind::InvariantViolated: return "distributed lock invariant violated: " + text_;
  }
  return text_;
}

// Only an empty result leads to another attempt; an error from try_acquire ends the wait at once.
// With a wait of 120 ms and quick attempts, tries fall at about 0, 50, 100 and 120 ms. The key is
// copied for each attempt because the timeout error still needs it.
async::Task<Result<Lease, LockError>> DistributedLock::acquire(std::string key, LeaseDuration ttl, LeaseDuration wait) {
  const SteadyTime deadline = add_clamped(std::chrono::steady_clock::now(), wait);
  while (true) {
    VERIDED_CO_TRY(attempt, co_await try_acquire(key, ttl));
    if (*attempt) co_return std::move(**attempt);
    // The deadline is tested after the attempt, so a wait of zero still tries once. This is the
    // real steady clock even when the in-memory lock was given another one for expiry.
    const SteadyTime now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return unexpected(LockError::acquire_timed_out(std::move(key), wait));
    const auto remaining = deadline - now;
    const auto pause = remaining < ACQUIRE_POLL_INTERVAL ? std::chrono::duration_cast<std::chrono::nanoseconds>(remaining)
                                                         : std::chrono::nanoseconds(ACQUIRE_POLL_INTERVAL);
    co_await async::sleep_for(pause);
  }
}

InMemoryDistributedLock::InMemoryDistributedLock() : InMemoryDistributedLock([] { return std::chrono::steady_clock::now(); }) {}

InMemoryDistributedLock::InMemoryDistributedLock(Clock clock) : clock_(std::move(clock)) {}

Result<std::optional<Lease>, LockError> InMemoryDistributedLock::try_acquire_now(const std::string& key,
                                                                                 LeaseDuration ttl) {
  // Read before mu_ is taken and outside the try block, so a clock function that throws does not
  // poison the lock.
  const SteadyTime now = clock_();
  std::lock_guard lock(mu_);
  if (poisoned_) return unexpected(poisoned());
  try {
    auto it = entries_.find(key);
    // A lease whose expiry equals now has already ended, so a ttl of zero can be taken over by the
    // next attempt. Expired entries stay in the table until they are replaced or released.
    if (it != entries_.end() && it->second.expires_at > now) return std::optional<Lease>();
    // Drawn under mu_ and only when the key is granted, so fences rise in the order of the grants.
    // fetch_add returns the old value, hence the + 1: the first fence is 1.
    const auto fence = static_cast<std::int64_t>(next_fence_.fetch_add(1) + 1);
    LockEntry entry{core::Uuid::new_v4().to_string(), add_clamped(now, ttl), fence};
    // Copies the holder, so it must come before entry is moved into the table.
    Lease lease{key, fence, entry.holder};
    if (it != entries_.end()) {
      it->second = std::move(entry);
    } else {
      entries_.emplace(key, std::move(entry));
    }
    return std::optional<Lease>(std::move(lease));
  } catch (...) {
    // The caller at fault sees the exception itself; later calls get InvariantViolated instead.
    poisoned_ = true;
    throw;
  }
}

// Expiry is not tested: a lease that has run out can still be extended as long as nobody has taken
// the key over. The new end counts from now, not from the old end, so a short ttl can bring it
// forward.
Result<Lease, LockError> InMemoryDistributedLock::extend_now(const Lease& lease, LeaseDuration ttl) {
  const SteadyTime now = clock_();
  std::lock_guard lock(mu_);
  if (poisoned_) return unexpected(poisoned());
  auto it = entries_.find(lease.key);
  if (it == entries_.end() || it->second.fence != lease.fence || it->second.holder != lease.holder) {
    return unexpected(LockError::stale_lease(lease.key, lease.fence));
  }
  it->second.expires_at = add_clamped(now, ttl);
  return lease;
}

Result<void, LockError> InMemoryDistributedLock::release_now(const Lease& lease) {
  std::lock_guard lock(mu_);
  if (poisoned_) return unexpected(poisoned());
  auto it = entries_.find(lease.key);
  if (it == entries_.end() || it->second.fence != lease.fence || it->second.holder != lease.holder) {
    return unexpected(LockError::stale_lease(lease.key, lease.fence));
  }
  // Dropping the entry does not reset the fences, which come from next_fence_, so the next holder
  // of this key still gets a larger one.
  entries_.erase(it);
  return {};
}

// This and the two wrappers below finish without suspending, so mu_ is never held across a
// co_await.
async::Task<Result<std::optional<Lease>, LockError>> InMemoryDistributedLock::try_acquire(std::string key, LeaseDuration ttl) {
  co_return try_acquire_now(key, ttl);
}

async::Task<Result<Lease, LockError>> InMemoryDistributedLock::extend(Lease lease, LeaseDuration ttl) {
  co_return extend_now(lease, ttl);
}

async::Task<Result<void, LockError>> InMemoryDistributedLock::release(Lease lease) { co_return release_now(lease); }

async::Task<Result<void, LockError>> InMemoryDistributedLock::ensure_schema() { co_return Result<void, LockError>(); }

}  // namespace verided::infra
