import multiprocessing
import os
import re
import threading
import time

import pytest

from verided import _verided as v
from pg_support import psql_value
from thread_support import run_on_threads

UUID_V4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@pytest.fixture(params=["memory", "postgres"])
def lock(request):
    if request.param == "memory":
        return v.InMemoryDistributedLock()
    return v.SqlxDistributedLock(request.getfixturevalue("pg_url"))


def test_grant_extend_release_and_staleness(lock):
    a = lock.try_acquire("job:a", 30)
    assert a.key == "job:a" and UUID_V4.match(a.holder)
    assert lock.try_acquire("job:a", 30.0) is None  # not re-entrant, even for the same caller
    b = lock.try_acquire("", 30.0)  # the empty key is an ordinary key
    assert b.fence > a.fence

    extended = lock.extend(a, ttl_secs=30.0)
    assert extended == a and extended is not a
    assert lock.release(a) is None
    with pytest.raises(v.LeaseStale, match=re.escape(f"lease for key 'job:a' is stale (fence {a.fence} no longer current)")):
        lock.release(a)
    with pytest.raises(v.LeaseStale):
        lock.extend(a, 1.0)
    c = lock.try_acquire("job:a", 30.0)
    assert c.fence > b.fence and c.holder != a.holder
    assert lock.ensure_schema() is None
    assert lock.try_acquire("job:a", 30.0) is None  # ensure_schema left the lease alone


def test_expired_lease_is_taken_over_with_a_larger_fence(lock):
    first = lock.try_acquire("k", 0.0)
    # Until someone takes the key, the expired lease can still be extended (and is held again).
    time.sleep(0.01)
    assert lock.extend(first, 30.0) == first
    assert lock.try_acquire("k", 30.0) is None
    lock.extend(first, 0.0)
    time.sleep(0.01)
    second = lock.try_acquire("k", 30.0)
    assert second.fence > first.fence and second.holder != first.holder
    for op in (lambda: lock.extend(first, 1.0), lambda: lock.release(first)):
        with pytest.raises(v.LeaseStale, match=f"fence {first.fence} no longer current"):
            op()


def test_acquire_polls_until_the_budget_is_spent(lock):
    held = lock.try_acquire("busy", 30.0)
    cases = [(0, "0ns"), (0.12, "120ms")]
    for wait, text in cases:
        started = time.monotonic()
        with pytest.raises(v.LockAcquireTimeout) as info:
            lock.acquire("busy", 30.0, wait)
        assert str(info.value) == f"lock acquire timed out for key 'busy' after {text}"
        assert time.monotonic() - started >= wait
    assert isinstance(info.value, v.DistributedLockError) and isinstance(info.value, RuntimeError)

    # A key freed during the wait is taken at a poll after it was freed, long before the
    # budget of a minute is spent (the join is only a guard against waiting it out).
    freed_at = []

    def free():
        freed_at.append(time.monotonic())
        lock.release(held)

    got = []
    waiter = threading.Thread(target=lambda: got.append((lock.acquire("busy", 30.0, wait_secs=60.0), time.monotonic())),
                              daemon=True)
    waiter.start()
    threading.Timer(0.1, free).start()
    waiter.join(20)
    assert got, "the freed key was not taken while the budget lasted"
    lease, taken_at = got[0]
    assert lease.fence > held.fence and taken_at >= freed_at[0]


def test_argument_errors():
    lock = v.InMemoryDistributedLock()
    lease = lock.try_acquire("x", 30)
    bad = [
        (lambda: lock.try_acquire("k", -1.0), ValueError,
         "ttl_secs must be a finite, non-negative duration value representable as a Duration (got -1)"),
        (lambda: lock.try_acquire("k", float("nan")), ValueError, "(got NaN)"),
        (lambda: lock.try_acquire("k", float("inf")), ValueError, "(got inf)"),
        (lambda: lock.try_acquire("k", 2.0 ** 64), ValueError, "ttl_secs must be"),
        (lambda: lock.acquire("k", 1.0, -0.5), ValueError, "wait_secs must be a finite"),
        (lambda: lock.acquire("k", -1.0, "soon"), TypeError, ""),  # wait_secs converts before the ttl check
        (lambda: lock.try_acquire(b"k", 1.0), TypeError, ""),
        (lambda: lock.try_acquire(5, 1.0), TypeError, ""),
        (lambda: lock.release("lease"), TypeError, "Lease"),
        (lambda: lock.extend("lease", -1.0), TypeError, "Lease"),
        (lambda: lock.try_acquire("k"), TypeError, "ttl_secs"),
        (lambda: v.InMemoryDistributedLock(1), TypeError, ""),
        (lambda: v.Lease(), TypeError, ""),
        (lambda: v.SqlxDistributedLock(5), TypeError, ""),
    ]
    for call, exc, text in bad:
        with pytest.raises(exc) as info:
            call()
        assert text in str(info.value)
    notes = []
    try:
        lock.try_acquire(b"k", 1.0)
    except TypeError as e:
        notes = e.__notes__
    assert notes == ["while processing 'key'"]
    assert lock.try_acquire("k", 0).fence == lease.fence + 1  # failed calls consumed no fence


def test_lease_forms_and_foreign_leases(pg_url):
    mem = v.InMemoryDistributedLock()
    other = v.InMemoryDistributedLock()
    sql = v.SqlxDistributedLock(pg_url)
    lease = mem.try_acquire('job:"nightly"', 30.0)
    assert lease.fence == 1 and other.try_acquire("a", 1.0).fence == 1  # objects never share state
    assert repr(lease) == f'Lease(key="job:\\"nightly\\"", fence=1, holder="{lease.holder}")'
    assert str(lease) == repr(lease)
    assert lease != mem.try_acquire("y", 1.0) and (lease == "x") is False and (lease != "x") is True
    # Another class is left to Python: both comparisons answer NotImplemented.
    assert lease.__eq__("x") is NotImplemented and lease.__ne__(3) is NotImplemented
    assert (lease == lease) is True and (lease != lease) is False
    with pytest.raises(TypeError):
        lease < lease
    for foreign_owner in (other, sql):
        with pytest.raises(v.LeaseStale):
            foreign_owner.release(lease)
    # Two objects on one database share the lock state.
    twin = v.SqlxDistributedLock(pg_url)
    held = sql.try_acquire("shared", 30.0)
    assert twin.try_acquire("shared", 30.0) is None
    twin.release(held)


def test_sql_lock_refusals(pg_url, tmp_path):
    with pytest.raises(v.DistributedLockError) as info:
        v.SqlxDistributedLock(f"sqlite://{tmp_path}/x.db?mode=rwc")
    assert str(info.value) == ("distributed-lock backend unsupported: "
                               "SqlxDistributedLock supports PostgreSQL only in v1")
    with pytest.raises(RuntimeError) as info:
        v.SqlxDistributedLock("postgres://alice:s3cret@127.0.0.1:1/db")
    assert "s3cret" not in str(info.value) and "alice" not in str(info.value)

    lock = v.SqlxDistributedLock(pg_url)
    # Beyond PostgreSQL's timestamp range: a clear refusal, not a database error.
    with pytest.raises(ValueError, match="at most 315576000000 seconds"):
        lock.try_acquire("far", 1e13)
    assert lock.try_acquire("far", 315576000000).key == "far"
    lease = lock.try_acquire("ms", 0.0015)
    ms = psql_value("SELECT EXTRACT(EPOCH FROM (expires_at - now())) * 1000 "
                    "FROM _verided_locks WHERE lock_key = 'ms'", pg_url)
    assert float(ms) <= 1.0  # 1.5 ms reaches the database as 1 ms
    assert lease.fence > 0


def test_polling_a_held_key_burns_no_fence(pg_url):
    lock = v.SqlxDistributedLock(pg_url)
    lock.try_acquire("hot", 30.0)
    before = psql_value("SELECT last_value FROM _verided_lock_fence", pg_url)
    for _ in range(20):
        assert lock.try_acquire("hot", 30.0) is None
    with pytest.raises(v.LockAcquireTimeout):
        lock.acquire("hot", 30.0, 0.12)
    assert psql_value("SELECT last_value FROM _verided_lock_fence", pg_url) == before


def _worker(url, marker_dir, rounds, out):
    from verided import _verided as vv
    lock = vv.SqlxDistributedLock(url)
    fences = []
    for _ in range(rounds):
        lease = lock.acquire("critical", 10.0, 30.0)
        marker = os.path.join(marker_dir, "inside")
        fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)  # fails if another holder is inside
        os.close(fd)
        time.sleep(0.002)
        os.unlink(marker)
        fences.append(lease.fence)
        lock.release(lease)
    out.put(fences)


def test_one_lease_per_key_across_processes(pg_url, tmp_path):
    ctx = multiprocessing.get_context("spawn")
    out = ctx.Queue()
    procs = [ctx.Process(target=_worker, args=(pg_url, str(tmp_path), 15, out)) for _ in range(4)]
    for p in procs:
        p.start()
    for p in procs:
        p.join(timeout=120)
        assert p.exitcode == 0
    results = [out.get(timeout=5) for _ in procs]
    fences = sorted(f for r in results for f in r)
    assert len(fences) == 60 and len(set(fences)) == 60
    for r in results:
        assert r == sorted(r)


def test_threads_share_one_lock_object():
    lock = v.InMemoryDistributedLock()
    inside = []
    errors = []

    def work():
        for _ in range(10):
            lease = lock.acquire("t", 5.0, 10.0)
            if inside:
                errors.append("two holders")
            inside.append(1)
            time.sleep(0.0005)
            inside.pop()
            lock.release(lease)

    assert run_on_threads(work, 4) == []
    assert errors == []
