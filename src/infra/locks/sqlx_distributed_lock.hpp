// SqlxDistributedLock: the fenced lease lock on PostgreSQL (table `_verided_locks`, fences
// from the sequence `_verided_lock_fence`). Expiry is judged by the database clock, so
// hosts with skewed clocks agree; every operation is one guarded statement, so taking a
// free or expired key is one atomic step between competing processes. Over any other
// backend `ensure_schema` refuses.
//
// Thread-safe: shared by reference counting; every operation may run on any thread.
#pragma once

#include "infra/locks/distributed_lock.hpp"
#include "sql/pool.hpp"

namespace verided::infra {

class SqlxDistributedLock final : public DistributedLock {
 public:
  // The longest time-to-live the lock accepts: 10,000 years of 365.25 days. Expiry is
  // now() + ttl on the database, and PostgreSQL timestamps end in the year 294276, so a
  // longer lease cannot be stored; ttl_in_range tells a caller to refuse it.
  static constexpr std::uint64_t MAX_TTL_SECS = 315'576'000'000;
  static bool ttl_in_range(LeaseDuration ttl) {
    return ttl.secs < MAX_TTL_SECS || (ttl.secs == MAX_TTL_SECS && ttl.nanos == 0);
  }

  // Touches no database; call ensure_schema before the first acquisition.
  explicit SqlxDistributedLock(sql::Pool pool) : pool_(std::move(pool)) {}

  async::Task<Result<std::optional<Lease>, LockError>> try_acquire(std::string key, LeaseDuration ttl) override;
  async::Task<Result<Lease, LockError>> extend(Lease lease, LeaseDuration ttl) override;
  async::Task<Result<void, LockError>> release(Lease lease) override;
  async::Task<Result<void, LockError>> ensure_schema() override;

 private:
  sql::Pool pool_;
};

}  // namespace verided::infra
