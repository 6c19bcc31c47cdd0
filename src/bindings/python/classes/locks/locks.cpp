#include "bindings/python/classes/locks/locks.hpp"

#include <fmt/format.h>

#include "bindings/python/classes/core/runtime_config.hpp"
#include "bindings/python/exception_families.hpp"
#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "core/text_forms.hpp"
#include "redact/url_mask.hpp"
#include "sql/pool.hpp"

namespace verided::py {

namespace {

using LockResult = std::expected<PyLease, ErrorValue>;
using MaybeLease = std::expected<std::optional<PyLease>, ErrorValue>;
using NoResult = std::expected<void, ErrorValue>;

constexpr const char kLeaseDoc[] =
    "A lease granted by a distributed lock: the key it holds, the per-acquisition holder id\n"
    "and the fencing token. Leases come only from a lock; present ``lease.fence`` to the\n"
    "protected resource so that it can refuse writes from a holder whose lease was lost.";

constexpr const char kInMemoryDoc[] =
    "A fenced lease lock whose state lives in this process's memory.\n"
    "\n"
    "It coordinates the tasks and threads of one process only: it needs no external\n"
    "infrastructure, its state is lost when the process ends and it does not coordinate\n"
    "across processes. It is meant for tests and single-process deployments; use\n"
    "``SqlxDistributedLock`` to coordinate several processes or hosts. The first lease of a\n"
    "new lock has fence 1, and every acquisition of any key takes the next fence.\n"
    "\n"
    "Example::\n"
    "\n"
    "    lock = InMemoryDistributedLock()\n"
    "    lease = lock.try_acquire(\"balance:42\", ttl_secs=30.0)\n"
    "    if lease is not None:\n"
    "        try:\n"
    "            write(balance, fence=lease.fence)\n"
    "        finally:\n"
    "            lock.release(lease)";

constexpr const char kSqlxDoc[] =
    "A fenced lease lock kept in PostgreSQL, shared by every process and host that uses the\n"
    "same database.\n"
    "\n"
    "The lock is backed by the ``_verided_locks`` table and the ``_verided_lock_fence``\n"
    "sequence. Lease expiry is evaluated by the database clock, so the lock coordinates\n"
    "safely across processes and hosts. Only PostgreSQL is supported: the constructor calls\n"
    "``ensure_schema`` eagerly, and a non-PostgreSQL URL raises ``DistributedLockError``.\n"
    "\n"
    "Args:\n"
    "    database_url: PostgreSQL connection string\n"
    "        (``postgres://user:password@host/database``).\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: the pool cannot connect (credentials are masked in the text).\n"
    "    DistributedLockError: the backend is not PostgreSQL or schema creation fails.\n"
    "\n"
    "Tenant isolation: the lock table has no tenant column; multi-tenant deployments use a\n"
    "separate connection string per tenant. Time-to-live values above 10,000 years are\n"
    "refused with ValueError, as PostgreSQL cannot store such an expiry.\n"
    "\n"
    "Example::\n"
    "\n"
    "    lock = SqlxDistributedLock(\"postgres://app@db/app\")\n"
    "    lease = lock.acquire(\"invoice:7\", ttl_secs=60.0, wait_secs=5.0)\n"
    "    store.write(invoice, fence=lease.fence)\n"
    "    lease = lock.extend(lease, ttl_secs=60.0)\n"
    "    lock.release(lease)";

constexpr const char kTryAcquireDoc[] =
    "Attempt to acquire `key` for `ttl_secs`, without blocking.\n\n"
    "Returns the `Lease` on success, or None if the lock is currently held (un-expired) by\n"
    "another holder.";
constexpr const char kAcquireDoc[] =
    "Acquire `key` for `ttl_secs`, polling until `wait_secs` elapses.\n\n"
    "Raises `LockAcquireTimeout` if the wait budget is exhausted.";
constexpr const char kExtendDoc[] =
    "Extend an owned `lease` by a fresh `ttl_secs`, keeping the same fence.\n\n"
    "Raises `LeaseStale` if the lease was lost.";
constexpr const char kReleaseDoc[] = "Release an owned `lease`. Raises `LeaseStale` if the lease was already lost.";
constexpr const char kInMemoryEnsureDoc[] =
    "A no-op for the in-memory lock, kept so that both lock classes offer the same methods.";
constexpr const char kSqlxEnsureDoc[] =
    "Ensure the `_verided_locks` table and the `_verided_lock_fence` sequence exist\n"
    "(idempotent). Called eagerly by the constructor and exposed for re-runs.";

std::expected<infra::LeaseDuration, ErrorValue> lease_duration(double seconds, std::string_view name) {
  auto checked = checked_duration(seconds, name);
  if (!checked) return std::unexpected(std::move(checked.error()));
  return infra::LeaseDuration{checked->seconds, checked->nanos};
}

// PostgreSQL stores the expiry as a timestamp; refuse what it cannot hold before any
// statement runs, so the caller gets this text instead of a database error.
std::expected<infra::LeaseDuration, ErrorValue> sql_ttl(double seconds) {
  auto ttl = lease_duration(seconds, "ttl_secs");
  if (ttl && !infra::SqlxDistributedLock::ttl_in_range(*ttl))
    return std::unexpected(value_error(fmt::format(
        "ttl_secs must be at most {} seconds (10,000 years) for SqlxDistributedLock: the expiry must fit "
        "PostgreSQL's timestamp range (got {})",
        infra::SqlxDistributedLock::MAX_TTL_SECS, core::text_forms::float_display(seconds))));
  return ttl;
}

// The operations own the lock handle and their inputs, so the Python objects may go
// away while they run with the interpreter lock released.
async::Task<Result<std::optional<infra::Lease>, infra::LockError>> try_acquire_task(
    std::shared_ptr<infra::DistributedLock> lock, std::string key, infra::LeaseDuration ttl) {
  auto task = lock->try_acquire(std::move(key), ttl);
  co_return co_await std::move(task);
}
async::Task<Result<infra::Lease, infra::LockError>> acquire_task(std::shared_ptr<infra::DistributedLock> lock,
                                                                      std::string key, infra::LeaseDuration ttl,
                                                                      infra::LeaseDuration wait) {
  auto task = lock->acquire(std::move(key), ttl, wait);
  co_return co_await std::move(task);
}
async::Task<Result<infra::Lease, infra::LockError>> extend_task(std::shared_ptr<infra::DistributedLock> lock,
                                                                     infra::Lease lease, infra::LeaseDuration ttl) {
  auto task = lock->extend(std::move(lease), ttl);
  co_return co_await std::move(task);
}
async::Task<Result<void, infra::LockError>> release_task(std::shared_ptr<infra::DistributedLock> lock,
                                                               infra::Lease lease) {
  auto task = lock->release(std::move(lease));
  co_return co_await std::move(task);
}
async::Task<Result<void, infra::LockError>> ensure_schema_task(std::shared_ptr<infra::DistributedLock> lock) {
  auto task = lock->ensure_schema();
  co_return co_await std::move(task);
}

// The method bodies shared by both lock classes, over the lock's core handle.
MaybeLease do_try_acquire(std::shared_ptr<infra::DistributedLock> lock, std::string key,
                          std::expected<infra::LeaseDuration, ErrorValue> ttl) {
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, try_acquire_task(std::move(lock), std::move(key), *ttl));
  if (!result) return std::unexpected(lock_error_to_py(result.error()));
  if (!*result) return std::optional<PyLease>();
  return std::optional<PyLease>(PyLease{std::move(**result)});
}

LockResult do_acquire(std::shared_ptr<infra::DistributedLock> lock, std::string key,
                      std::expected<infra::LeaseDuration, ErrorValue> ttl, double wait_secs) {
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto wait = lease_duration(wait_secs, "wait_secs");
  if (!wait) return std::unexpected(std::move(wait.error()));
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, acquire_task(std::move(lock), std::move(key), *ttl, *wait));
  if (!result) return std::unexpected(lock_error_to_py(result.error()));
  return PyLease{std::move(*result)};
}

LockResult do_extend(std::shared_ptr<infra::DistributedLock> lock, infra::Lease lease,
                     std::expected<infra::LeaseDuration, ErrorValue> ttl) {
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, extend_task(std::move(lock), std::move(lease), *ttl));
  if (!result) return std::unexpected(lock_error_to_py(result.error()));
  return PyLease{std::move(*result)};
}

NoResult do_release(std::shared_ptr<infra::DistributedLock> lock, infra::Lease lease) {
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, release_task(std::move(lock), std::move(lease)));
  if (!result) return std::unexpected(lock_error_to_py(result.error()));
  return {};
}

NoResult do_ensure_schema(std::shared_ptr<infra::DistributedLock> lock) {
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, ensure_schema_task(std::move(lock)));
  if (!result) return std::unexpected(lock_error_to_py(result.error()));
  return {};
}

// ---- InMemoryDistributedLock

PyInMemoryDistributedLock make_in_memory() {
  return PyInMemoryDistributedLock{std::make_shared<infra::InMemoryDistributedLock>()};
}
MaybeLease mem_try_acquire(const PyInMemoryDistributedLock& self, std::string key, double ttl_secs) {
  return do_try_acquire(self.lock, std::move(key), lease_duration(ttl_secs, "ttl_secs"));
}
LockResult mem_acquire(const PyInMemoryDistributedLock& self, std::string key, double ttl_secs, double wait_secs) {
  return do_acquire(self.lock, std::move(key), lease_duration(ttl_secs, "ttl_secs"), wait_secs);
}
LockResult mem_extend(const PyInMemoryDistributedLock& self, const PyLease& lease, double ttl_secs) {
  return do_extend(self.lock, lease.lease, lease_duration(ttl_secs, "ttl_secs"));
}
NoResult mem_release(const PyInMemoryDistributedLock& self, const PyLease& lease) {
  return do_release(self.lock, lease.lease);
}
NoResult mem_ensure_schema(const PyInMemoryDistributedLock& self) { return do_ensure_schema(self.lock); }

// ---- SqlxDistributedLock

async::Task<std::expected<std::shared_ptr<infra::SqlxDistributedLock>, ErrorValue>> open_sqlx(std::string url) {
  sql::PoolOptions options;
  options.max_connections = 10;
  options.min_connections = 0;
  options.acquire_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::minutes(10);
  options.max_lifetime = std::chrono::minutes(30);
  options.test_before_acquire = true;
  auto connecting = sql::Pool::connect(std::move(url), std::move(options));
  auto pool = co_await std::move(connecting);
  if (!pool) co_return std::unexpected(runtime_error(redact::url_mask::mask_urls_in_text(pool.error().display_text())));
  auto lock = std::make_shared<infra::SqlxDistributedLock>(std::move(*pool));
  auto ensuring = lock->ensure_schema();
  auto ensured = co_await std::move(ensuring);
  if (!ensured) co_return std::unexpected(lock_error_to_py(ensured.error()));
  co_return lock;
}

std::expected<PySqlxDistributedLock, ErrorValue> make_sqlx(std::string database_url) {
  auto runtime = shared_runtime::distributed_lock();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto opened = block_on(**runtime, open_sqlx(std::move(database_url)));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return PySqlxDistributedLock{std::move(*opened)};
}
MaybeLease sqlx_try_acquire(const PySqlxDistributedLock& self, std::string key, double ttl_secs) {
  return do_try_acquire(self.lock, std::move(key), sql_ttl(ttl_secs));
}
LockResult sqlx_acquire(const PySqlxDistributedLock& self, std::string key, double ttl_secs, double wait_secs) {
  return do_acquire(self.lock, std::move(key), sql_ttl(ttl_secs), wait_secs);
}
LockResult sqlx_extend(const PySqlxDistributedLock& self, const PyLease& lease, double ttl_secs) {
  return do_extend(self.lock, lease.lease, sql_ttl(ttl_secs));
}
NoResult sqlx_release(const PySqlxDistributedLock& self, const PyLease& lease) {
  return do_release(self.lock, lease.lease);
}
NoResult sqlx_ensure_schema(const PySqlxDistributedLock& self) { return do_ensure_schema(self.lock); }

// ---- Lease

std::string lease_key(const PyLease& l) { return l.lease.key; }
std::string lease_holder(const PyLease& l) { return l.lease.holder; }
std::int64_t lease_fence(const PyLease& l) { return l.lease.fence; }
std::string lease_repr(const PyLease& l) {
  return fmt::format("Lease(key={}, fence={}, holder={})", core::text_forms::string_debug(l.lease.key), l.lease.fence,
                     core::text_forms::string_debug(l.lease.holder));
}

}  // namespace

ErrorValue lock_error_to_py(const infra::LockError& error) {
  switch (error.kind()) {
    case infra::LockError::Kind::AcquireTimedOut: return custom_error(kLockAcquireTimeout, error.message());
    case infra::LockError::Kind::StaleLease: return custom_error(kLeaseStale, error.message());
    default: return custom_error(kDistributedLockError, redact::url_mask::mask_urls_in_text(error.message()));
  }
}

ClassDef<PyLease> PyClass<PyLease>::define() {
  return ClassDef<PyLease>("Lease", kLeaseDoc)
      .getter<&lease_key>("key", "The lock key this lease holds.")
      .getter<&lease_holder>("holder", "The opaque per-acquisition holder id (a UUID v4).")
      .getter<&lease_fence>("fence",
                            "The fencing token \u2014 strictly increases on every acquisition of `key`. Present it "
                            "to the protected resource so that writes of a stale holder are rejected.")
      .repr<&lease_repr>()
      .equality();
}

ClassDef<PyInMemoryDistributedLock> PyClass<PyInMemoryDistributedLock>::define() {
  return ClassDef<PyInMemoryDistributedLock>("InMemoryDistributedLock", kInMemoryDoc)
      .constructor<&make_in_memory>()
      .method<&mem_try_acquire>("try_acquire", kTryAcquireDoc, {"key", "ttl_secs"})
      .method<&mem_acquire>("acquire", kAcquireDoc, {"key", "ttl_secs", "wait_secs"})
      .method<&mem_extend>("extend", kExtendDoc, {"lease", "ttl_secs"})
      .method<&mem_release>("release", kReleaseDoc, {"lease"})
      .method<&mem_ensure_schema>("ensure_schema", kInMemoryEnsureDoc);
}

ClassDef<PySqlxDistributedLock> PyClass<PySqlxDistributedLock>::define() {
  return ClassDef<PySqlxDistributedLock>("SqlxDistributedLock", kSqlxDoc)
      .constructor<&make_sqlx>({"database_url"})
      .method<&sqlx_try_acquire>("try_acquire", kTryAcquireDoc, {"key", "ttl_secs"})
      .method<&sqlx_acquire>("acquire", kAcquireDoc, {"key", "ttl_secs", "wait_secs"})
      .method<&sqlx_extend>("extend", kExtendDoc, {"lease", "ttl_secs"})
      .method<&sqlx_release>("release", kReleaseDoc, {"lease"})
      .method<&sqlx_ensure_schema>("ensure_schema", kSqlxEnsureDoc);
}

}  // namespace verided::py
