"""SqlxTaskQueue on SQLite files, in-memory SQLite and PostgreSQL: task operations,
retries, worker upkeep and both reapers, error texts, and claims from several processes."""

import datetime
import multiprocessing
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import verided
from verided import WorkflowTask as Task

from pg_support import MYSQL_URL, psql, schema_url
from queue_support import Backend, LockHolder, retry_policy_json


def ts(offset_secs=0):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_secs)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def test_task_lifecycle(backend):
    queue = verided.SqlxTaskQueue(backend.url, "worker-1")
    assert repr(queue) == "SqlxTaskQueue(...)"
    assert queue.claim() is None and queue.status("task-1") is None

    queue.submit(Task("task-1", "hash-1", inputs={"n": [1, 2]}, queue="emails", metadata={"k": "v"}))
    info = queue.status("task-1")
    assert info.status.kind == "pending" and info.claimed_at is None and info.finished_at is None
    assert queue.pending_count() == 1

    claimed = queue.claim()
    assert (claimed.task_id, claimed.inputs, claimed.queue, claimed.metadata) == (
        "task-1", {"n": [1, 2]}, "emails", {"k": "v"})
    info = queue.status("task-1")
    assert info.status == verided.TaskStatus.running("worker-1") and info.claimed_at is not None
    assert queue.claim() is None

    queue.complete("task-1", "run-abc")
    info = queue.status("task-1")
    assert info.status == verided.TaskStatus.completed("run-abc") and info.finished_at is not None

    # The id stays taken, whatever its state; the stored row is unchanged.
    expected_class = "constraint_violation" if backend.is_postgres else "backend_error"
    with pytest.raises(RuntimeError) as err:
        queue.submit(Task("task-1", "other"))
    assert str(err.value) == f"queue backend error: {expected_class}: task queue submit failed"
    assert queue.status("task-1").task.workflow_hash == "hash-1"


def test_claim_order(backend):
    queue = verided.SqlxTaskQueue(backend.url, "w")
    for task_id, priority in [("a", 5), ("b", 1), ("c", 1), ("d", -3)]:
        queue.submit(Task(task_id, "h", priority=priority))
    # Equal priorities are ordered by submission time, in whole seconds.
    backend.sql("UPDATE _verided_tasks SET submitted_at = ? WHERE task_id = 'c'", ts(5))
    assert [queue.claim().task_id for _ in range(4)] == ["d", "b", "c", "a"]


def test_finishing_needs_the_holder(backend):
    mine = verided.SqlxTaskQueue(backend.url, "w1")
    other = verided.SqlxTaskQueue(backend.url, "w2")
    with pytest.raises(RuntimeError, match="^task not found: nope$"):
        mine.complete("nope", "r")
    mine.submit(Task("t1", "h"))
    with pytest.raises(RuntimeError, match="^invalid state transition for task t1: expected Running, got pending$"):
        mine.complete("t1", "r")
    mine.claim()
    for call in (lambda: other.complete("t1", "r"), lambda: other.fail("t1", "e")):
        with pytest.raises(RuntimeError, match='expected Running, got running under worker "w1", not "w2": '
                                               "the lease passed to that worker$"):
            call()
    assert mine.fail("t1", "boom") is None
    assert mine.status("t1").status == verided.TaskStatus.failed("boom")
    with pytest.raises(RuntimeError, match="expected Running, got failed$"):
        mine.fail("t1", "again")


def test_retry_policy_requeues(backend):
    queue = verided.SqlxTaskQueue(backend.url, "w")
    queue.submit(Task("r1", "h"))
    backend.sql("UPDATE _verided_tasks SET retry_policy_json = ? WHERE task_id = 'r1'",
                retry_policy_json(1, delay_secs=3600))
    queue.claim()
    assert queue.fail("r1", "flaky") == 2
    status, attempt, error, visible_after = backend.sql(
        "SELECT status, attempt, error, visible_after FROM _verided_tasks WHERE task_id = 'r1'")[0]
    assert (status, attempt, error) == ("pending", "2", "flaky")
    assert visible_after >= ts(3590)
    # Waiting out its delay: counted as pending, not claimable.
    assert queue.pending_count() == 1 and queue.claim() is None
    assert queue.status("r1").status.kind == "pending"

    backend.sql("UPDATE _verided_tasks SET visible_after = ? WHERE task_id = 'r1'", ts(-5))
    again = queue.claim()
    assert again.task_id == "r1"
    assert queue.fail("r1", "flaky") is None  # attempts exhausted
    assert queue.status("r1").status == verided.TaskStatus.failed("flaky")

    # A filter that refuses the error text fails the task for good.
    queue.submit(Task("r2", "h"))
    backend.sql("UPDATE _verided_tasks SET retry_policy_json = ? WHERE task_id = 'r2'",
                retry_policy_json(5, needle="timeout"))
    queue.claim()
    assert queue.fail("r2", "bad input") is None


def test_worker_upkeep_and_reapers(backend):
    queue = verided.SqlxTaskQueue(backend.url, "w1", visibility_timeout_secs=0)
    queue.heartbeat(3)  # no row yet: the heartbeat registers the worker
    assert backend.sql("SELECT status, task_count FROM _verided_workers") == [["active", "3"]]
    queue.register_worker()
    queue.heartbeat(-4)
    assert backend.sql("SELECT status, task_count FROM _verided_workers") == [["active", "-4"]]
    queue.register_worker()
    started, count = backend.sql("SELECT started_at, task_count FROM _verided_workers")[0]
    assert count == ("-4" if backend.is_postgres else "0")

    # Deadlines: the claim's deadline is now (timeout 0); extend pushes it.
    queue.submit(Task("t1", "h"))
    queue.claim()
    queue.extend_visibility("t1", 3600)
    for task_id in ("nope", "t2"):
        with pytest.raises(RuntimeError, match=f"^task not found: {task_id}$"):
            queue.extend_visibility(task_id, 10)
    assert queue.reap_timed_out_tasks() == 0
    backend.sql("UPDATE _verided_tasks SET visibility_timeout = ? WHERE task_id = 't1'", ts(-10))
    assert queue.reap_timed_out_tasks() == 1
    assert queue.status("t1").status.kind == "pending"
    with pytest.raises(RuntimeError, match="^invalid state transition for task t1: expected Running, got pending$"):
        queue.extend_visibility("t1", 10)

    # A dead worker's running tasks return to pending; the count is of tasks.
    dead = verided.SqlxTaskQueue(backend.url, "w-dead", visibility_timeout_secs=3600)
    dead.register_worker()
    assert dead.claim().task_id == "t1"
    idle = verided.SqlxTaskQueue(backend.url, "w-idle")
    idle.register_worker()
    backend.sql("UPDATE _verided_workers SET last_heartbeat = ? WHERE worker_id IN ('w-dead', 'w-idle')", ts(-600))
    assert queue.reap_dead_workers(10**12) == 0  # cut-off clamped to 1970: nobody is dead
    assert queue.reap_dead_workers(60) == 1
    assert queue.status("t1").status.kind == "pending"
    assert [r[0] for r in backend.sql("SELECT worker_id FROM _verided_workers")] == ["w1"]
    # A reaped worker that is alive after all registers again with its next heartbeat, so the
    # reaper judges it by its heartbeats from then on; its old task is no longer its own.
    dead.heartbeat(1)
    assert backend.sql("SELECT status, task_count FROM _verided_workers WHERE worker_id = 'w-dead'") == [
        ["active", "1"]]
    with pytest.raises(RuntimeError, match="expected Running, got pending$"):
        dead.complete("t1", "late")
    assert dead.claim().task_id == "t1"
    backend.sql("UPDATE _verided_workers SET last_heartbeat = ? WHERE worker_id = 'w-dead'", ts(-600))
    assert queue.reap_dead_workers(60) == 1  # dies again: its new task does not wait out the hour-long lease
    assert queue.status("t1").status.kind == "pending"


def test_reaper_spares_its_own_worker(backend):
    queue = verided.SqlxTaskQueue(backend.url, "self", visibility_timeout_secs=3600)
    queue.register_worker()
    queue.submit(Task("mine", "h"))
    queue.claim()
    backend.sql("UPDATE _verided_workers SET last_heartbeat = ? WHERE worker_id = 'self'", ts(-600))
    # The caller is alive, whatever its last heartbeat: its own task stays with it.
    assert queue.reap_dead_workers(0) == 0
    assert queue.status("mine").status == verided.TaskStatus.running("self")
    queue.complete("mine", "run-1")


@pytest.mark.parametrize("method, args, error", [
    ("heartbeat", ("3",), TypeError),
    ("heartbeat", (2**63,), OverflowError),
    ("reap_dead_workers", (-1,), OverflowError),
    ("extend_visibility", ("t", -1), OverflowError),
    ("extend_visibility", (1, 5), TypeError),
    ("submit", ("task",), TypeError),
    ("claim", ("extra",), TypeError),
])
def test_argument_errors(tmp_path, method, args, error):
    queue = verided.SqlxTaskQueue(f"sqlite://{tmp_path / 'q.db'}?mode=rwc", "w")
    with pytest.raises(error):
        getattr(queue, method)(*args)


def test_in_memory_sqlite_shares_one_database():
    queue = verided.SqlxTaskQueue("sqlite::memory:", "w")
    for i in range(20):
        queue.submit(Task(f"t{i}", "h"))
    assert queue.pending_count() == 20
    assert {queue.claim().task_id for _ in range(20)} == {f"t{i}" for i in range(20)}


def test_construction_failures(tmp_path):
    with pytest.raises(RuntimeError) as err:
        verided.SqlxTaskQueue("postgres://alice:s3cret@127.0.0.1:1/test", "w")
    assert "s3cret" not in str(err.value) and "alice" not in str(err.value)
    with pytest.raises(RuntimeError, match="supports PostgreSQL and SQLite only"):
        verided.SqlxTaskQueue(MYSQL_URL, "w")
    with pytest.raises(OverflowError):
        verided.SqlxTaskQueue("sqlite::memory:", "w", -1)
    # A second queue on an existing schema changes nothing and adds no worker row.
    url = f"sqlite://{tmp_path / 'twice.db'}?mode=rwc"
    verided.SqlxTaskQueue(url, "a").submit(Task("t", "h"))
    assert verided.SqlxTaskQueue(url, "").pending_count() == 1


def _claim_worker(url, worker_id, results):
    queue = verided.SqlxTaskQueue(url, worker_id, visibility_timeout_secs=3600)
    queue.register_worker()
    got = []
    while (task := queue.claim()) is not None:
        got.append(task.task_id)
        queue.complete(task.task_id, f"run-{worker_id}")
    results.put((worker_id, got))


def test_processes_claim_each_task_once(pg_schema):
    url, _ = pg_schema
    producer = verided.SqlxTaskQueue(url, "producer")
    for i in range(300):
        producer.submit(Task(f"t{i}", "h", priority=i % 5))
    ctx = multiprocessing.get_context("spawn")
    results = ctx.Queue()
    procs = [ctx.Process(target=_claim_worker, args=(url, f"w{n}", results)) for n in range(4)]
    for p in procs:
        p.start()
    claimed = dict(results.get(timeout=120) for _ in procs)
    for p in procs:
        p.join(timeout=60)
        assert p.exitcode == 0
    every = [t for ids in claimed.values() for t in ids]
    assert sorted(every) == sorted(f"t{i}" for i in range(300))
    assert producer.pending_count() == 0
    for worker_id, ids in claimed.items():
        for task_id in ids[:5]:
            assert producer.status(task_id).status == verided.TaskStatus.completed(f"run-{worker_id}")


def _contending_worker(url, worker_id, start, results):
    # Every step a worker takes runs against 15 others on the same file: claims, completes,
    # heartbeats and both reapers (which find nothing to reclaim: every lease is an hour).
    queue = verided.SqlxTaskQueue(url, worker_id, visibility_timeout_secs=3600)
    queue.register_worker()
    start.wait(60)
    got, errors = [], []
    while True:
        try:
            task = queue.claim()
            if task is None:
                break
            queue.complete(task.task_id, f"run-{worker_id}")
            got.append(task.task_id)
            if len(got) % 10 == 0:
                queue.heartbeat(len(got))
                queue.reap_timed_out_tasks()
                queue.reap_dead_workers(3600)
        except RuntimeError as e:
            errors.append(str(e))
            break
    results.put((worker_id, got, errors))


def test_sixteen_processes_on_one_sqlite_file_complete_every_task_once(tmp_path):
    # On a disk: every commit syncs, so each turn of the lock is long enough for a waiter to
    # spend its whole busy time-out behind the others.
    url = f"sqlite://{tmp_path / 'contended.db'}?mode=rwc"
    producer = verided.SqlxTaskQueue(url, "producer")
    for i in range(2000):
        producer.submit(Task(f"t{i}", "h", priority=i % 7))
    ctx = multiprocessing.get_context("spawn")
    start, results = ctx.Event(), ctx.Queue()
    procs = [ctx.Process(target=_contending_worker, args=(url, f"w{n}", start, results)) for n in range(16)]
    for p in procs:
        p.start()
    start.set()
    outcomes = [results.get(timeout=600) for _ in procs]
    for p in procs:
        p.join(timeout=60)
        assert p.exitcode == 0
    assert [e for _, _, e in outcomes if e] == []
    every = [t for _, ids, _ in outcomes for t in ids]
    assert len(every) == 2000 and set(every) == {f"t{i}" for i in range(2000)}
    backend = Backend("sqlite", url, sqlite_path=str(tmp_path / "contended.db"))
    assert backend.sql("SELECT status, COUNT(*) FROM _verided_tasks GROUP BY status") == [["completed", "2000"]]
    for worker_id, ids, _ in outcomes:
        for task_id in ids[:3]:
            assert producer.status(task_id).status == verided.TaskStatus.completed(f"run-{worker_id}")


def _slow_holder(url, ready, go, outcome):
    queue = verided.SqlxTaskQueue(url, "old-holder", visibility_timeout_secs=3600)
    task = queue.claim()
    ready.set()
    go.wait(60)
    errors = []
    for call in (lambda: queue.extend_visibility(task.task_id, 60), lambda: queue.complete(task.task_id, "late"),
                 lambda: queue.fail(task.task_id, "late")):
        try:
            call()
            errors.append(None)
        except RuntimeError as e:
            errors.append(str(e))
    outcome.put(errors)


def test_reclaimed_task_refuses_its_old_holder(pg_schema):
    url, schema = pg_schema
    queue = verided.SqlxTaskQueue(url, "reaper")
    queue.submit(Task("long", "h"))
    ctx = multiprocessing.get_context("spawn")
    ready, go, outcome = ctx.Event(), ctx.Event(), ctx.Queue()
    proc = ctx.Process(target=_slow_holder, args=(url, ready, go, outcome))
    proc.start()
    assert ready.wait(60)
    psql(f"UPDATE _verided_tasks SET visibility_timeout = '{ts(-10)}' WHERE task_id = 'long'", schema)
    assert queue.reap_timed_out_tasks() == 1
    new_holder = verided.SqlxTaskQueue(url, "new-holder")
    assert new_holder.claim().task_id == "long"
    go.set()
    errors = outcome.get(timeout=60)
    proc.join(timeout=60)
    owner = ('invalid state transition for task long: expected Running, got running under worker "new-holder", '
             'not "old-holder": the lease passed to that worker')
    assert errors == [owner, owner, owner]
    new_holder.complete("long", "run-new")
    assert queue.status("long").status == verided.TaskStatus.completed("run-new")


def test_a_claim_that_waited_for_the_lock_gets_a_whole_lease(backend):
    queue = verided.SqlxTaskQueue(backend.url, "waiter", visibility_timeout_secs=2)
    queue.submit(Task("t", "h"))
    holder = LockHolder(backend)
    claimed = []
    claimer = threading.Thread(target=lambda: claimed.append(queue.claim()))
    claimer.start()
    time.sleep(3)  # longer than the lease: one stamped before the wait would have run out by now
    released_at = holder.release()
    claimer.join(120)
    assert [t.task_id for t in claimed] == ["t"]
    claimed_at, deadline = backend.sql("SELECT claimed_at, visibility_timeout FROM _verided_tasks")[0]
    assert claimed_at >= released_at and deadline > released_at


OPEN_WHILE_LOCKED = textwrap.dedent("""
    import sys
    import verided
    queue = verided.SqlxTaskQueue(sys.argv[1], "late-opener")
    queue.submit(verided.WorkflowTask("after", "h"))
    print(sorted(t.task_id for t in iter(queue.claim, None)))
""")


def test_opening_a_queue_waits_for_a_lock_another_process_holds(tmp_path):
    path = tmp_path / "locked.db"
    url = f"sqlite://{path}?mode=rwc"
    verided.SqlxTaskQueue(url, "first").submit(Task("before", "h"))
    holder = LockHolder(Backend("sqlite", url, sqlite_path=str(path)))
    opener = subprocess.Popen([sys.executable, "-c", OPEN_WHILE_LOCKED, url], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    time.sleep(6)  # past SQLite's busy time-out of 5 s, where the schema steps used to give up
    holder.release()
    out, err = opener.communicate(timeout=120)
    assert opener.returncode == 0, err
    assert out.strip() == "['after', 'before']"
