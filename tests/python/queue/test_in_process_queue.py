"""InProcessTaskQueue: capacity, claim order, transitions and their error texts, threads."""

import threading

import pytest

import verided
from verided import WorkflowTask as Task


def test_capacity_and_its_arguments():
    queue = verided.InProcessTaskQueue()
    for i in range(100):
        queue.submit(Task(f"t{i}", "h"))
    with pytest.raises(RuntimeError, match=r"^queue is full \(capacity: 100\)$"):
        queue.submit(Task("t100", "h"))
    queue.claim("w")  # a claim frees a place although the task still runs
    queue.submit(Task("t100", "h"))

    empty = verided.InProcessTaskQueue(0)
    with pytest.raises(RuntimeError, match=r"^queue is full \(capacity: 0\)$"):
        empty.submit(Task("t", "h"))
    assert empty.claim("w") is None and empty.pending_count() == 0

    for bad, error in [(None, TypeError), ("3", TypeError), (True, TypeError), (-1, OverflowError),
                       (2**64, OverflowError)]:
        with pytest.raises(error):
            verided.InProcessTaskQueue(bad)
    assert repr(verided.InProcessTaskQueue(7)) == "InProcessTaskQueue()"


def test_claim_order_and_copies():
    queue = verided.InProcessTaskQueue()
    for task_id, priority in [("a", 5), ("b", 1), ("c", 1), ("d", -3)]:
        queue.submit(Task(task_id, "h", priority=priority))
    order = [queue.claim("w").task_id for _ in range(4)]
    assert order == ["d", "b", "c", "a"]
    assert queue.claim("w") is None

    submitted = Task("x", "h", inputs={"n": 1}, priority=2**31 - 1, queue="emails", metadata={"k": "v"})
    queue.submit(submitted)
    claimed = queue.claim("any-worker")
    assert claimed is not submitted
    assert [getattr(claimed, f) for f in ("task_id", "workflow_hash", "inputs", "priority", "queue", "metadata")] == \
        [getattr(submitted, f) for f in ("task_id", "workflow_hash", "inputs", "priority", "queue", "metadata")]


def test_transitions_and_error_texts():
    queue = verided.InProcessTaskQueue()
    assert queue.status("nope") is None
    queue.submit(Task("t1", "h"))
    info = queue.status("t1")
    assert info.status.kind == "pending" and info.claimed_at is None and info.finished_at is None
    assert repr(info) == 'TaskInfo(task_id="t1", status="pending")'

    for call in (lambda: queue.complete("nope", "r"), lambda: queue.fail("nope", "e")):
        with pytest.raises(RuntimeError, match="^task not found: nope$"):
            call()
    with pytest.raises(RuntimeError, match=r"^invalid state transition for task t1: expected Running, got Pending$"):
        queue.complete("t1", "r")

    queue.claim("w1")
    info = queue.status("t1")
    assert info.status == verided.TaskStatus.running("w1") and info.claimed_at is not None
    queue.complete("t1", "run-1")
    with pytest.raises(RuntimeError, match=r"got Completed\(run_id=run-1\)$"):
        queue.fail("t1", "late")

    queue.submit(Task("t2", "h"))
    queue.claim("w1")
    assert queue.fail("t2", "boom") is None
    info = queue.status("t2")
    assert info.status == verided.TaskStatus.failed("boom") and info.finished_at is not None
    with pytest.raises(RuntimeError, match=r"got Failed\(error=boom\)$"):
        queue.complete("t2", "r")

    # A finished id comes back by a new submission.
    before = queue.pending_count()
    queue.submit(Task("t1", "h"))
    info = queue.status("t1")
    assert info.status.kind == "pending" and info.claimed_at is None and info.finished_at is None
    assert queue.pending_count() == before + 1


def test_resubmitted_task_is_claimed_once():
    queue = verided.InProcessTaskQueue()
    queue.submit(Task("dup", "h"))
    queue.submit(Task("dup", "h"))
    assert queue.claim("w1").task_id == "dup"
    # The second listing is stale: the task already runs under w1.
    assert queue.claim("w2") is None
    assert queue.status("dup").status == verided.TaskStatus.running("w1")


def test_threads_never_share_a_task():
    queue = verided.InProcessTaskQueue(10_000)
    for i in range(2000):
        queue.submit(Task(f"t{i}", "h", priority=i % 7))
    claimed = [[] for _ in range(8)]

    def work(slot):
        while (task := queue.claim(f"w{slot}")) is not None:
            claimed[slot].append(task.task_id)
            queue.complete(task.task_id, f"run-{task.task_id}")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    every = [t for ids in claimed for t in ids]
    assert sorted(every) == sorted(f"t{i}" for i in range(2000))
    assert queue.pending_count() == 0
    assert all(queue.status(t).status.kind == "completed" for t in every)
