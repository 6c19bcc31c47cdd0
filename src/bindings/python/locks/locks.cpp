#include "bindings/python/locks/locks.hpp"

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/workflow/runtime_config.hpp"
#include "bindings/python/frame/blocking_call.hpp"
#include "bindings/python/frame/held.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/locks/lock_exceptions.hpp"
#include "core/text_forms.hpp"
#include "redact/url_mask.hpp"
#include "sql/pool.hpp"

namespace verided::py::locks {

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
  auto checked = workflow::checked_duration(seconds, name);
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

// The per-class time-to-live check: a lease duration for any lock, within PostgreSQL's
// range for the SQL one.
std::expected<infra::LeaseDuration, ErrorValue> ttl_for(const infra::DistributedLock&, double seconds) {
  return lease_duration(seconds, "ttl_secs");
}
std::expected<infra::LeaseDuration, ErrorValue> ttl_for(const infra::SqlxDistributedLock&, double seconds) {
  return sql_ttl(seconds);
}

// Runs one lock operation on the distributed-lock area's runtime; lock errors become the
// lock exceptions.
template <class Lock, class Operation>
auto on_lock(std::shared_ptr<Lock> lock, Operation operation) {
  return call_blocking(&shared_runtime::distributed_lock, std::move(lock), std::move(operation), &lock_error_to_py);
}

// The methods both lock classes share, over the lock's core handle; the checks of their
// arguments come before anything runs.
template <class Lock>
MaybeLease try_acquire(std::shared_ptr<Lock> lock, std::string key, AmountArg ttl_secs) {
  auto ttl = ttl_for(*lock, ttl_secs);
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto lease = on_lock(std::move(lock), [&](infra::DistributedLock& l) { return l.try_acquire(std::move(key), *ttl); });
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (!*lease) return std::optional<PyLease>();
  return std::optional<PyLease>(PyLease{std::move(**lease)});
}

template <class Lock>
LockResult acquire(std::shared_ptr<Lock> lock, std::string key, AmountArg ttl_secs, AmountArg wait_secs) {
  auto ttl = ttl_for(*lock, ttl_secs);
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto wait = lease_duration(wait_secs, "wait_secs");
  if (!wait) return std::unexpected(std::move(wait.error()));
  auto lease = on_lock(std::move(lock),
                       [&](infra::DistributedLock& l) { return l.acquire(std::move(key), *ttl, *wait); });
  if (!lease) return std::unexpected(std::move(lease.error()));
  return PyLease{std::move(*lease)};
}

template <class Lock>
LockResult extend(std::shared_ptr<Lock> lock, const PyLease& lease, AmountArg ttl_secs) {
  auto ttl = ttl_for(*lock, ttl_secs);
  if (!ttl) return std::unexpected(std::move(ttl.error()));
  auto extended = on_lock(std::move(lock), [&](infra::DistributedLock& l) { return l.extend(lease.lease, *ttl); });
  if (!extended) return std::unexpected(std::move(extended.error()));
  return PyLease{std::move(*extended)};
}

template <class Lock>
NoResult release(std::shared_ptr<Lock> lock, const PyLease& lease) {
  return on_lock(std::move(lock), [&](infra::DistributedLock& l) { return l.release(lease.lease); });
}

template <class Lock>
NoResult ensure_schema(std::shared_ptr<Lock> lock) {
  return on_lock(std::move(lock), [](infra::DistributedLock& l) { return l.ensure_schema(); });
}

// The five methods, bound to the lock handle the class's objects hold in `Member`.
template <auto Member, class Self>
void add_lock_methods(ClassDef<Self>& def, const char* ensure_schema_doc) {
  using Lock = typename std::remove_cvref_t<decltype(std::declval<Self>().*Member)>::element_type;
  def.template method<on_held<Member, &try_acquire<Lock>>>("try_acquire", kTryAcquireDoc, {"key", "ttl_secs"})
      .template method<on_held<Member, &acquire<Lock>>>("acquire", kAcquireDoc, {"key", "ttl_secs", "wait_secs"})
      .template method<on_held<Member, &extend<Lock>>>("extend", kExtendDoc, {"lease", "ttl_secs"})
      .template method<on_held<Member, &release<Lock>>>("release", kReleaseDoc, {"lease"})
      .template method<on_held<Member, &ensure_schema<Lock>>>("ensure_schema", ensure_schema_doc);
}

// ---- InMemoryDistributedLock

PyInMemoryDistributedLock make_in_memory() {
  return PyInMemoryDistributedLock{std::make_shared<infra::InMemoryDistributedLock>()};
}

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

}  // namespace verided::py::locks

namespace verided::py {

ClassDef<locks::PyLease> PyClass<locks::PyLease>::define() {
  using namespace locks;
  return ClassDef<PyLease>("Lease", kLeaseDoc)
      .getter<&lease_key>("key", "The lock key this lease holds.")
      .getter<&lease_holder>("holder", "The opaque per-acquisition holder id (a UUID v4).")
      .getter<&lease_fence>("fence",
                            "The fencing token \u2014 strictly increases on every acquisition of `key`. Present it "
                            "to the protected resource so that writes of a stale holder are rejected.")
      .repr<&lease_repr>()
      .record_equality();
}

ClassDef<locks::PyInMemoryDistributedLock> PyClass<locks::PyInMemoryDistributedLock>::define() {
  using namespace locks;
  ClassDef<PyInMemoryDistributedLock> def("InMemoryDistributedLock", kInMemoryDoc);
  def.constructor<&make_in_memory>();
  add_lock_methods<&PyInMemoryDistributedLock::lock>(def, kInMemoryEnsureDoc);
  return def;
}

ClassDef<locks::PySqlxDistributedLock> PyClass<locks::PySqlxDistributedLock>::define() {
  using namespace locks;
  ClassDef<PySqlxDistributedLock> def("SqlxDistributedLock", kSqlxDoc);
  def.constructor<&make_sqlx>({"database_url"});
  add_lock_methods<&PySqlxDistributedLock::lock>(def, kSqlxEnsureDoc);
  return def;
}

}  // namespace verided::py
